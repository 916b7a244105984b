#include "engine/codecs/psd_flat_open.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app_core/host/host.h"
#include "core/numeric.h"
#include "engine/codecs/psd_flat_codec.h"
#include "engine/codecs/psd_flat_native.h"
#include "engine/codecs/psd_open_file.h"
#include "engine/codecs/psd_stream_decode.h"
#include "engine/codecs/psd_stream_try.h"
#include "engine/limits/image_size.h"
#include "platform/file_ops.h"
#include "psd/reader.h"

namespace orvo::engine::codecs {

namespace {

std::string path_text(const std::filesystem::path& path) { return path.string(); }

PsdResult<std::filesystem::path> resolve(const std::filesystem::path& path) {
  auto host = app_core::installed_host();
  if (!host) return std::unexpected(std::move(host.error()));
  auto resolved = (*host)->resolve_input_path(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return *resolved;
}

PsdResult<FlatPsd> decode_layers_from_file(std::shared_ptr<const core::UniqueFd> file,
                                           const std::array<std::uint8_t, 26>& header,
                                           bool merged_only) {
  FileCursor cursor(file, 0);
  if (auto length = cursor.file_length(); !length)
    return std::unexpected(psd_io_error_text(std::move(length.error())));
  CursorReader reader(std::move(cursor));
  return psd_stream::decode_layers(reader, header, merged_only, file);
}

// Reads exactly out.size() bytes at the descriptor's offset; false when the
// file ends first.
std::expected<bool, std::string> read_fully(int fd, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno).text);
    }
    if (n == 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::string not_a_psd() { return "Not a PSD file (missing 8BPS signature)"; }

// Reads the rest of the file after its first four bytes into `bytes`.
std::expected<void, std::string> read_rest(int fd, std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, 65'536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno).text);
    }
    if (n == 0) return {};
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

PsdResult<FlatPsd> codec_phase(const std::filesystem::path& requested) {
  ORVO_PSD_TRY(path, resolve(requested));
  const std::string shown = path_text(requested);
  auto fd = platform::open_read_no_follow(*path);
  if (!fd)
    return std::unexpected(
        fmt::format("Failed to read PSD {}: {}", shown, os_error(fd.error().value()).text));
  if (const auto expected = psd_expected_identity()) {
    if (auto same = expected->check_unchanged(fd->get()); !same)
      return std::unexpected(fmt::format("Failed to read PSD {}: {}", shown, same.error()));
  }
  // The signature first: a large file that is no PSD is never read whole.
  std::vector<std::uint8_t> bytes(4, 0);
  auto head = read_fully(fd->get(), bytes);
  if (!head) return std::unexpected(fmt::format("Failed to read PSD {}: {}", shown, head.error()));
  if (!*head || std::memcmp(bytes.data(), "8BPS", 4) != 0) return std::unexpected(not_a_psd());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected(fmt::format("Failed to read PSD {}: {}", shown, os_error(errno).text));
  try {
    bytes.reserve(
        std::max<std::size_t>(8, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))));
  } catch (const std::exception&) {
    return std::unexpected(fmt::format("Failed to read PSD {}: {}", shown, std::strerror(ENOMEM)));
  }
  if (auto rest = read_rest(fd->get(), bytes); !rest)
    return std::unexpected(fmt::format("Failed to read PSD {}: {}", shown, rest.error()));
  fd->reset();

  ORVO_PSD_CHECK(check_psd_header_size(bytes));
  const bool vector_mask = contains_vector_mask_block(bytes);
  psd::PsdReadOptions options;
  options.memory_limit = kPsdCodecMemoryLimit;
  options.skip_composite_image_data = true;
  auto doc = psd::read_psd(bytes, options);
  if (!doc) return std::unexpected(fmt::format("PSD parse failed: {}", doc.error().to_string()));
  bytes = {};
  if (vector_mask)
    return psd_fail("Unsupported PSD mask: vector mask block cannot be safely decoded");
  auto dimension = [](double v) {
    return core::saturating_cast<std::uint32_t>(std::isnan(v) ? 0.0 : v);
  };
  FlatPsd out;
  out.width = dimension(doc->width);
  out.height = dimension(doc->height);
  if (out.width == 0 || out.height == 0) return psd_fail("PSD has zero dimensions");
  if (!doc->children) {
    // A file without layer records opens as its merged image, as the other
    // two readers give it.
    const psd::RgbaImage* merged = doc->canvas       ? &*doc->canvas
                                   : doc->image_data ? &*doc->image_data
                                                     : nullptr;
    if (merged != nullptr && merged->width == out.width && merged->height == out.height &&
        merged->data.size() == std::uint64_t{out.width} * out.height * 4) {
      FlatLayer layer;
      layer.id = "L0";
      layer.name = "Background";
      layer.blend = "Normal";
      layer.pixels = merged->data;
      layer.width = out.width;
      layer.height = out.height;
      out.layers.push_back(std::move(layer));
    }
    return out;
  }
  if (psd_decoded_layer_bytes(*doc->children) > kPsdCodecLayersLimit)
    return psd_fail("PSD decoded layers exceed 2 GiB limit");
  std::vector<FoldedLayer> folded;
  FolderStack stack;
  ORVO_PSD_CHECK(fold_layer_tree(*doc->children, "", false, 0, folded, stack));
  out.layers.reserve(folded.size());
  for (std::size_t k = 0; k < folded.size(); ++k) {
    ORVO_PSD_TRY(layer, to_decoded_layer(folded[k], k));
    out.layers.push_back(std::move(*layer));
  }
  return out;
}

