#pragma once
// The `.cube` 3D LUT loader: parser, converter to an RGBA8 table and the entry
// the bridge calls.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::pipeline {

inline constexpr uint32_t kMinLutSize = 2;
inline constexpr uint32_t kMaxLutSize = 65;

struct CubeLut {
  uint32_t size = 0;
  std::array<float, 3> domain_min{0.0f, 0.0f, 0.0f};
  std::array<float, 3> domain_max{1.0f, 1.0f, 1.0f};
  std::string title;
  std::vector<float> data;  // R, G, B per entry, red index fastest
};

struct LutInfo {
  int32_t size = 0;
  uint8_t has_title = 0;
  char title[128] = {};
};

// Parses `.cube` text. Numbers are read without the locale. Throws
// std::runtime_error (or std::invalid_argument / std::out_of_range for
// unreadable sizes) with the loader's texts.
CubeLut parse_cube_text(std::string_view text);
CubeLut read_cube_file(std::string_view path);

// size^3 entries of R, G, B, A bytes; each channel is trunc(clamp(v, 0, 1) * 255).
// A table whose DOMAIN_MIN/DOMAIN_MAX is not 0..1 is refused (an RGBA8 table
// indexed over 0..1 cannot represent another input domain).
std::vector<uint8_t> lut_to_rgba8(const CubeLut& lut);

// Entry point: never throws. On failure writes "[load_lut_from_path] error: ..."
// and returns an empty table with size 0 and a zeroed `info`.
std::vector<uint8_t> load_lut_from_path(std::string_view path, int32_t& out_size,
                                        LutInfo& info) noexcept;

}  // namespace orvo::pipeline
