#include "native/bridge/native_codecs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "core/thread.h"
#include "core/utf8.h"
#include "engine/limits/image_size.h"
#include "native/bridge/raw_errors.h"
#include "native/engine/jpeg_encode.h"
#include "native/engine/lut.h"
#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"
#include "native/engine/raw_open.h"
#include "native/worker/client.h"

namespace orvo::native {
namespace {

constexpr std::string_view kNullBuffer = ": native codec returned a null buffer";
constexpr std::string_view kEmptyBuffer = ": native codec returned an empty buffer";

// Shared body of the three decode forms. LibRaw runs in a worker process;
// its refusals come back as the texts the in-process decode throws.
std::expected<Rgb16Frame, std::string> decode(std::span<const uint8_t> bytes, int mode) {
  if (bytes.empty()) return std::unexpected(std::string("RAW decode: empty input"));
  const auto tone = mode == 1 ? pipeline::RawToneMode::SceneLinear : pipeline::RawToneMode::DisplayEncoded;
  auto decoded = raw_worker::decode_raw(bytes, tone);
  if (!decoded) return std::unexpected(raw_decode_error_text(decoded.error()));
  auto image = finish_rgb16_decode(std::move(decoded->samples), decoded->width, decoded->height);
  if (!image) return std::unexpected(image.error());
  return Rgb16Frame{std::move(image->samples), image->width, image->height, decoded->standard_srgb};
}

class EngineCodecs final : public NativeCodecs {
 public:
  std::expected<RawCaptureMetadata, std::string> raw_metadata(std::string_view path) const override {
    try {
      if (!raw_path_acceptable(path)) {
        return std::unexpected(std::string("RAW path is empty, too long, or contains NUL"));
      }
      auto reply = raw_worker::read_raw_metadata(path);
      if (!reply) return std::unexpected(std::move(reply.error()));
      const pipeline::RawCaptureSummary& summary = reply->summary;
      const uint32_t numbers[5] = {summary.width, summary.height, summary.iso,
                                   summary.aperture_x100, summary.focal_length_x10};
      auto metadata = parse_capture_reply(summary.flags, numbers, summary.texts);
      if (!metadata) return metadata;
      // The size is optional: the capture data stands without it.
      if (const auto& size = reply->size; size && size->width > 0 && size->height > 0) {
        metadata->image_size = std::pair(size->width, size->height);
        if (size->has_orientation) {
          const bool swap = size->orientation >= 5 && size->orientation <= 8;
          metadata->oriented_image_size =
              swap ? std::pair(size->height, size->width) : std::pair(size->width, size->height);
        }
      }
      return metadata;
    } catch (...) {
      return std::unexpected(core::current_exception_message());
    }
  }

  std::expected<Rgb16Image, std::string> decode_raw_rgb16(std::span<const uint8_t> bytes) const override {
    try {
      auto frame = decode(bytes, 0);
      if (!frame) return std::unexpected(frame.error());
      return Rgb16Image{frame->width, frame->height, std::move(frame->samples)};
    } catch (...) {
      return std::unexpected("RAW decode: " + core::current_exception_message());
    }
  }

  std::expected<Rgb16Frame, std::string> decode_raw_rgb16_tagged(
      std::span<const uint8_t> bytes) const override {
    try {
      return decode(bytes, 0);
    } catch (...) {
      return std::unexpected("RAW decode: " + core::current_exception_message());
    }
  }

  std::expected<Rgb16Image, std::string> decode_raw_rgb16_linear(
      std::span<const uint8_t> bytes) const override {
    try {
      auto frame = decode(bytes, 1);
      if (!frame) return std::unexpected(frame.error());
      return Rgb16Image{frame->width, frame->height, std::move(frame->samples)};
    } catch (...) {
      return std::unexpected("RAW decode: " + core::current_exception_message());
    }
  }

  std::expected<RawInfo, RawInfoFailure> raw_info(std::span<const uint8_t> bytes) const override {
    try {
      const pipeline::RawIdentity id = raw_worker::identify_raw(bytes);
      return raw_info_from_identity(id);
    } catch (const std::bad_alloc&) {
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::OutOfMemory, {}});
    } catch (...) {
      return std::unexpected(
          RawInfoFailure{RawInfoFailureKind::Other, "RAW metadata identification failed"});
    }
  }

