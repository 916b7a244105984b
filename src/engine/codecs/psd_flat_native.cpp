#include "engine/codecs/psd_flat_native.h"

#include <limits>

#include "engine/codecs/psd_stream_try.h"

namespace orvo::engine::codecs {

namespace {

// Moves past a length-prefixed section that must end inside the file.
PsdResult<void> skip_section(PsdFileReader& reader, std::uint64_t file_length) {
  ORVO_PSD_TRY(length, read_section_length(reader));
  auto at = reader.position();
  if (!at) return std::unexpected(std::move(at.error().text));
  if (*length > std::numeric_limits<std::uint64_t>::max() - *at)
    return psd_fail("PSD section overflow");
  const std::uint64_t end = *at + *length;
  if (end > file_length) return psd_fail("PSD resource section truncated");
  if (auto moved = reader.seek(end); !moved) return std::unexpected(std::move(moved.error().text));
  return {};
}

}  // namespace

PsdResult<std::uint32_t> read_section_length(PsdReader& reader) {
  std::array<std::uint8_t, 4> b{};
  if (auto r = reader.read_exact(b); !r) return std::unexpected(std::move(r.error().text));
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

PsdResult<std::optional<FlatPsd>> read_native_merged_image(PsdFileReader& reader,
                                                           const PsdFileHeader& header) {
  if (header.signature != psd_key("8BPS") || header.version != 1 || header.colour_mode != 3 ||
      (header.channels != 3 && header.channels != 4) || header.depth != 8)
    return std::nullopt;
  auto file_length = reader.seek_end();
  if (!file_length) return std::unexpected(std::move(file_length.error().text));
  if (auto back = reader.seek(26); !back) return std::unexpected(std::move(back.error().text));
  ORVO_PSD_CHECK(skip_section(reader, *file_length));  // colour-mode data
  ORVO_PSD_CHECK(skip_section(reader, *file_length));  // image resources
  ORVO_PSD_TRY(layer_section, read_section_length(reader));
  if (*layer_section != 0) return std::nullopt;
  std::array<std::uint8_t, 2> code{};
  if (auto r = reader.read_exact(code); !r) return std::unexpected(std::move(r.error().text));
  if (code[0] != 0 || code[1] != 0) return std::nullopt;
  ORVO_PSD_TRY(raster_len, psd_layer_byte_len(header.width, header.height, 8));
  const std::uint64_t needed = std::uint64_t{header.channels} * (*raster_len / 4);
  auto at = reader.position();
  if (!at) return std::unexpected(std::move(at.error().text));
  const std::uint64_t left = *at < *file_length ? *file_length - *at : 0;
  if (left < needed) return psd_fail("PSD merged image truncated");

  std::vector<std::uint8_t> raster(static_cast<std::size_t>(*raster_len), 0);
  if (header.channels == 3)
    for (std::size_t p = 3; p < raster.size(); p += 4) raster[p] = 255;
  std::vector<std::uint8_t> row(header.width);
  for (std::size_t c = 0; c < header.channels; ++c)
    for (std::uint32_t y = 0; y < header.height; ++y) {
      if (auto r = reader.read_exact(row); !r) return std::unexpected(std::move(r.error().text));
      std::uint8_t* out = raster.data() + std::size_t{y} * header.width * 4 + c;
      for (std::uint32_t x = 0; x < header.width; ++x) out[std::size_t{x} * 4] = row[x];
    }

  FlatLayer layer;
  layer.id = "L0";
  layer.name = "Background";
  layer.blend = "Normal";
  layer.pixels = std::move(raster);
  layer.width = header.width;
  layer.height = header.height;
  FlatPsd doc;
  doc.width = header.width;
  doc.height = header.height;
  doc.layers.push_back(std::move(layer));
  return std::optional<FlatPsd>(std::move(doc));
}

}  // namespace orvo::engine::codecs
