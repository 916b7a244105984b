#pragma once
// Loading an ordinary raster image from a path into RGBA8 pixels: the only way
// images enter a tile pyramid.

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvo::pipeline {

inline constexpr uint32_t kMaxDecodeEdge = 32768;
inline constexpr uint64_t kMaxDecodePixels = 150'000'000;

struct DecodedImage {
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, RGBA8, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // always 4 on success
};

// Decodes the image at `path` (UTF-8 bytes, opened as given). The header is
// read and the decode budget checked before any pixel memory is taken; an
// uncompressed BMP whose pixel data is cut short is refused before decoding.
// JPEG, PNG, BMP, TGA, PSD, GIF, HDR, PIC and PNM go through stb_image; TIFF
// through libtiff. Every failure of the file writes one "[pipeline_image_io] ..."
// line and returns an empty image; running out of memory leaves as an
// exception, which the entry that loads reports with its own line.
DecodedImage pipeline_image_io(std::string_view path);

}  // namespace orvo::pipeline