  std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgb16(
      std::span<const uint16_t> samples, uint32_t width, uint32_t height,
      int32_t quality) const override {
    try {
      const auto len = engine::limits::checked_image_byte_len(width, height, 3);
      if (!len) return std::unexpected(len.error());
      if (*len != samples.size()) {
        return std::unexpected(std::string("JPEG encode: RGB16 buffer size mismatch"));
      }
      const int32_t q = std::clamp<int32_t>(quality, 1, 100);
      std::unique_ptr<std::vector<uint8_t>> bytes;
      try {
        bytes = pipeline::encode_rgb16_jpeg_bytes(samples, width, height, q);
      } catch (...) {
        return std::unexpected("JPEG encode: " + core::current_exception_message());
      }
      if (!bytes) return std::unexpected(fmt::format("JPEG encode{}", kNullBuffer));
      if (bytes->empty()) return std::unexpected(fmt::format("JPEG encode{}", kEmptyBuffer));
      return std::move(*bytes);
    } catch (...) {
      return std::unexpected("JPEG encode: " + core::current_exception_message());
    }
  }

  std::expected<Lut3d, std::string> load_lut(std::string_view path) const override {
    try {
      if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("native codec path is empty or contains NUL"));
      }
      int32_t size = 0;
      pipeline::LutInfo info{};
      std::vector<uint8_t> table;
      try {
        table = pipeline::load_lut_from_path(path, size, info);
      } catch (...) {
        return std::unexpected("LUT load: " + core::current_exception_message());
      }
      return finish_lut_load(std::move(table), size, info.size, info.has_title,
                             std::span<const char, 128>(info.title));
    } catch (...) {
      return std::unexpected("LUT load: " + core::current_exception_message());
    }
  }

  std::expected<NativePyramid, std::string> open_pyramid(std::string_view path,
                                                         uint32_t tile_size) const override {
    return open_native_pyramid(path, tile_size);
  }
};

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    while (len <= 4 && i + len <= bytes.size()) {
      if (core::valid_utf8(bytes.substr(i, len))) break;
      ++len;
    }
    if (len <= 4 && i + len <= bytes.size()) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<NativeCodecs> create_native_codecs() { return std::make_shared<EngineCodecs>(); }

bool raw_path_acceptable(std::string_view path) {
  return !path.empty() && path.size() <= 32767 && path.find('\0') == std::string_view::npos;
}

std::string raw_decode_error_text(std::string_view native_text) {
  if (native_text.find(pipeline::kCoolscanUnsupported) != std::string_view::npos) {
    return coolscan_unsupported_text();
  }
  return fmt::format("RAW decode: {}", native_text);
}

std::expected<Rgb16Image, std::string> finish_rgb16_decode(std::vector<uint16_t> samples,
                                                           uint32_t width, uint32_t height) {
  if (samples.empty()) return std::unexpected(fmt::format("RAW decode{}", kEmptyBuffer));
  const auto len = engine::limits::checked_image_byte_len(width, height, 3);
  if (!len) return std::unexpected(len.error());
  if (samples.size() != *len) {
    return std::unexpected(std::string("RAW decode: RGB16 buffer size mismatch"));
  }
  return Rgb16Image{width, height, std::move(samples)};
}

std::expected<Lut3d, std::string> finish_lut_load(std::vector<uint8_t> table, int32_t size,
                                                  int32_t info_size, uint8_t has_title,
                                                  std::span<const char, 128> title) {
  if (table.empty()) return std::unexpected(fmt::format("LUT load{}", kEmptyBuffer));
  if (size < 2 || size > 65) {
    return std::unexpected(fmt::format("LUT size must be between 2 and {}", 65));
  }
  const uint64_t n = static_cast<uint64_t>(size);
  const uint64_t entries = n * n * n;  // at most 65^3: cannot overflow
  if (table.size() != entries * 4 || info_size != size) {
    return std::unexpected(std::string("LUT load: metadata or RGBA8 buffer size mismatch"));
  }
  Lut3d lut;
  lut.size = static_cast<uint32_t>(size);
  lut.table = std::move(table);
  if (has_title == 1) {
    const char* begin = title.data();
    const void* nul = std::memchr(begin, 0, title.size());
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : title.size();
    std::string text = utf8_lossy(std::string_view(begin, len));
    if (!text.empty()) lut.title = std::move(text);
  }
  return lut;
}

