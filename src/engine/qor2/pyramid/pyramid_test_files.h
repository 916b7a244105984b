#pragma once
// Image files written by the pyramid tests: PNG at 8 or 16 bits through libpng.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace orvo::engine::qor2::test_files {

// Writes a width x height PNG with `channels` (1 grey, 3 RGB, 4 RGBA) at
// `bit_depth` (8 or 16); sample(x, y, c) gives each sample. False on failure.
inline bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, int channels,
                      int bit_depth, const std::function<std::uint16_t(std::uint32_t, std::uint32_t, int)>& sample,
                      int compression = 1) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels * (bit_depth / 8));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, compression);
  const int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, width, height, bit_depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const std::uint16_t v = sample(x, y, c);
        const std::size_t i = (static_cast<std::size_t>(x) * channels + c) * (bit_depth / 8);
        if (bit_depth == 16) {
          row[i] = static_cast<unsigned char>(v >> 8);  // PNG samples are big-endian
          row[i + 1] = static_cast<unsigned char>(v & 0xFF);
        } else {
          row[i] = static_cast<unsigned char>(v);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace orvo::engine::qor2::test_files
