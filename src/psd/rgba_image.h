#pragma once
// The codec's one decoded-image form.

#include <cstdint>
#include <vector>

namespace orvo::psd {

// 8-bit RGBA pixels, rows from the top, exactly width x height x 4 bytes.
struct RgbaImage {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace orvo::psd
