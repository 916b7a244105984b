#include "engine/render_contract/tone.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "engine/render_contract/colour_mixer.h"
#include "engine/render_contract/curve_table.h"
#include "engine/render_contract/mono_mix.h"
#include "engine/render_contract/params_validation.h"

namespace orvo::engine::render_contract {

namespace {

constexpr std::array<float, 8> kHslCentres{0, 30, 60, 120, 180, 240, 270, 300};

}  // namespace

// --- White balance ----------------------------------------------------------------

Rgb white_point_rgb(float kelvin, float tint) {
  const double t = kelvin;
  const double t2 = t * t;
  const double t3 = t2 * t;
  double x;
  if (t <= 4000.0) {
    x = -2.661239e8 / t3 - 234358.0 / t2 + 877.6956 / t + 0.17991;
  } else {
    x = -3.0258469e9 / t3 + 2107038.0 / t2 + 222.6347 / t + 0.24039;
  }
  const double x2 = x * x;
  const double x3 = x2 * x;
  double y;
  if (t <= 2222.0) {
    y = -1.1063814 * x3 - 1.3481102 * x2 + 2.1855583 * x - 0.20219683;
  } else if (t <= 4000.0) {
    y = -0.9549476 * x3 - 1.3741859 * x2 + 2.0913701 * x - 0.16748867;
  } else {
    y = 3.081758 * x3 - 5.8733864 * x2 + 3.75113 * x - 0.37001482;
  }
  const float xf = static_cast<float>(x);
  const float yf = static_cast<float>(y) + tint * 0.0001f;
  const float cx = xf / yf;
  const float cz = ((1.0f - xf) - yf) / yf;
  const float r = (3.2404542f * cx - 1.5371385f) - 0.4985314f * cz;
  const float g = (1.8760108f - 0.969266f * cx) + 0.041556f * cz;
  const float b = 1.0572252f * cz + (0.0556434f * cx - 0.2040259f);
  return {std::fmax(r, 0.001f), std::fmax(g, 0.001f), std::fmax(b, 0.001f)};
}

Rgb raw_white_balance_gains(const RawWhiteBalance& wb) {
  if ((wb.as_shot_kelvin == wb.kelvin && wb.tint == 0.0f) || validate_raw_white_balance(wb)) {
    return {1, 1, 1};
  }
  const Rgb a = white_point_rgb(wb.as_shot_kelvin, wb.as_shot_tint);
  const Rgb b = white_point_rgb(wb.kelvin, wb.as_shot_tint + wb.tint);
  Rgb ratio{a[0] / b[0], a[1] / b[1], a[2] / b[2]};
  const float green = ratio[1];
  Rgb gains{};
  for (std::size_t c = 0; c < 3; ++c) {
    float g = ratio[c] / green;
    if (g > 50.0f) g = 100.0f - 2500.0f / g;
    gains[c] = g;
  }
  return gains;
}

// --- Levels -----------------------------------------------------------------------

LevelsSetup levels_setup(const LevelsParams& p) {
  LevelsSetup s;
  s.in_black = std::clamp(p.in_black, 0.0f, 255.0f) / 255.0f;
  s.in_white = std::clamp(p.in_white, 0.0f, 255.0f) / 255.0f;
  s.out_black = std::clamp(p.out_black, 0.0f, 255.0f) / 255.0f;
  s.out_white = std::clamp(p.out_white, 0.0f, 255.0f) / 255.0f;
  s.exponent = 1.0f / std::clamp(p.in_gamma, 0.1f, 3.0f);
  return s;
}

float levels_channel(const LevelsSetup& lv, float c, bool extended) {
  float base = (c - lv.in_black) / std::max(lv.in_white - lv.in_black, 0.001f);
  base = clamp_range(base, extended);
  if (lv.exponent != 1.0f) base = std::pow(base, lv.exponent);
  return lv.out_black + (lv.out_white - lv.out_black) * base;
}

void levels_pixel(Rgb& rgb, const LevelsParams& p, bool float_source) {
  const LevelsSetup lv = levels_setup(p);
  for (float& c : rgb) c = levels_channel(lv, c, float_source);
}

// --- HSL, shadows and highlights ------------------------------------------------------

void hsl_pixel(Rgb& rgb, const HslChannels& hsl) {
  const Hsv o = hsv(rgb);
  float hue = o.h;
  for (std::size_t i = 0; i < 8; ++i) {
    const HslChannel& ch = hsl[i];
    if (ch.hue_shift == 0.0f && ch.saturation_shift == 0.0f && ch.luminance_shift == 0.0f) continue;
    float distance = std::fabs(360.0f * o.h - kHslCentres[i]);
    distance = std::fmin(distance, 360.0f - distance);
    const float u = unit(distance / 30.0f);
    const float weight = 1.0f - smooth_weight(u);
    if (!(weight > 0.0f)) continue;
    hue = std::fmod(std::fmod(hue + (ch.hue_shift / 360.0f) * weight, 1.0f) + 1.0f, 1.0f);
    const Rgb candidate = hexcone(hue, unit(o.s + (ch.saturation_shift / 100.0f) * weight),
                                  unit(o.v + (ch.luminance_shift / 100.0f) * weight));
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = rgb[c] + (candidate[c] - rgb[c]) * weight;
  }
}

namespace {

// The shadow or highlight weight of a tone position x (1 - y or y).
float tone_weight(float width, float x) {
  if (width >= 100.0f) return 1.0f;
  const float e = unit(1.0f - width / 100.0f);
  if (e <= 0.0f) return x >= e ? 1.0f : 0.0f;
  return smooth_weight(x / e);
}

}  // namespace

void shadow_highlight_pixel(Rgb& rgb, const ShadowHighlightParams& p, bool float_source) {
  const float y = luma709(rgb);
  const float ws = tone_weight(p.shadow_width, 1.0f - y);
  const float wh = tone_weight(p.highlight_width, y);
  const float fs = 1.0f + std::clamp(p.shadow_amount / 100.0f, -1.0f, 1.0f) * ws;
  const float fh = 1.0f + std::clamp(p.highlight_amount / 100.0f, -1.0f, 1.0f) * wh;
  for (float& c : rgb) {
    c = c * fs;
    c = c * fh;
    c = clamp_range(c, float_source);
  }
}

// --- 3D LUT -----------------------------------------------------------------------

bool lut_active(std::span<const float> lut, std::uint32_t size, float strength) {
  if (size < 2 || !(strength > 0.0f)) return false;
  std::uint64_t n3 = 0;
  std::uint64_t count = 0;
  const std::uint64_t n = size;
  if (__builtin_mul_overflow(n, n, &n3) || __builtin_mul_overflow(n3, n, &n3) ||
      __builtin_mul_overflow(n3, std::uint64_t{3}, &count)) {
    return false;
  }
  return count == lut.size();
}

float lut_plane_lerp(std::span<const float> lut, std::uint32_t n, std::uint32_t blue,
                     const LutAxis& red, const LutAxis& green, std::size_t ch) {
  const std::size_t nn = n;
  auto at = [&](std::uint32_t r, std::uint32_t g) {
    return lut[3 * (r + nn * (g + nn * blue)) + ch];
  };
  const float a0 = at(red.lo, green.lo);
  const float a = a0 + (at(red.hi, green.lo) - a0) * red.f;
  const float b0 = at(red.lo, green.hi);
  const float b = b0 + (at(red.hi, green.hi) - b0) * red.f;
  return a + (b - a) * green.f;
}

namespace {

LutAxis lut_axis(float c, std::uint32_t n) {
  const float z = unit(c) * static_cast<float>(n - 1);
  const float fl = std::floor(z);
  std::uint32_t lo = core::saturating_cast<std::uint32_t>(fl);
  if (lo > n - 1) lo = n - 1;
  const std::uint32_t hi = std::min(lo + 1, n - 1);
  return {lo, hi, z - static_cast<float>(lo)};
}

void apply_active_lut(Rgb& rgb, std::span<const float> lut, std::uint32_t n, float strength) {
  const LutAxis r = lut_axis(rgb[0], n);
  const LutAxis g = lut_axis(rgb[1], n);
  const LutAxis b = lut_axis(rgb[2], n);
  const float mix = std::fmin(strength, 1.0f);
  const Rgb in = rgb;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const float plo = lut_plane_lerp(lut, n, b.lo, r, g, ch);
    const float phi = lut_plane_lerp(lut, n, b.hi, r, g, ch);
    const float m = plo + (phi - plo) * b.f;
    rgb[ch] = unit(in[ch] + (m - in[ch]) * mix);
  }
}

}  // namespace

