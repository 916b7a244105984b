#pragma once
// The small colour functions the develop stages share, in 32-bit floats.
//
// How the develop computes. Every stage of the render contract exists twice:
// here on the CPU, where it is the reference, and in the contract shader,
// which must give the same floats. So every expression below and in the
// stages that use these helpers is written in the order of evaluation that
// the shader follows, one rounding per product, sum and quotient: the build
// never contracts a product and a sum into one fused operation
// (-ffp-contract=off) and never reassociates (no -ffast-math). Do not
// "simplify" an expression: (a + b) + c and a + (b + c) are different
// develops. Where a stage computes in double precision it says so.

#include <array>
#include <cmath>
#include <cstdint>

#include "core/numeric.h"

namespace orvo::engine::render_contract {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

// Clamp to 0..1; a NaN stays NaN.
inline float unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Clamp at 0 only: the "extended range" form of unit for float sources.
inline float floor0(float x) { return x < 0.0f ? 0.0f : x; }

// unit, or floor0 when the source is float.
inline float clamp_range(float x, bool extended) { return extended ? floor0(x) : unit(x); }

// t*t*(3 - 2t) of t clamped to 0..1.
inline float smooth_weight(float t) {
  t = unit(t);
  return (t * t) * (3.0f - 2.0f * t);
}

// Rec. 709 luma, added in this order.
inline float luma709(float r, float g, float b) {
  return (0.2126f * r + 0.7152f * g) + 0.0722f * b;
}
inline float luma709(const Rgb& c) { return luma709(c[0], c[1], c[2]); }

inline float max3(float a, float b, float c) {
  const float m = a < b ? b : a;
  return m < c ? c : m;
}
inline float min3(float a, float b, float c) {
  const float m = b < a ? b : a;
  return c < m ? c : m;
}

inline constexpr float kHueEpsilon = 1.1920928955078125e-7f;  // 2^-23

struct Hsv {
  float h = 0;  // fraction of a turn
  float s = 0;
  float v = 0;
};

// Hue, saturation and value; red wins a tie for the maximum, then green.
inline Hsv hsv(const Rgb& c) {
  const float r = c[0], g = c[1], b = c[2];
  const float v = max3(r, g, b);
  const float d = v - min3(r, g, b);
  Hsv o;
  o.v = v;
  if (d > kHueEpsilon) {
    if (v == r) {
      float q = std::fmod((g - b) / d, 6.0f);
      if (q < 0.0f) q = q + 6.0f;
      o.h = q / 6.0f;
    } else if (v == g) {
      o.h = ((b - r) / d + 2.0f) / 6.0f;
    } else {
      o.h = ((r - g) / d + 4.0f) / 6.0f;
    }
  }
  o.s = v > kHueEpsilon ? d / v : 0.0f;
  return o;
}

// Back from hue (any number of turns), saturation and value.
inline Rgb hexcone(float h, float s, float v) {
  const float position = (h - std::floor(h)) * 6.0f;
  const float fl = std::floor(position);
  const int sector = ((core::saturating_cast<int>(fl) % 6) + 6) % 6;
  const float f = position - fl;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

// sRGB transfer functions (no clamping; negative values take the linear
// segment).
inline float srgb_decode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode(float c) {
  return c <= 0.0031308f ? c * 12.92f : std::pow(c, 0.41666666f) * 1.055f - 0.055f;
}

}  // namespace orvo::engine::render_contract
