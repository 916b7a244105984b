#pragma once
// Layer blend modes and the per-pixel blend kernel.
//
// `BlendMode` is the one enumeration of the twenty-six layer blend modes. Its
// code (0..25) is what layer records store in a byte and what the GPU
// composite pass receives; its wire name is what JSON records read and write
// ("source-over" for code 0; "normal" is not a wire name).
//
// The kernel:
//   blend_pixel(dst, src, mode, opacity)  blends one straight-alpha source
//       pixel into one premultiplied accumulator pixel, alpha included;
//   blend_channel(mode, cb, cs)           the separable blend function B(cb, cs)
//       of codes 0..19;
//   set_lum_clip(c, l)                    SetLum followed by ClipColor.
//
// Arithmetic is binary32 throughout, one rounded operation at a time, in the
// order and grouping the code spells out. The build keeps -ffp-contract=off, so
// no product is fused into an add; nothing here may be "simplified" (x * 2 is
// written x + x where doubling is meant, and (a + b) + c stays grouped). The GPU
// composite pass reproduces these routines bit for bit in codes 17..25, so a
// change of order here is a change of stored results. Subnormals must stay
// subnormal: threads that run these kernels must not flush to zero
// (`KeepSubnormals`, `for_each_row_band`).
//
// The routines are inline so that callers' loops over pixels can vectorise
// across pixels, which keeps every pixel's own operation order.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/record.h"
#include "psd/blend_mode.h"