void apply_lut_pixel(Rgb& rgb, std::span<const float> lut, std::uint32_t size, float strength) {
  if (lut_active(lut, size, strength)) apply_active_lut(rgb, lut, size, strength);
}

// --- Vignette, grain and the basic stages ------------------------------------------

namespace {

std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

float grain_noise(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t h = lowbias32(x + lowbias32(y + 0x9E3779B9u));
  return static_cast<float>(h >> 8) * 5.9604644775390625e-8f - 0.5f;
}

float optical_coordinate(std::uint32_t p, std::uint32_t size) {
  return ((static_cast<float>(p) + 0.5f) / static_cast<float>(size)) * 2.0f - 1.0f;
}

void apply_vignette_grain(Rgb& rgb, float ox, float oy, std::uint32_t x, std::uint32_t y,
                          float vignette, float grain) {
  const float r2 = std::fmin(ox * ox + oy * oy, 1.0f);
  const float gain = std::clamp(1.0f + ((vignette / 100.0f) * r2) * 0.75f, 0.0f, 2.0f);
  const float g = ((std::fmax(grain, 0.0f) * grain_noise(x, y)) / 100.0f) * 0.0625f;
  for (float& c : rgb) c = unit(c * gain + g);
}

Rgba apply_basic_adjustments(const Rgba& pixel, const BasicFilterParams& b, float toe_floor) {
  Rgba p = pixel;
  if (b.brightness != 0.0f) {
    for (std::size_t c = 0; c < 3; ++c) p[c] = unit(p[c] + b.brightness);
  }
  if (b.contrast != 0.0f) {
    const float k = ((b.contrast + 1.0f) * 1.015f) / (1.015f - b.contrast);
    for (std::size_t c = 0; c < 3; ++c) p[c] = unit(k * (p[c] - 0.5f) + 0.5f);
  }
  const float f = toe_floor;
  if (b.saturation != 0.0f || f > 0.0f) {
    const float m = max3(p[0], p[1], p[2]);
    for (std::size_t c = 0; c < 3; ++c) p[c] = p[c] - (m - p[c]) * b.saturation;
    if (f > 0.0f) {
      const float f3 = 3.0f * f;
      const float f2 = 2.0f * f;
      for (std::size_t c = 0; c < 3; ++c) {
        if (p[c] < f3) p[c] = f + f2 * std::exp((p[c] - f3) / f2);
      }
    }
    for (std::size_t c = 0; c < 3; ++c) p[c] = unit(p[c]);
  }
  return p;
}

Rgba apply_after_blur(const Rgba& pixel, const BasicFilterParams& b) {
  Rgba p = pixel;
  if (b.grayscale) {
    const float g = ((p[0] + p[1]) + p[2]) / 3.0f;
    p[0] = p[1] = p[2] = g;
  }
  if (b.sepia) {
    const float r = p[0], g = p[1], bl = p[2];
    p[0] = unit((0.393f * r + 0.769f * g) + 0.189f * bl);
    p[1] = unit((0.349f * r + 0.686f * g) + 0.168f * bl);
    p[2] = unit((0.272f * r + 0.534f * g) + 0.131f * bl);
  }
  if (b.invert) {
    for (std::size_t c = 0; c < 3; ++c) p[c] = 1.0f - p[c];
  }
  return p;
}

// --- The chain --------------------------------------------------------------------

std::optional<PreparedColourGrading> cached_colour_grading(const ColourGradingParams& p) {
  struct Slot {
    bool full = false;
    ColourGradingParams record;
    PreparedColourGrading prepared;
  };
  thread_local Slot slot;
  if (slot.full && slot.record == p) return slot.prepared;
  auto prepared = prepare_colour_grading(p);
  if (!prepared) return std::nullopt;
  slot.full = true;
  slot.record = p;
  slot.prepared = *prepared;
  return *prepared;
}

ToneSetup prepare_tone(const RenderContractParams& p, std::optional<ExtremeToneGuard> guard) {
  ToneSetup s;
  s.params = &p;
  s.guard = std::move(guard);
  if (p.raw_white_balance) {
    s.white_balance_gains = raw_white_balance_gains(*p.raw_white_balance);
    s.white_balance = s.white_balance_gains[0] != 1.0f || s.white_balance_gains[1] != 1.0f ||
                      s.white_balance_gains[2] != 1.0f;
  }
  const float w = p.temperature / 100.0f;
  const float t = p.tint / 100.0f;
  s.warmth = {(1.0f + 0.25f * w) + 0.05f * t, 1.0f + (-0.18f) * t, (1.0f - 0.25f * w) + 0.05f * t};
  s.exposure_gain = std::exp2(p.exposure_ev);
  s.levels = levels_setup(p.levels);
  s.curves = curve_table_active(p.curves);
  s.hsl = !hsl_is_identity(p.hsl);
  s.mono_mix = p.mono_mix && is_active(*p.mono_mix);
  if (p.colour_grading) {
    const ColourGradingParams& g = *p.colour_grading;
    if (g.shadows.chroma != 0.0f || g.midtones.chroma != 0.0f || g.highlights.chroma != 0.0f) {
      s.grading = cached_colour_grading(g);
    }
  }
  s.lut = lut_active(p.lut, p.lut_size, p.lut_strength);
  return s;
}

ToneResult tone_pixel_cpu(const Rgba& pixel, const ToneSetup& s) {
  const RenderContractParams& p = *s.params;
  const bool extended = p.float_source;
  Rgb rgb{pixel[0], pixel[1], pixel[2]};
  const float alpha = pixel[3];

  if (s.white_balance) {
    for (std::size_t c = 0; c < 3; ++c) {
      rgb[c] = srgb_encode(srgb_decode(rgb[c]) * s.white_balance_gains[c]);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = rgb[c] * s.warmth[c];
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = rgb[c] * s.exposure_gain;

  float toe = 0.0f;
  if (s.guard) {
    const float largest = levels_guarded_pixel(*s.guard, rgb, p.levels);
    toe = std::fmin(0.3f * largest, 0.0023529413f);
  } else {
    for (float& c : rgb) c = levels_channel(s.levels, c, extended);
  }

  if (s.curves) apply_active_curve_table(rgb, p.curves);

  if (s.hsl) {
    if (p.colour_mixer_v2 != 0) {
      colour_mixer_v2_pixel(rgb, p.hsl, extended);
    } else {
      hsl_pixel(rgb, p.hsl);
    }
  }

  shadow_highlight_pixel(rgb, p.shadow_highlight, extended);

  if (s.mono_mix) {
    const Rgba mixed = mono_mix_pixel({rgb[0], rgb[1], rgb[2], alpha}, *p.mono_mix, extended);
    rgb = {mixed[0], mixed[1], mixed[2]};
  }

  if (s.grading) rgb = apply_colour_grading(rgb, alpha, *s.grading);

  if (s.lut) apply_active_lut(rgb, p.lut, p.lut_size, p.lut_strength);

  return {rgb, alpha, toe};
}

ToneResult tone_pixel_cpu(const Rgba& pixel, const RenderContractParams& p,
                          const std::optional<ExtremeToneGuard>& guard) {
  return tone_pixel_cpu(pixel, prepare_tone(p, guard));
}

}  // namespace orvo::engine::render_contract
