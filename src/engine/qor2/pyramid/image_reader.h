#pragma once
// Image files for the engine pyramid: the format guessed from the file's first
// bytes, the size read from the header without decoding pixels, and a decode
// under fixed limits into 8-bit or 16-bit RGBA.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/executor/render_failure.h"

namespace orvo::engine::qor2 {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, Tiff, Webp };

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// An open image file positioned at its start, with the format its content shows.
struct ImageReader {
  std::string path;
  ImageFormat format = ImageFormat::Png;
  std::unique_ptr<std::FILE, FileCloser> file;
};

// SourceMissing when the file cannot be opened or its format is not one of
// PNG, JPEG, GIF, BMP, TIFF or WebP.
std::expected<ImageReader, document::RenderFailure> open_image_reader(std::string_view path);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size from the header, without decoding pixels.
std::expected<ImageSize, document::RenderFailure> read_image_size(ImageReader& reader);

struct DecodeLimits {
  std::uint32_t max_width = 32768;
  std::uint32_t max_height = 32768;
  std::uint64_t max_alloc_bytes = 1'200'000'000;
};

struct DecodedRgba {
  std::vector<std::byte> pixels;  // RGBA, 4 or 8 bytes a pixel (16-bit little-endian)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool sixteen_bit = false;
};

// Decodes to RGBA. `keep_16_bit` keeps 16-bit samples of formats that have
// them; otherwise they are scaled to 8 bits (v x 255 / 65535, rounded).
std::expected<DecodedRgba, document::RenderFailure> decode_image(ImageReader& reader, const DecodeLimits& limits,
                                                                 bool keep_16_bit);

// Whether the file's samples are wider than 8 bits (read from the header).
bool has_wide_samples(ImageReader& reader);

}  // namespace orvo::engine::qor2
