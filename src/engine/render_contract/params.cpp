#include "engine/render_contract/params.h"

#include <cmath>

namespace orvo::engine::render_contract {

namespace {

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool within_below(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v < hi; }

}  // namespace

std::optional<std::string_view> validate_colour_grading(const ColourGradingParams& p) {
  if (p.schema_version != 1) return keys::colour_grading_unsupported;
  for (const GradingWheel* w : {&p.shadows, &p.midtones, &p.highlights}) {
    if (!within_below(w->hue_degrees, 0, 360) || !within(w->chroma, 0, 1))
      return keys::colour_grading_invalid;
  }
  if (!within(p.blending, 0, 100) || !within(p.balance, -100, 100))
    return keys::colour_grading_invalid;
  return std::nullopt;
}

std::optional<std::string_view> validate_lighting(const LightingParams& p) {
  if (p.schema_version != 1) return keys::lighting_newer;
  if (p.lights.size() > max_lights) return keys::lighting_too_many;
  if (!within(p.ambient_ev, -3, 1) || !within(p.relief, 0, 1) || !within(p.smoothness, 0, 1) ||
      !within(p.protect_highlights, 0, 1)) {
    return keys::lighting_invalid;
  }
  for (std::size_t i = 0; i < p.lights.size(); ++i) {
    const LightParams& l = p.lights[i];
    if (l.id == 0) return keys::lighting_invalid;
    for (std::size_t j = 0; j < i; ++j) {
      if (p.lights[j].id == l.id) return keys::lighting_invalid;
    }
    for (float v : {l.position[0], l.position[1], l.aim[0], l.aim[1]}) {
      if (!within(v, -0.25f, 1.25f)) return keys::lighting_invalid;
    }
    if (!within(l.reach, 0.01f, 2) || !within(l.softness, 0.05f, 1) || !within(l.strength, 0, 4) ||
        !within(l.height, 0.01f, 2) || !within(l.cone_degrees, 5, 80) ||
        !within(l.cone_softness, 0, 1)) {
      return keys::lighting_invalid;
    }
    if (const auto* t = std::get_if<LightTemperature>(&l.colour)) {
      if (!within(t->kelvin, 1667, 25000) || !within(t->tint, -100, 100))
        return keys::lighting_invalid;
    } else if (const auto* c = std::get_if<LightRgb>(&l.colour)) {
      for (float v : c->rgb) {
        if (!within(v, 0, 1)) return keys::lighting_invalid;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> validate_mono_mix(const MonoMixParams& p) {
  if (p.schema_version != 1) return keys::mono_mix_newer;
  for (float v : p.bw_mix) {
    if (!within(v, -100, 100)) return keys::mono_mix_invalid;
  }
  for (const MixRow& row : p.matrix) {
    if (!within(row[0], -2, 2) || !within(row[1], -2, 2) || !within(row[2], -2, 2) ||
        !within(row[3], -1, 1)) {
      return keys::mono_mix_invalid;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> validate_lens_blur_settings(const LensBlurParams& p) {
  if (p.schema_version != 1) return keys::lens_blur_newer;
  if (!within(p.amount, 0, 1) || !within(p.highlight_boost, 0, 1) || !within(p.grain_match, 0, 1)) {
    return keys::lens_blur_invalid;
  }
  if (const auto* band = std::get_if<FocusBand>(&p.focus)) {
    if (!within(band->center[0], -0.25f, 1.25f) || !within(band->center[1], -0.25f, 1.25f) ||
        !within(band->sharp_width, 0, 1) || !within(band->transition, 0, 1) ||
        !within_below(band->angle_degrees, -90, 90) ||
        (band->angle_degrees == 0 && std::signbit(band->angle_degrees))) {
      return keys::lens_blur_invalid;
    }
  }
  if (const auto* bladed = std::get_if<ApertureBladed>(&p.aperture)) {
    if (bladed->blades < 3 || bladed->blades > 8 ||
        !within_below(bladed->rotation_degrees, 0, 360) || std::signbit(bladed->rotation_degrees)) {
      return keys::lens_blur_invalid;
    }
  }
  return std::nullopt;
}

bool is_neutral(const ColourGradingParams& p) {
  const GradingWheel zero{};
  return p.schema_version == 1 && p.shadows == zero && p.midtones == zero && p.highlights == zero &&
         p.blending == 50 && p.balance == 0;
}

bool is_neutral(const LightingParams& p) {
  return p.schema_version == 1 && p.enabled && p.lights.empty() && p.ambient_ev == 0 &&
         p.relief == 0.5f && p.smoothness == 0.5f && p.protect_highlights == 1;
}

bool is_neutral(const MonoMixParams& p) { return p == MonoMixParams{}; }

bool is_neutral(const LensBlurParams& p) { return p == LensBlurParams{}; }

bool RenderContractParams::is_identity() const {
  if (!float_source) return *this == RenderContractParams{};
  RenderContractParams plain = *this;
  plain.float_source = false;
  return plain == RenderContractParams{};
}

}  // namespace orvo::engine::render_contract