std::expected<RawCaptureMetadata, std::string> parse_capture_reply(
    uint32_t flags, std::span<const uint32_t, 5> numbers, std::span<const uint8_t> texts) {
  if (flags > 127 || texts.size() > 1024) {
    return std::unexpected(std::string("RAW metadata has invalid flags or string length"));
  }
  const std::string_view block(reinterpret_cast<const char*>(texts.data()), texts.size());
  if (!core::valid_utf8(block)) {
    return std::unexpected(std::string("RAW metadata is not valid UTF-8"));
  }
  // camera, lens, date, shutter: each ended by one zero byte, nothing after.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\0') {
      fields.push_back(block.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start != block.size() || fields.size() > 4) {
    return std::unexpected(std::string("RAW metadata string fields are malformed"));
  }
  if (fields.size() < 4) return std::unexpected(std::string("RAW metadata string fields are missing"));
  for (std::string_view f : fields) {
    for (unsigned char c : f) {
      if (c < 0x20 || c == 0x7F) {
        return std::unexpected(std::string("RAW metadata contains control characters"));
      }
    }
  }
  for (int bit = 0; bit < 5; ++bit) {
    if ((flags & (1u << bit)) && numbers[size_t(bit)] == 0) {
      return std::unexpected(std::string("RAW metadata flagged a zero numeric field"));
    }
  }
  RawCaptureMetadata m;
  if (flags & 1) m.width = numbers[0];
  if (flags & 2) m.height = numbers[1];
  if (flags & 4) m.iso = numbers[2];
  if (flags & 8) m.aperture = numbers[3] / 100.0;
  if (flags & 16) m.focal_length_mm = numbers[4] / 10.0;
  m.camera = std::string(fields[0]);
  m.lens = std::string(fields[1]);
  if (flags & 32) {
    if (fields[3].empty()) return std::unexpected(std::string("RAW metadata shutter is missing"));
    m.shutter = std::string(fields[3]);
  }
  if (flags & 64) {
    if (fields[2].empty()) return std::unexpected(std::string("RAW metadata timestamp is missing"));
    m.timestamp = std::string(fields[2]);
  }
  if (flags == 0 && m.camera.empty() && m.lens.empty()) {
    return std::unexpected(std::string("RAW metadata is empty"));
  }
  return m;
}

std::expected<RawInfo, RawInfoFailure> raw_info_from_identity(const pipeline::RawIdentity& id) {
  switch (id.status) {
    case pipeline::kRawUsable:
      break;
    case pipeline::kRawEmptyInput:
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::NoInput, {}});
    case pipeline::kRawNotSupported:
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::Unsupported, {}});
    case pipeline::kRawUnreadable:
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::Damaged, {}});
    case pipeline::kRawTooLarge:
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::TooLarge, {}});
    case pipeline::kRawOutOfMemory:
      return std::unexpected(RawInfoFailure{RawInfoFailureKind::OutOfMemory, {}});
    default:
      return std::unexpected(
          RawInfoFailure{RawInfoFailureKind::Other, "RAW metadata identification failed"});
  }
  if (!engine::limits::checked_image_byte_len(id.output_width, id.output_height, 3)) {
    return std::unexpected(RawInfoFailure{RawInfoFailureKind::TooLarge, {}});
  }
  RawInfo info;
  info.make = id.make;
  info.model = id.model;
  info.raw_width = id.raw_width;
  info.raw_height = id.raw_height;
  info.visible_left = id.active_left;
  info.visible_top = id.active_top;
  info.visible_width = id.active_width;
  info.visible_height = id.active_height;
  info.decoded_width = id.output_width;
  info.decoded_height = id.output_height;
  info.flip = id.flip;
  if (id.orientation != 0) {
    info.crop_geometry = RawCropGeometry{id.active_size_width, id.active_size_height, id.crop_x,
                                         id.crop_y, id.crop_width, id.crop_height, id.orientation};
  }
  return info;
}

}  // namespace orvo::native
