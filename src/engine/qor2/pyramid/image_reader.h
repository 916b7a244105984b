#pragma once
// Image files for the engine pyramid: the format guessed from the file's first
// bytes, the size and sample width read from the header without decoding
// pixels, and the decode through the image-open decoders under the pyramid's
// limits, kept at 16 bits or brought to 8.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image_open/decoders.h"
#include "gpu/executor/render_failure.h"

namespace orvo::engine::qor2 {

using image_open::ImageFormat;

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

// 32768 pixels a side, 1,200,000,000 bytes allocated.
using DecodeLimits = image_open::DecoderLimits;

struct DecodedRgba {
  std::vector<std::byte> pixels;  // RGBA, 4 or 8 bytes a pixel (16-bit little-endian)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool sixteen_bit = false;
};

// Decodes to RGBA. With `keep_16_bit` the samples stay 16-bit (8-bit files
// widened by 257); otherwise they are brought to 8 bits, (v x 255 + 32767) div
// 65535, which gives 8-bit files their own values back.
std::expected<DecodedRgba, document::RenderFailure> decode_image(ImageReader& reader, const DecodeLimits& limits,
                                                                 bool keep_16_bit);

// Whether the file's samples are wider than 8 bits (PNG and TIFF headers).
bool has_wide_samples(ImageReader& reader);

}  // namespace orvo::engine::qor2
