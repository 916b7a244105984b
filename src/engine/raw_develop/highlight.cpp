// Highlight handling after demosaicing (mosaic sensors) or after white
// balance (three-channel sensors): clip, off, or rebuild clipped channels.
#include <algorithm>
#include <cmath>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

constexpr std::uint8_t kNearBits = 0x07;

float common_clip(const WhiteBalanceGains& g) { return std::min({g.r, g.g, g.b}); }

double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

void clip_rows_kernel(std::span<float> image, std::uint32_t width, std::uint32_t first, std::uint32_t end, float h) {
  for (std::uint64_t i = std::uint64_t{first} * width * 3; i < std::uint64_t{end} * width * 3; ++i) {
    image[i] = std::min(image[i], h);  // a NaN sample stays NaN
  }
}

void linear_highlight_rows_kernel(std::span<float> image, std::span<const float> snap,
                                  std::span<const std::uint8_t> mask, const WhiteBalanceGains& gains, float h,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t first, std::uint32_t end) {
  const std::array<float, 3> g = {gains.r, gains.g, gains.b};
  auto clipped = [&](std::uint64_t pixel, int c) {
    const std::uint64_t i = pixel * 3 + c;
    return (!mask.empty() && mask[i] != 0) || snap[i] >= g[c];
  };
  for (std::uint32_t y = first; y < end; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t pixel = std::uint64_t{y} * width + x;
      const std::array<bool, 3> cl = {clipped(pixel, 0), clipped(pixel, 1), clipped(pixel, 2)};
      if (!cl[0] && !cl[1] && !cl[2]) continue;
      float* out = &image[pixel * 3];
      if (cl[0] && cl[1] && cl[2]) {
        out[0] = out[1] = out[2] = h;
        continue;
      }
      int ref = -1;
      for (int c = 0; c < 3; ++c) {
        if (!cl[c] && (ref < 0 || snap[pixel * 3 + c] >= snap[pixel * 3 + ref])) ref = c;
      }
      const double own_ref = snap[pixel * 3 + ref];
      const std::uint32_t ya = y >= 2 ? y - 2 : 0, yb = std::min(y + 2, height - 1);
      const std::uint32_t xa = x >= 2 ? x - 2 : 0, xb = std::min(x + 2, width - 1);
      for (int c = 0; c < 3; ++c) {
        if (!cl[c]) continue;
        double s1 = 0.0, s2 = 0.0;
        for (std::uint32_t v = ya; v <= yb; ++v) {
          for (std::uint32_t u = xa; u <= xb; ++u) {
            const std::uint64_t n = std::uint64_t{v} * width + u;
            if (clipped(n, c) || clipped(n, ref)) continue;
            const double i_val = snap[n * 3 + ref];
            if (!(i_val > 1e-8)) continue;
            s1 += i_val * double(snap[n * 3 + c]);
            s2 += i_val * i_val;
          }
        }
        if (s2 > 1e-12) out[c] = static_cast<float>(s1 * own_ref / s2);
      }
    }
  }
}

void handle_linear_highlights(DevelopedImage& image, std::span<const std::uint8_t> clip_mask,
                              const WhiteBalanceGains& gains, std::uint8_t mode) {
  if (mode == 1 || image.samples.empty() || image.width == 0) return;
  const float h = common_clip(gains);
  const std::uint32_t rows = image.height;
  const std::uint32_t chunk = worker_chunk_rows(rows, processor_count());
  std::span<float> img(image.samples);
  if (mode == 0) {
    run_row_chunks(rows, chunk, [&](std::uint32_t first, std::uint32_t end) { clip_rows_kernel(img, image.width, first, end, h); });
    return;
  }
  const std::vector<float> snapshot = image.samples;
  run_row_chunks(rows, chunk, [&](std::uint32_t first, std::uint32_t end) {
    linear_highlight_rows_kernel(img, snapshot, clip_mask, gains, h, image.width, rows, first, end);
  });
}

