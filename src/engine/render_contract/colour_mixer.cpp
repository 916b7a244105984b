#include "engine/render_contract/colour_mixer.h"

#include <cmath>

#include "core/numeric.h"
#include "engine/render_contract/divide.h"

namespace orvo::engine::render_contract {

namespace {

// t*t*(3 - 2t) with t = unit((x - a) / (b - a)), the quotient refined.
float ramp(float a, float b, float x) {
  const float t = unit(divide_refined(x - a, b - a));
  return (t * t) * (3.0f - 2.0f * t);
}

float wrap(float h) { return h - std::floor(h); }

}  // namespace

bool hsl_is_identity(const HslChannels& hsl) {
  for (const HslChannel& c : hsl) {
    if (c.hue_shift != 0.0f || c.saturation_shift != 0.0f || c.luminance_shift != 0.0f)
      return false;
  }
  return true;
}

void colour_mixer_v2_pixel(Rgb& rgb, const HslChannels& hsl, bool extended_range) {
  if (hsl_is_identity(hsl)) return;
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float v = max3(r, g, b);
  const float m = min3(r, g, b);
  const float c = v - m;
  float h = 0.0f;
  if (c > kHueEpsilon) {
    if (v == r) {
      float q = divide_refined(g - b, c);
      if (q < 0.0f) q = q + 6.0f;
      h = divide_refined(q, 6.0f);
    } else if (v == g) {
      h = divide_refined(divide_refined(b - r, c) + 2.0f, 6.0f);
    } else {
      h = divide_refined(divide_refined(r - g, c) + 4.0f, 6.0f);
    }
  }
  const float s = v > kHueEpsilon ? divide_refined(c, v) : 0.0f;
  if (m < 0.0f) return;

  const float gain = ramp(3.0f / 255.0f, 15.0f / 255.0f, c);
  if (!(gain > 0.0f)) return;

  const float deg = h * 360.0f;
  std::size_t k = 0;
  for (std::size_t j = 7; j >= 1; --j) {
    if (deg >= kMixerRangeStarts[j]) {
      k = j;
      break;
    }
  }
  const float lo = kMixerRangeStarts[k];
  const float hi = k == 7 ? 360.0f : kMixerRangeStarts[k + 1];
  const float wb = ramp(lo, hi, deg);
  const float wa = 1.0f - wb;
  const std::size_t n = (k + 1) % 8;

  const float dh = (wa * divide_refined(hsl[k].hue_shift, 360.0f) +
                    wb * divide_refined(hsl[n].hue_shift, 360.0f)) *
                   gain;
  const float ds = (wa * divide_refined(hsl[k].saturation_shift, 100.0f) +
                    wb * divide_refined(hsl[n].saturation_shift, 100.0f)) *
                   gain;
  const float dv = (wa * divide_refined(hsl[k].luminance_shift, 100.0f) +
                    wb * divide_refined(hsl[n].luminance_shift, 100.0f)) *
                   gain;
  if (dh == 0.0f && ds == 0.0f && dv == 0.0f) return;

  float h2 = wrap(h + dh);
  if (h2 == 1.0f) h2 = 0.0f;
  const float s2 = ds > 0.0f ? unit(s * (1.0f + ds)) : unit(s + ds);
  const float v2 = clamp_range(v + dv, extended_range);
  rgb = hexcone(h2, s2, v2);
}

}  // namespace orvo::engine::render_contract
