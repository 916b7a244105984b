// Channel image data and pattern records on the writing side.

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/deflate.h"
#include "psd/packbits.h"
#include "psd/psd_writer.h"
#include "psd/writer.h"

namespace orvo::psd {

Result<std::vector<std::uint8_t>> encode_channel_data(const RgbaImage& image, std::span<const unsigned> offsets,
                                                      unsigned compression, bool psb, unsigned depth) {
  const std::uint64_t need = static_cast<std::uint64_t>(image.width) * image.height * 4;
  const bool usable = image.width > 0 && image.height > 0 && image.data.size() >= need;
  if (compression == 2) {
    std::optional<std::vector<std::uint8_t>> out;
    if (usable) out = write_data_zip_at_depth(image, offsets, depth);
    if (!out) {
      return fail_strict(fmt::format(
          "Cannot ZIP-encode a {}x{} channel at {} bits: {}", image.width, image.height, depth,
          ChannelEncodeError::invalid_bitmap(image.width, image.height, offsets.size(), image.data.size())
              .to_string()));
    }
    return std::move(*out);
  }
  auto out = write_data_rle_at_depth(image, offsets, psb, depth);
  if (!out) {
    return fail_strict(fmt::format("Cannot RLE-encode a {}x{} channel at {} bits: {}", image.width, image.height,
                                   depth, out.error().to_string()));
  }
  return std::move(*out);
}

Status write_pattern(Writer& w, const PsdPattern& p) {
  const std::size_t start = w.offset();
  auto fail_here = [&](PsdCodecError e) -> Status {
    w.truncate(start);
    return fail(std::move(e));
  };
  const auto width = core::saturating_cast<std::uint32_t>(p.width);
  const auto height = core::saturating_cast<std::uint32_t>(p.height);
  const auto top = core::saturating_cast<std::uint32_t>(p.top);
  const auto left = core::saturating_cast<std::uint32_t>(p.left);
  const auto bottom = core::saturating_cast<std::uint32_t>(p.top + p.height);
  const auto right = core::saturating_cast<std::uint32_t>(p.left + p.width);

  RgbaImage img{p.data, width, height};
  std::vector<std::vector<std::uint8_t>> channels;
  for (unsigned off : {0u, 1u, 2u, 3u}) {
    const unsigned offs[1] = {off};
    std::optional<std::vector<std::uint8_t>> data;
    if (static_cast<std::uint64_t>(width) * height * 4 <= img.data.size()) data = write_data_rle(img, offs, false);
    if (!data) return fail_here(PsdCodecError::strict_violation("write_data_rle returned None for pattern channel"));
    channels.push_back(std::move(*data));
  }

  const std::size_t length_at = w.offset();
  w.write_u32(0);
  const std::size_t body_start = w.offset();
  w.write_u32(1);
  w.write_u32(3);
  w.write_i16(core::saturating_cast<std::int16_t>(p.y));
  w.write_i16(core::saturating_cast<std::int16_t>(p.x));
  w.write_unicode_string_terminated(p.name);
  if (auto s = w.write_pascal_string(p.id, 1); !s) return fail_here(s.error());
  w.write_u32(3);
  const std::size_t array_length_at = w.offset();
  w.write_u32(0);
  const std::size_t array_start = w.offset();
  auto rect = [&] {
    w.write_u32(top);
    w.write_u32(left);
    w.write_u32(bottom);
    w.write_u32(right);
  };
  rect();
  w.write_u32(24);
  auto slot = [&](const std::vector<std::uint8_t>& data) {
    w.write_u32(1);
    w.write_u32(static_cast<std::uint32_t>(data.size() + 23));
    w.write_u32(8);
    rect();
    w.write_u16(8);
    w.write_u8(1);
    w.write_bytes(data);
  };
  for (int i = 0; i < 26; ++i) {
    if (i <= 2) {
      slot(channels[static_cast<std::size_t>(i)]);
    } else if (i == 25) {
      slot(channels[3]);
    } else {
      w.write_u32(0);
    }
  }
  w.put_u32_at(array_length_at, static_cast<std::uint32_t>(w.offset() - array_start));
  while ((w.offset() - body_start) % 4) w.write_u8(0);
  w.put_u32_at(length_at, static_cast<std::uint32_t>(w.offset() - body_start));
  return {};
}

}  // namespace orvo::psd