void handle_mosaic_highlights(DevelopedImage& image, const CalibratedMosaic& mosaic, const WhiteBalanceGains& gains,
                              std::uint8_t mode) {
  if (mode == 1 || image.samples.empty() || image.width == 0) return;
  const float h = common_clip(gains);
  if (mode == 0) {
    for (float& v : image.samples) v = std::min(v, h);
    return;
  }
  const std::uint32_t w = image.width;
  const std::uint32_t ht = image.height;
  const std::array<float, 3> g = {gains.r, gains.g, gains.b};
  const std::vector<float> snap = image.samples;
  std::vector<std::uint8_t> flags(std::size_t{w} * ht, 0);
  run_row_chunks(ht, 64, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint64_t i = std::uint64_t{y} * w + x;
        const int measured = mosaic.label(x, y);
        const bool sensor_clip = i < mosaic.clip.size() && mosaic.clip[i] != 0;
        std::uint8_t f = 0;
        for (int c = 0; c < 3; ++c) {
          const float v = snap[i * 3 + c];
          const bool near = (sensor_clip && c == measured) || v >= 0.98f * g[c];
          const bool at = (sensor_clip && c == measured) || v >= g[c];
          f |= (near ? 1 : 0) << c;
          f |= (at ? 1 : 0) << (c + 3);
        }
        flags[i] = f;
      }
    }
  });

  float* out = image.samples.data();
  // Reads come from the snapshot and the flags only, so rows are independent.
  run_row_chunks(ht, 64, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint64_t i = std::uint64_t{y} * w + x;
        const std::uint8_t f = flags[i];
        if ((f & 0x38) == 0x38) {
          out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = h;
          continue;
        }
        const std::uint8_t near = f & kNearBits;
        if (near == 0 || near == kNearBits) continue;
        const std::uint32_t ya = y >= 4 ? y - 4 : 0, yb = std::min(y + 4, ht - 1);
        const std::uint32_t xa = x >= 4 ? x - 4 : 0, xb = std::min(x + 4, w - 1);
        double weight_sum = 0.0;
        std::array<double, 3> chroma{};
        for (std::uint32_t v = ya; v <= yb; ++v) {
          for (std::uint32_t u = xa; u <= xb; ++u) {
            const std::uint64_t n = std::uint64_t{v} * w + u;
            if (flags[n] & kNearBits) continue;
            const float* s = &snap[n * 3];
            bool usable = true;
            for (int c = 0; c < 3; ++c) usable = usable && std::isfinite(s[c]) && s[c] > 1e-8f;
            if (!usable) continue;
            const double du = double(u) - double(x);
            const double dv = double(v) - double(y);
            const double wt = 1.0 / (du * du + 1.0 + dv * dv);
            const double sum = double(s[0]) + double(s[1]) + double(s[2]);
            weight_sum += wt;
            for (int c = 0; c < 3; ++c) chroma[c] += double(s[c]) * wt / sum;
          }
        }
        if (weight_sum == 0.0) continue;
        double a = 0.0, nsum = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double p = snap[i * 3 + c];
          if ((near >> c) & 1 || !(p > 1e-8)) continue;
          a += chroma[c] / weight_sum;
          nsum += p;
        }
        if (nsum <= 0.0 || a <= 1e-8) continue;
        for (int c = 0; c < 3; ++c) {
          if (!((near >> c) & 1)) continue;
          const float e = static_cast<float>((chroma[c] / weight_sum) * (nsum / a));
          if (!std::isfinite(e)) continue;
          const double p = snap[i * 3 + c];
          const double q = (f >> (c + 3)) & 1 ? 1.0 : smoothstep((p / double(g[c]) - 0.98) / 0.02);
          out[i * 3 + c] = static_cast<float>(p + (double(e) - p) * q);
        }
      }
    }
  });
}

}  // namespace orvo::engine::raw_develop
