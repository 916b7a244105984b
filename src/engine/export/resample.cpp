#include "engine/export/resample.h"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "core/numeric.h"

namespace orvo::engine::export_ {
namespace {

constexpr float kPi = 3.1415927f;

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * kPi;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  if (std::fabs(x) < 3.0f) return sinc(x) * sinc(x / 3.0f);
  return 0.0f;
}

// The Catmull-Rom cubic (B = 0, C = 0.5).
float catmull_rom(float x) {
  const float a = std::fabs(x);
  constexpr float b = 0.0f, c = 0.5f;
  float k = 0.0f;
  if (a < 1.0f) {
    k = (12.0f - 9.0f * b - 6.0f * c) * (a * a * a) + (-18.0f + 12.0f * b + 6.0f * c) * (a * a) +
        (6.0f - 2.0f * b);
  } else if (a < 2.0f) {
    k = (-b - 6.0f * c) * (a * a * a) + (6.0f * b + 30.0f * c) * (a * a) +
        (-12.0f * b - 48.0f * c) * a + (8.0f * b + 24.0f * c);
  }
  return k / 6.0f;
}

struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// The source span and normalised weights of output index `o`.
void taps_for(std::uint32_t o, std::uint32_t in_len, float ratio, ResampleFilter filter,
              Taps& taps) {
  const float s = std::max(ratio, 1.0f);
  const float support = (filter == ResampleFilter::Lanczos3 ? 3.0f : 2.0f) * s;
  const float centre = (static_cast<float>(o) + 0.5f) * ratio;
  const std::uint32_t last = in_len - 1;
  const std::uint32_t first =
      std::min(core::saturating_cast<std::uint32_t>(std::floor(centre - support)), last);
  const std::uint32_t end = std::clamp(
      core::saturating_cast<std::uint32_t>(std::ceil(centre + support)), first + 1, in_len);
  taps.first = first;
  taps.weights.clear();
  float sum = 0.0f;
  for (std::uint32_t i = first; i < end; ++i) {
    const float x = (static_cast<float>(i) - (centre - 0.5f)) / s;
    const float w = filter == ResampleFilter::Lanczos3 ? lanczos3(x) : catmull_rom(x);
    taps.weights.push_back(w);
    sum += w;
  }
  if (sum != 0.0f) {
    for (float& w : taps.weights) w /= sum;
  }
}

// Rows, then columns; `Sample` in, floats out through `store`.
template <class Sample, class Store>
void separable(std::span<const Sample> in, std::uint32_t in_w, std::uint32_t in_h,
               std::uint32_t out_w, std::uint32_t out_h, ResampleFilter filter, Store store) {
  std::vector<float> mid(std::size_t(in_w) * out_h * 4, 0.0f);
  const float vr = static_cast<float>(in_h) / static_cast<float>(out_h);
  // Rows are independent: threads change nothing in the sums.
  tbb::parallel_for(std::uint32_t{0}, out_h, [&](std::uint32_t y) {
    thread_local Taps taps;
    taps_for(y, in_h, vr, filter, taps);
    float* row = mid.data() + std::size_t(y) * in_w * 4;
    // Tap by tap over the whole row: the same sums in the same order as
    // pixel by pixel, read sequentially.
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const Sample* src = in.data() + std::size_t(taps.first + k) * in_w * 4;
      const float w = taps.weights[k];
      for (std::size_t i = 0; i < std::size_t(in_w) * 4; ++i) {
        row[i] += static_cast<float>(src[i]) * w;
      }
    }
  });
  const float hr = static_cast<float>(in_w) / static_cast<float>(out_w);
  std::vector<Taps> columns(out_w);
  for (std::uint32_t x = 0; x < out_w; ++x) taps_for(x, in_w, hr, filter, columns[x]);
  tbb::parallel_for(std::uint32_t{0}, out_h, [&](std::uint32_t y) {
    const float* row = mid.data() + std::size_t(y) * in_w * 4;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const Taps& t = columns[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = row + std::size_t(t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      store(std::size_t(y) * out_w + x, acc);
    }
  });
}

}  // namespace

std::vector<std::uint16_t> resample_rgba16(std::vector<std::uint16_t> samples, std::uint32_t in_w,
                                           std::uint32_t in_h, std::uint32_t out_w,
                                           std::uint32_t out_h) {
  const std::size_t in_px = std::size_t(in_w) * in_h;
  for (std::size_t i = 0; i < in_px; ++i) {
    std::uint16_t* p = samples.data() + i * 4;
    const std::uint32_t a = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint16_t>((p[c] * a + 32767) / 65535);
  }
  std::vector<std::uint16_t> out(std::size_t(out_w) * out_h * 4);
  separable<std::uint16_t>(samples, in_w, in_h, out_w, out_h, ResampleFilter::Lanczos3,
                           [&](std::size_t i, const float* acc) {
                             for (int c = 0; c < 4; ++c) {
                               out[i * 4 + c] = acc[c] < 0.0f
                                                    ? 0
                                                    : core::saturating_round<std::uint16_t>(
                                                          std::min(acc[c], 65535.0f));
                             }
                           });
  samples = {};
  for (std::size_t i = 0; i < std::size_t(out_w) * out_h; ++i) {
    std::uint16_t* p = out.data() + i * 4;
    const std::uint32_t a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, (p[c] * 65535u + a / 2) / a));
    }
  }
  return out;
}

std::vector<std::uint8_t> resample_rgba8(std::span<const std::uint8_t> samples, std::uint32_t in_w,
                                         std::uint32_t in_h, std::uint32_t out_w,
                                         std::uint32_t out_h, ResampleFilter filter) {
  std::vector<std::uint8_t> out(std::size_t(out_w) * out_h * 4);
  separable<std::uint8_t>(samples, in_w, in_h, out_w, out_h, filter,
                          [&](std::size_t i, const float* acc) {
                            for (int c = 0; c < 4; ++c) {
                              out[i * 4 + c] = core::saturating_round<std::uint8_t>(
                                  std::clamp(acc[c], 0.0f, 255.0f));
                            }
                          });
  return out;
}

}  // namespace orvo::engine::export_
