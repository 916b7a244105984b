#pragma once
// Generated layer rasters for the layer tests: a seeded pattern at any depth.

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/depth.h"

namespace orvo::engine::layers::test_support {

// A raster whose pixel (x, y) holds `rgba8(x, y)` in 8-bit steps: U8 as is,
// U16 times 257, F32 colour decoded to linear and alpha / 255.
inline std::vector<std::byte> make_raster(SampleDepth depth, std::uint32_t w, std::uint32_t h,
                                          const std::function<std::array<std::uint8_t, 4>(std::uint32_t,
                                                                                          std::uint32_t)>& rgba8) {
  std::vector<std::byte> out(static_cast<std::size_t>(w) * h * bytes_per_pixel(depth));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = rgba8(x, y);
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      for (std::size_t c = 0; c < 4; ++c) {
        switch (depth) {
          case SampleDepth::U8: write_integer_sample(out.data(), depth, 4 * p + c, v[c]); break;
          case SampleDepth::U16: write_integer_sample(out.data(), depth, 4 * p + c, v[c] * 257u); break;
          case SampleDepth::F32: {
            const float n = static_cast<float>(v[c]) / 255.0f;
            write_f32_sample(out.data(), 4 * p + c, c == 3 ? n : srgb_decode(n));
            break;
          }
        }
      }
    }
  }
  return out;
}

// A seeded pattern that differs in every channel from pixel to pixel.
inline std::array<std::uint8_t, 4> seeded(std::uint32_t x, std::uint32_t y, std::uint32_t seed = 1) {
  std::uint32_t s = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s >> 16),
          static_cast<std::uint8_t>(s >> 24)};
}

// The step the test develops share: cuts `tile` out of its input padded by
// `halo` pixels on every side and scales the colour by `gain`, alpha kept. An
// input of the wrong size is refused.
inline std::expected<std::vector<float>, EngineError> scaled_tile(std::span<const float> padded,
                                                                  geometry::PixelWindow tile, std::uint32_t halo,
                                                                  float gain) {
  const std::uint32_t pw = tile.width + 2 * halo;
  if (padded.size() != std::size_t{pw} * (tile.height + 2 * halo) * 4) {
    return std::unexpected(EngineError::invalid_parameter("test develop: wrong sample count"));
  }
  std::vector<float> out;
  for (std::uint32_t r = 0; r < tile.height; ++r) {
    for (std::uint32_t c = 0; c < tile.width; ++c) {
      const float* px = padded.data() + ((std::size_t{r} + halo) * pw + c + halo) * 4;
      out.insert(out.end(), {px[0] * gain, px[1] * gain, px[2] * gain, px[3]});
    }
  }
  return out;
}

}  // namespace orvo::engine::layers::test_support
