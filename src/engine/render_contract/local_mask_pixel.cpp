#include "engine/render_contract/local_mask_pixel.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace orvo::engine::render_contract {

namespace {

float smooth(float t) { return (t * t) * (3.0f - 2.0f * t); }

}  // namespace

bool requires_raster_resources(const LocalMask& mask) {
  if (!mask.enabled) return false;
  if (mask.raster_feather_px != 0) return true;
  return !std::holds_alternative<LinearShape<MaskFamily>>(mask.shape) &&
         !std::holds_alternative<RadialShape<MaskFamily>>(mask.shape);
}

float sample_analytic_mask_coverage(const LocalMask& mask, float u, float v) {
  if (!mask.enabled) return 0.0f;
  const float f = std::clamp(mask.feather, 0.001f, 1.0f);
  const float c = 1.0f - f;
  float coverage;
  if (const auto* lin = std::get_if<LinearShape<MaskFamily>>(&mask.shape)) {
    const float dx = lin->end[0] - lin->start[0];
    const float dy = lin->end[1] - lin->start[1];
    const float g =
        ((u - lin->start[0]) * dx + (v - lin->start[1]) * dy) / std::fmax(dx * dx + dy * dy, 1e-4f);
    coverage = smooth(unit(g / f)) * (1.0f - smooth(unit((g - c) / (1.0f - c))));
  } else if (const auto* rad = std::get_if<RadialShape<MaskFamily>>(&mask.shape)) {
    const float qx = (u - rad->center[0]) / std::fmax(rad->radius[0], 1e-4f);
    const float qy = (v - rad->center[1]) / std::fmax(rad->radius[1], 1e-4f);
    const float r = std::sqrt(qx * qx + qy * qy);
    coverage = 1.0f - smooth(unit((r - c) / (1.0f - c)));
  } else {
    return 0.0f;
  }
  return mask.invert ? 1.0f - coverage : coverage;
}

Rgba apply_local_masks_pixel_plain(const Rgba& pixel, float u, float v,
                                   std::span<const LocalMask> masks, bool float_source) {
  Rgba out = pixel;
  bool applied = false;
  std::size_t slots = 0;
  for (const LocalMask& mask : masks) {
    if (!mask.enabled) continue;
    if (slots++ == 4) break;
    const bool v1 = mask.local_adjust_v1.has_value();
    const float amplitude = v1 ? mask.local_adjust_v1->amount / 100.0f : 1.0f;
    if (v1 && (amplitude == 0.0f || !(pixel[3] > 0.0f) || pixel[3] > 1.0f)) continue;
    const LocalAdjustments& a = mask.adjustments;
    const float exposure = a.exposure * amplitude;
    const float warmth = a.temperature * amplitude;
    const float tint = a.tint * amplitude;
    const float contrast = a.contrast * amplitude;
    const float saturation = a.saturation * amplitude;
    const float highlights = v1 ? mask.local_adjust_v1->highlights * amplitude : 0.0f;
    const float shadows = v1 ? mask.local_adjust_v1->shadows * amplitude : 0.0f;
    if (exposure == 0.0f && warmth == 0.0f && tint == 0.0f && contrast == 0.0f &&
        saturation == 0.0f && highlights == 0.0f && shadows == 0.0f) {
      continue;
    }
    const float weight = sample_analytic_mask_coverage(mask, u, v);
    if (weight == 0.0f && v1) continue;

    Rgb cand{out[0], out[1], out[2]};
    const float gain = std::exp2(exposure);
    for (float& ch : cand) ch = ch * gain;
    cand[0] = cand[0] * ((1.0f + warmth * 0.01f) + tint * 0.005f);
    cand[1] = cand[1] * (1.0f - tint * 0.01f);
    cand[2] = cand[2] * ((1.0f - warmth * 0.01f) + tint * 0.005f);
    for (float& ch : cand) ch = (ch - 0.5f) * (1.0f + contrast) + 0.5f;
    const float gray = (0.299f * cand[0] + 0.587f * cand[1]) + 0.114f * cand[2];
    for (float& ch : cand) ch = gray + (ch - gray) * (1.0f + saturation);
    if (v1 && (highlights != 0.0f || shadows != 0.0f)) {
      const float y = luma709(cand);
      const float ws = smooth(unit((1.0f - y) / 0.5f));
      const float wh = smooth(unit(y / 0.5f));
      if (shadows != 0.0f) {
        for (float& ch : cand) ch = ch * (1.0f + (shadows / 100.0f) * ws);
      }
      if (highlights != 0.0f) {
        for (float& ch : cand) ch = ch * (1.0f + (highlights / 100.0f) * wh);
      }
    }
    if (v1) {
      for (float& ch : cand) ch = unit(ch);
    }
    for (std::size_t c = 0; c < 3; ++c) out[c] = out[c] + (cand[c] - out[c]) * weight;
    applied = true;
  }
  if (applied) {
    for (std::size_t c = 0; c < 3; ++c) out[c] = clamp_range(out[c], float_source);
  }
  return out;
}

}  // namespace orvo::engine::render_contract