bool is_blend_space_key(std::string_view reason) {
  return reason == kLinearLightBlendSpace || reason == kSeparableBlendSpace;
}

}  // namespace

PsdResult<void> check_psd_header_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 26) return psd_fail("PSD header is truncated");
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
  };
  const std::uint32_t width = be32(18);
  const std::uint32_t height = be32(14);
  if (auto size = limits::checked_image_byte_len(width, height, 4); !size)
    return std::unexpected(
        fmt::format("PSD document {}x{} rejected: {}", width, height, size.error()));
  return {};
}

bool contains_vector_mask_block(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 19) return false;
  auto at = [&](std::size_t i, const char* text) {
    return std::memcmp(bytes.data() + i, text, 4) == 0;
  };
  for (std::size_t i = 0; i + 20 <= bytes.size(); ++i) {
    const bool short_form = at(i, "8BIM");
    if (!short_form && !at(i, "8B64")) continue;
    if (!at(i + 4, "vmsk") && !at(i + 4, "vsms")) continue;
    std::uint64_t length = 0;
    const std::size_t width = short_form ? 4 : 8;
    for (std::size_t k = 0; k < width; ++k) length = (length << 8) | bytes[i + 8 + k];
    const std::size_t data = i + 8 + width;
    if (length < 8 || data + 4 > bytes.size() || bytes.size() - data < length) continue;
    if (bytes[data] == 0 && bytes[data + 1] == 0 && bytes[data + 2] == 0 && bytes[data + 3] == 3)
      return true;
  }
  return false;
}

PsdResult<FlatPsd> open_psd_flat(const std::filesystem::path& requested) {
  {
    ORVO_PSD_TRY(path, resolve(requested));
    auto opened = platform::open_read_no_follow(*path);
    if (!opened) return std::unexpected(os_error(opened.error().value()).text);
    auto file = std::make_shared<const core::UniqueFd>(std::move(*opened));
    if (const auto expected = psd_expected_identity()) {
      if (auto same = expected->check_unchanged(file->get()); !same)
        return std::unexpected(std::move(same.error()));
    }
    PsdFileReader reader(file->get());
    auto header_bytes = read_file_header_bytes(reader);
    if (header_bytes) {
      const PsdFileHeader header = PsdFileHeader::parse(*header_bytes);
      if (header.signature == psd_key("8BPS")) {
        if (header.depth == 16 || header.depth == 32 || psd_merged_only())
          return decode_layers_from_file(file, *header_bytes, psd_merged_only());
        if (header.depth == 8) {
          auto inspection = psd_stream::inspect(reader, *header_bytes, true, !psd_skip_curves());
          if (inspection) {
            for (const std::string& reason : inspection->reasons)
              if (is_blend_space_key(reason)) return std::unexpected(reason);
            if (inspection->decoded_bytes > kPsdStreamThresholdBytes ||
                !inspection->adjustment_summary.empty() || !inspection->curves_layers.empty())
              return decode_layers_from_file(file, *header_bytes, false);
          }
        }
        ORVO_PSD_TRY(native, read_native_merged_image(reader, header));
        if (*native) return std::move(**native);
      }
    }
  }
  return codec_phase(requested);
}

void install_psd_flat_open() {
  app_core::install_psd_flat_opener(
      [](const std::filesystem::path& path) { return open_psd_flat(path); });
}

}  // namespace orvo::engine::codecs