namespace orvo::engine::layers {

enum class BlendMode : std::uint8_t {
  Normal = 0,
  Multiply = 1,
  Screen = 2,
  Overlay = 3,
  Darken = 4,
  Lighten = 5,
  ColorDodge = 6,
  ColorBurn = 7,
  HardLight = 8,
  SoftLight = 9,
  Difference = 10,
  Exclusion = 11,
  LinearLight = 12,
  LinearBurn = 13,
  LinearDodge = 14,
  Subtract = 15,
  PinLight = 16,
  VividLight = 17,
  HardMix = 18,
  Divide = 19,
  Hue = 20,
  Saturation = 21,
  Color = 22,
  Luminosity = 23,
  DarkerColor = 24,
  LighterColor = 25,
};

inline constexpr std::size_t kBlendModeCount = 26;

// Code <-> mode. A code above 25 has no mode.
constexpr std::uint8_t blend_mode_code(BlendMode mode) { return static_cast<std::uint8_t>(mode); }
constexpr std::optional<BlendMode> blend_mode_from_code(std::uint32_t code) {
  if (code >= kBlendModeCount) return std::nullopt;
  return static_cast<BlendMode>(code);
}

// Wire names in code order ("source-over", "multiply", ...).
extern const std::array<std::string_view, kBlendModeCount> kBlendModeWireNames;
std::string_view blend_mode_wire_name(BlendMode mode);
std::optional<BlendMode> blend_mode_from_wire_name(std::string_view name);
// The enumerator name that diagnostics print ("Normal", "ColorDodge").
std::string_view blend_mode_enumerator_name(BlendMode mode);

// The PSD codec's key for a mode, and back. Every mode has a PSD counterpart;
// PSD modes without one here (pass-through, dissolve and the descriptor-only
// modes) give nothing.
psd::PsdBlendMode to_psd_blend_mode(BlendMode mode);
std::optional<BlendMode> from_psd_blend_mode(psd::PsdBlendMode mode);

// JSON: a unit enumeration written as its wire name; an unknown text fails
// with the reader's unknown-variant error listing the 26 names in code order.
constexpr auto describe_json(std::type_identity<BlendMode>) {
  namespace json = orvo::core::json;
  using M = BlendMode;
  return json::enumeration<M>(
      "BlendMode",
      {{M::Normal, "source-over"},   {M::Multiply, "multiply"},       {M::Screen, "screen"},
       {M::Overlay, "overlay"},      {M::Darken, "darken"},           {M::Lighten, "lighten"},
       {M::ColorDodge, "color-dodge"}, {M::ColorBurn, "color-burn"},  {M::HardLight, "hard-light"},
       {M::SoftLight, "soft-light"}, {M::Difference, "difference"},   {M::Exclusion, "exclusion"},
       {M::LinearLight, "linear-light"}, {M::LinearBurn, "linear-burn"}, {M::LinearDodge, "linear-dodge"},
       {M::Subtract, "subtract"},    {M::PinLight, "pin-light"},      {M::VividLight, "vivid-light"},
       {M::HardMix, "hard-mix"},     {M::Divide, "divide"},           {M::Hue, "hue"},
       {M::Saturation, "saturation"}, {M::Color, "color"},            {M::Luminosity, "luminosity"},
       {M::DarkerColor, "darker-color"}, {M::LighterColor, "lighter-color"}});
}

// ---------------------------------------------------------------------------
// Scalar helpers with the NaN behaviour the kernel relies on.

namespace blend_detail {

// 0 below 0, 1 above 1, otherwise x (NaN and -0 pass through).
inline float clamp01(float x) {
  // Each selection on its own line: nested selections keep row loops from
  // vectorising.
  const float high = x > 1.0f ? 1.0f : x;
  return x < 0.0f ? 0.0f : high;
}
// x when x > 0, else 0 (NaN gives 0).
inline float floor0(float x) { return x > 0.0f ? x : 0.0f; }
// min/max that return the other operand when one is NaN.
inline float nmin(float a, float b) {
  const float lower = b < a ? b : a;
  return a != a ? b : lower;
}
inline float nmax(float a, float b) {
  const float higher = b > a ? b : a;
  return a != a ? b : higher;
}
// A zero of either sign becomes +0.
inline float plus_zero(float x) { return x == 0.0f ? 0.0f : x; }

struct Rgb {
  float r, g, b;
  float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
};

inline float lum(Rgb c) { return (0.30f * c.r + 0.59f * c.g) + 0.11f * c.b; }
inline float sat(Rgb c) { return nmax(nmax(c.r, c.g), c.b) - nmin(nmin(c.r, c.g), c.b); }

// Indices ordered ascending by value; ties keep R, G, B order.
inline Rgb set_sat(Rgb c, float t) {
  int lo = 0, mid = 1, hi = 2;
  const float v[3] = {c.r, c.g, c.b};
  if (v[mid] < v[lo]) std::swap(lo, mid);
  if (v[hi] < v[mid]) {
    std::swap(mid, hi);
    if (v[mid] < v[lo]) std::swap(lo, mid);
  }
  float out[3] = {0.0f, 0.0f, 0.0f};
  if (v[lo] < v[hi]) {
    out[mid] = ((v[mid] - v[lo]) * t) / (v[hi] - v[lo]);
    out[hi] = t;
  }
  return {out[0], out[1], out[2]};
}

// Shared first steps of vivid light and hard mix. Both branches are computed
// and one is selected, which gives the same values as branching and lets row
// loops vectorise.
inline float vivid(float cb, float cs) {
  const float b = clamp01(cb);
  const float s = clamp01(cs);
  const float t0 = s + s;
  const float n = 1.0f - b;
  const float low_value = 1.0f - n / t0;
  const bool low_taken = (t0 != 0.0f) & (n < t0);
  const float low = low_taken ? low_value : 0.0f;
  const float t1 = (s + s) - 1.0f;
  const float d = 1.0f - t1;
  const float high_value = b / d;
  const bool high_taken = (t1 != 1.0f) & (b < d);
  const float high = high_taken ? high_value : 1.0f;
  const float v = s <= 0.5f ? low : high;
  return clamp01(v);
}

}  // namespace blend_detail

// SetLum followed by ClipColor.
inline std::array<float, 3> set_lum_clip(std::array<float, 3> colour, float l) {
  using namespace blend_detail;
  const float d = l - lum({colour[0], colour[1], colour[2]});
  float c[3] = {colour[0] + d, colour[1] + d, colour[2] + d};
  const Rgb shifted{c[0], c[1], c[2]};
  const float L = lum(shifted);
  const float n = nmin(nmin(c[0], c[1]), c[2]);
  const float x = nmax(nmax(c[0], c[1]), c[2]);
  if (n < 0.0f) {
    const float e = L - n;
    if (e == 0.0f) {
      const float k = clamp01(L);
      return {k, k, k};
    }
    for (float& ch : c) ch = ((ch - L) * L) / e + L;
  }
  if (x > 1.0f) {
    const float e = x - L;
    if (e == 0.0f) {
      const float k = clamp01(L);
      return {k, k, k};
    }
    for (float& ch : c) ch = ((ch - L) * (1.0f - L)) / e + L;
  }
  return {clamp01(c[0]), clamp01(c[1]), clamp01(c[2])};
}

// B(cb, cs) of the separable modes (codes 0..19).
template <BlendMode M>
inline float blend_channel_of(float cb, float cs) {
  using namespace blend_detail;
  if constexpr (M == BlendMode::Normal) {
    return cs;
  } else if constexpr (M == BlendMode::Multiply) {
    return cb * cs;
  } else if constexpr (M == BlendMode::Screen) {
    return (cb + cs) - (cb * cs);
  } else if constexpr (M == BlendMode::Overlay) {
    return cb <= 0.5f ? (cb + cb) * cs : 1.0f - (1.0f - cs) * ((1.0f - cb) + (1.0f - cb));
  } else if constexpr (M == BlendMode::Darken) {
    return nmin(cb, cs);
  } else if constexpr (M == BlendMode::Lighten) {
    return nmax(cb, cs);
  } else if constexpr (M == BlendMode::ColorDodge) {
    const float q = cb / (1.0f - cs);
    const float m = nmin(q, 1.0f);
    const float r = q != q ? 1.0f : m;
    return cs >= 1.0f ? 1.0f : r;
  } else if constexpr (M == BlendMode::ColorBurn) {
    const float q = (1.0f - cb) / cs;
    const float m = nmin(q, 1.0f);
    const float r = 1.0f - (q != q ? 1.0f : m);
    return cs <= 0.0f ? 0.0f : r;
  } else if constexpr (M == BlendMode::HardLight) {
    return cs <= 0.5f ? (cb + cb) * cs : 1.0f - (1.0f - cs) * ((1.0f - cb) + (1.0f - cb));
  } else if constexpr (M == BlendMode::SoftLight) {
    const float low = cb - ((1.0f - (cs + cs)) * cb) * (1.0f - cb);
    const float d = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(cb);
    const float high = cb + ((cs + cs) - 1.0f) * (d - cb);
    return cs <= 0.5f ? low : high;
  } else if constexpr (M == BlendMode::Difference) {
    return std::fabs(cb - cs);
  } else if constexpr (M == BlendMode::Exclusion) {
    return (cb + cs) - (cb + cb) * cs;
  } else if constexpr (M == BlendMode::LinearLight) {
    const float b = clamp01(cb), s = clamp01(cs);
    return clamp01((b + (s + s)) - 1.0f);
  } else if constexpr (M == BlendMode::LinearBurn) {
    const float b = clamp01(cb), s = clamp01(cs);
    return clamp01((b + s) - 1.0f);
  } else if constexpr (M == BlendMode::LinearDodge) {
    const float b = clamp01(cb), s = clamp01(cs);
    return nmin(b + s, 1.0f);
  } else if constexpr (M == BlendMode::Subtract) {
    const float b = clamp01(cb), s = clamp01(cs);
    return clamp01(b - s);
  } else if constexpr (M == BlendMode::PinLight) {
    const float b = clamp01(cb), s = clamp01(cs);
    const float low = nmin(b, s + s);
    const float high = nmax(b, (s + s) - 1.0f);
    return s <= 0.5f ? low : high;
  } else if constexpr (M == BlendMode::VividLight) {
    return plus_zero(vivid(cb, cs));
  } else if constexpr (M == BlendMode::HardMix) {
    return vivid(cb, cs) < 0.5f ? 0.0f : 1.0f;
  } else if constexpr (M == BlendMode::Divide) {
    const float b = clamp01(cb), s = clamp01(cs);
    const float q = nmin(b / s, 1.0f);
    const float r0 = b == 0.0f ? 0.0f : q;
    const float r1 = b >= s ? 1.0f : r0;
    return s == 0.0f ? 1.0f : r1;
  } else {
    static_assert(blend_mode_code(M) < 20, "blend_channel covers the separable modes only");
    return cs;
  }
}

// Calls f(std::integral_constant<BlendMode, M>{}) for the runtime mode.
template <class F>
inline decltype(auto) with_blend_mode(BlendMode mode, F&& f) {
  using M = BlendMode;
#define ORVO_BLEND_CASE(name) \
  case M::name: return f(std::integral_constant<M, M::name>{});
  switch (mode) {
    ORVO_BLEND_CASE(Normal) ORVO_BLEND_CASE(Multiply) ORVO_BLEND_CASE(Screen) ORVO_BLEND_CASE(Overlay)
    ORVO_BLEND_CASE(Darken) ORVO_BLEND_CASE(Lighten) ORVO_BLEND_CASE(ColorDodge) ORVO_BLEND_CASE(ColorBurn)
    ORVO_BLEND_CASE(HardLight) ORVO_BLEND_CASE(SoftLight) ORVO_BLEND_CASE(Difference)
    ORVO_BLEND_CASE(Exclusion) ORVO_BLEND_CASE(LinearLight) ORVO_BLEND_CASE(LinearBurn)
    ORVO_BLEND_CASE(LinearDodge) ORVO_BLEND_CASE(Subtract) ORVO_BLEND_CASE(PinLight)
    ORVO_BLEND_CASE(VividLight) ORVO_BLEND_CASE(HardMix) ORVO_BLEND_CASE(Divide) ORVO_BLEND_CASE(Hue)
    ORVO_BLEND_CASE(Saturation) ORVO_BLEND_CASE(Color) ORVO_BLEND_CASE(Luminosity)
    ORVO_BLEND_CASE(DarkerColor) ORVO_BLEND_CASE(LighterColor)
  }
#undef ORVO_BLEND_CASE
  return f(std::integral_constant<M, M::Normal>{});
}

// B(cb, cs) for a runtime separable mode; codes 20..25 are not called here and
// give cs.
inline float blend_channel(BlendMode mode, float cb, float cs) {
  return with_blend_mode(mode, [&](auto m) -> float {
    if constexpr (blend_mode_code(m.value) < 20) {
      return blend_channel_of<m.value>(cb, cs);
    } else {
      return cs;
    }
  });
}

// The colour of a non-separable mode from the clamped backdrop B and source S.
template <BlendMode M>
inline std::array<float, 3> non_separable_of(blend_detail::Rgb B, blend_detail::Rgb S) {
  using namespace blend_detail;
  auto arr = [](Rgb c) { return std::array<float, 3>{c.r, c.g, c.b}; };
  if constexpr (M == BlendMode::Hue) {
    return set_lum_clip(arr(set_sat(S, sat(B))), lum(B));
  } else if constexpr (M == BlendMode::Saturation) {
    return set_lum_clip(arr(set_sat(B, sat(S))), lum(B));
  } else if constexpr (M == BlendMode::Color) {
    return set_lum_clip(arr(S), lum(B));
  } else if constexpr (M == BlendMode::Luminosity) {
    return set_lum_clip(arr(B), lum(S));
  } else if constexpr (M == BlendMode::DarkerColor) {
    return lum(S) >= lum(B) ? arr(B) : arr(S);
  } else {
    static_assert(M == BlendMode::LighterColor);
    return lum(B) >= lum(S) ? arr(B) : arr(S);
  }
}

// One source pixel (straight alpha) into one accumulator pixel (premultiplied),
// for a mode known at compile time. Row loops call this form.
template <BlendMode M>
inline void blend_pixel_of(float* dst, const float* src, float opacity) {
  using namespace blend_detail;
  constexpr std::uint8_t code = blend_mode_code(M);
  const float ab = dst[3];
  const float a = clamp01(src[3]) * opacity;
  // From code 12 up a pixel with no effective source alpha stays untouched;
  // the result is computed anyway and dropped by a selection below.
  const bool untouched = code >= 12 && a == 0.0f;
  const float ao = a + ab * (1.0f - a);
  // ab > 0 ? x / ab : 0, with the division done unconditionally so that the
  // selection needs no branch.
  const bool has_alpha = ab > 0.0f;
  const float divisor = has_alpha ? ab : 1.0f;
  const float keep = 1.0f - a;
  const float under = (1.0f - ab) * a;
  const float both = a * ab;
  if constexpr (code < 20) {
    // The three channels are written out rather than looped so that a row
    // loop around this vectorises across pixels.
    const auto channel = [&](float d, float s) {
      const float q = d / divisor;
      const float cb = has_alpha ? q : 0.0f;
      const float cs = floor0(s);
      const float v = blend_channel_of<M>(cb, cs);
      return (keep * d + under * cs) + both * v;
    };
    const float r = channel(dst[0], src[0]);
    const float g = channel(dst[1], src[1]);
    const float b = channel(dst[2], src[2]);
    const float r0 = dst[0], g0 = dst[1], b0 = dst[2];
    const float r1 = untouched ? r0 : r;
    const float g1 = untouched ? g0 : g;
    const float b1 = untouched ? b0 : b;
    const float a1 = untouched ? ab : ao;
    dst[0] = r1;
    dst[1] = g1;
    dst[2] = b1;
    dst[3] = a1;
  } else {
    float b[3], s[3];
    for (int c = 0; c < 3; ++c) {
      const float q = dst[c] / divisor;
      b[c] = clamp01(has_alpha ? q : 0.0f);
      s[c] = floor0(src[c]);
    }
    const Rgb B{b[0], b[1], b[2]};
    const Rgb S{nmin(s[0], 1.0f), nmin(s[1], 1.0f), nmin(s[2], 1.0f)};
    if (untouched) return;
    std::array<float, 3> v = non_separable_of<M>(B, S);
    if (ao == 0.0f) {
      dst[0] = dst[1] = dst[2] = 0.0f;
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = (keep * dst[c] + under * s[c]) + both * plus_zero(v[c]);
    }
    dst[3] = ao;
  }
}

// One source pixel into one accumulator pixel for a runtime mode. Checks
// nothing and never fails; the caller keeps opacity within 0..1.
inline void blend_pixel(std::span<float, 4> dst, std::span<const float, 4> src, BlendMode mode, float opacity) {
  with_blend_mode(mode, [&](auto m) { blend_pixel_of<m.value>(dst.data(), src.data(), opacity); });
}

// Blends `pixels` source pixels into as many accumulator pixels (4 floats
// each, back to back) with one mode and one opacity.
void blend_row(float* dst, const float* src, std::size_t pixels, BlendMode mode, float opacity);

// Keeps subnormal arithmetic on the current thread for its lifetime: clears
// flush-to-zero and denormals-are-zero, and restores the caller's setting.
class KeepSubnormals {
 public:
  KeepSubnormals();
  ~KeepSubnormals();
  KeepSubnormals(const KeepSubnormals&) = delete;
  KeepSubnormals& operator=(const KeepSubnormals&) = delete;

 private:
  unsigned saved_ = 0;
};

// Runs fn(first_row, end_row) over bands of `band_rows` rows of `rows` on the
// oneTBB pool; every band runs with subnormals kept, whatever the worker's or
// a library's floating-point setting.
void for_each_row_band(std::uint32_t rows, std::uint32_t band_rows,
                       const std::function<void(std::uint32_t, std::uint32_t)>& fn);

}  // namespace orvo::engine::layers
