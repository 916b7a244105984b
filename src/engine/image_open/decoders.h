#pragma once
// The image decoders behind opening: format detection from content (the
// extension second), the embedded-profile query and decoding to 16-bit RGBA
// from bytes in memory, under the allocation and dimension limits, checked
// from the header before any pixel memory is taken.
//   PNG   libpng (iCCP, 16-bit samples kept)
//   JPEG  libjpeg (APP2 ICC_PROFILE segments)
//   TIFF  libtiff (tag 34675)
//   WebP  libwebp and its demuxer (ICCP chunk)
//   GIF, BMP  stb_image (no profile)
// 8-bit samples widen to 16 bits by x257.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvo::engine::image_open {

enum class ImageFormat : std::uint8_t { Unknown, Png, Jpeg, Tiff, WebP, Gif, Bmp };

ImageFormat format_from_content(std::span<const std::uint8_t> head);
ImageFormat format_from_extension(const std::filesystem::path& path);

struct DecoderLimits {
  std::uint64_t max_alloc = 1'200'000'000;
  std::uint32_t max_width = 32768;
  std::uint32_t max_height = 32768;
};

struct DecoderError {
  // Decoding, encoding or parameter errors give no description to callers;
  // limits, unsupported features and I/O errors do.
  enum class Kind : std::uint8_t { Decoding, Limit, Unsupported, Io };
  Kind kind = Kind::Decoding;
  std::string text;
};

// Checks the header of `bytes` as `format` against the limits (the decoder's
// creation). Unknown formats are an unsupported feature.
std::expected<void, DecoderError> open_decoder(std::span<const std::uint8_t> bytes, ImageFormat format,
                                               const DecoderLimits& limits);

// The embedded ICC profile the decoder reports, if any.
std::expected<std::optional<std::vector<std::uint8_t>>, DecoderError> decoder_icc_profile(
    std::span<const std::uint8_t> bytes, ImageFormat format);

struct Rgba16Image {
  std::vector<std::uint16_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<Rgba16Image, DecoderError> decode_rgba16(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                       const DecoderLimits& limits);

}  // namespace orvo::engine::image_open
