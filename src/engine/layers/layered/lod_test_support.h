#pragma once
// Test helpers for reduced pixels: generated rasters and the reduction rule
// written out plainly, one block at a time.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/layers/layer_pixels_test_support.h"
#include "engine/layers/layered/raster.h"

namespace orvo::engine::layers::test_support {

// The reduction rule written out plainly, one block at a time, with 128-bit
// sums throughout and the block bounds computed without edge lists.
inline std::vector<std::byte> brute_force(const LayerRaster& r, SampleDepth d, std::int32_t ox,
                                          std::int32_t oy, std::uint32_t level) {
  const std::int64_t s = std::int64_t{1} << level;
  auto fdiv = [&](std::int64_t a) { return a >= 0 ? a / s : -((-a + s - 1) / s); };
  auto cdiv = [&](std::int64_t a) { return -fdiv(-a); };
  const std::int64_t x0 = fdiv(ox), y0 = fdiv(oy);
  const std::int64_t w2 = std::max<std::int64_t>(1, cdiv(ox + std::int64_t{r.width}) - x0);
  const std::int64_t h2 = std::max<std::int64_t>(1, cdiv(oy + std::int64_t{r.height}) - y0);
  auto clampv = [](std::int64_t v, std::int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  const std::size_t bpp = bytes_per_pixel(d);
  std::vector<std::byte> out;
  const auto* px = r.bytes().data();
  for (std::int64_t j = 0; j < h2; ++j) {
    for (std::int64_t i = 0; i < w2; ++i) {
      const std::int64_t bx0 = clampv((x0 + i) * s - ox, r.width),
                         bx1 = clampv((x0 + i + 1) * s - ox, r.width);
      const std::int64_t by0 = clampv((y0 + j) * s - oy, r.height),
                         by1 = clampv((y0 + j + 1) * s - oy, r.height);
      const std::uint64_t n = static_cast<std::uint64_t>((bx1 - bx0) * (by1 - by0));
      if (d == SampleDepth::F32) {
        double sa = 0, sc[3] = {0, 0, 0};
        for (auto y = by0; y < by1; ++y)
          for (auto x = bx0; x < bx1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * r.width + x);
            const double a = read_f32_sample(px, 4 * p + 3);
            sa += a;
            for (int c = 0; c < 3; ++c)
              sc[c] += static_cast<double>(read_f32_sample(px, 4 * p + c)) * a;
          }
        float o[4];
        for (int c = 0; c < 3; ++c) o[c] = sa != 0 ? static_cast<float>(sc[c] / sa) : 0.0f;
        o[3] = static_cast<float>(sa / static_cast<double>(n));
        const auto* b = reinterpret_cast<const std::byte*>(o);
        out.insert(out.end(), b, b + 16);
      } else {
        unsigned __int128 sa = 0, sc[3] = {0, 0, 0};
        for (auto y = by0; y < by1; ++y)
          for (auto x = bx0; x < bx1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * r.width + x);
            const auto a = read_integer_sample(px, d, 4 * p + 3);
            sa += a;
            for (int c = 0; c < 3; ++c)
              sc[c] += static_cast<unsigned __int128>(read_integer_sample(px, d, 4 * p + c)) * a;
          }
        std::vector<std::byte> one(bpp);
        for (int c = 0; c < 3; ++c)
          write_integer_sample(one.data(), d, c,
                               sa ? static_cast<std::uint32_t>((sc[c] + sa / 2) / sa) : 0);
        write_integer_sample(one.data(), d, 3, static_cast<std::uint32_t>((sa + n / 2) / n));
        out.insert(out.end(), one.begin(), one.end());
      }
    }
  }
  return out;
}

inline LayerRaster raster_of(SampleDepth d, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return *LayerRaster::make(make_raster(d, w, h,
                                        [&](std::uint32_t x, std::uint32_t y) {
                                          auto v = seeded(x, y, seed);
                                          if ((x + y) % 7 == 0)
                                            v[3] = 0;  // some transparent pixels with colour
                                          return v;
                                        }),
                            w, h);
}

}  // namespace orvo::engine::layers::test_support
