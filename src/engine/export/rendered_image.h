#pragma once
// The image handed between export steps.

#include <cstdint>
#include <vector>

namespace orvo::engine::export_ {

// 16-bit samples, four per pixel (R, G, B, A, straight alpha), rows top to
// bottom.
struct RenderedImage {
  std::vector<std::uint16_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 8-bit samples, four per pixel (R, G, B, A, straight alpha), rows top to
// bottom: overlays and watermark images.
struct Rgba8Image {
  std::vector<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace orvo::engine::export_
