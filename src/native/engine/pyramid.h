#pragma once
// Level-of-detail tile pyramids of decoded images, kept in a process-wide
// registry and named by handles (1, 2, 3 ...; 0 names none, never reused).

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvo::pipeline {

struct PyramidMeta {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 0;
  uint32_t level_count = 0;
};

struct LevelMeta {
  uint32_t level = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tiles_x = 0;
  uint32_t tiles_y = 0;
};

struct PyramidLevel {
  uint32_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 0;
  uint32_t tiles_x = 0;
  uint32_t tiles_y = 0;
  std::vector<int32_t> tile_widths;   // tiles_x * tiles_y, tile order
  std::vector<int32_t> tile_heights;  // tiles_x * tiles_y, tile order
  std::vector<std::vector<uint8_t>> tiles;  // RGBA8, tile tx + ty * tiles_x
};

struct Pyramid {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 0;
  uint32_t level_count = 0;
  std::vector<PyramidLevel> levels;
};

// Number of levels: the last level is the first whose halved size fits in
// one tile (halving rounds up). Requires tile_size > 0.
uint32_t pyramid_level_count(uint32_t width, uint32_t height, uint32_t tile_size) noexcept;

// Builds the pyramid of an 8-bit image of 3 or 4 channels (3-channel tiles get
// alpha 255). Each level is derived from the previous one by bilinear
// sampling at pixel centres. Throws on bad arguments or lack of memory.
Pyramid build_pyramid(std::vector<uint8_t> pixels, uint32_t width, uint32_t height,
                      uint32_t channels, uint32_t tile_size);

// Registers a built pyramid and returns its handle.
uint64_t register_pyramid(Pyramid pyramid);

// Entry points. None throws; failures are reported on standard error where
// the entry does so and give the empty value.
uint64_t create_pyramid_from_path(std::string_view path, uint32_t tile_size) noexcept;
PyramidMeta get_pyramid_meta(uint64_t handle) noexcept;
LevelMeta get_level_meta(uint64_t handle, uint32_t level) noexcept;
std::vector<uint8_t> get_tile(uint64_t handle, uint32_t level, uint32_t column,
                              uint32_t row) noexcept;
std::vector<uint32_t> compute_pyramid_histogram(uint64_t handle, uint32_t step) noexcept;
void drop_pyramid(uint64_t handle) noexcept;

}  // namespace orvo::pipeline
