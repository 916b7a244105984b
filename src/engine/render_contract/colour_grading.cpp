#include "engine/render_contract/colour_grading.h"

#include <cmath>

#include "core/numeric.h"

namespace orvo::engine::render_contract {

Rgb grading_hue_tint(float hue_degrees) {
  const double h = hue_degrees / 60.0;
  const double fl = std::floor(h);
  const int sector = core::saturating_cast<int>(fl);
  const double f = h - fl;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = 1;
      g = f;
      b = 0;
      break;
    case 1:
      r = 1 - f;
      g = 1;
      b = 0;
      break;
    case 2:
      r = 0;
      g = 1;
      b = f;
      break;
    case 3:
      r = 0;
      g = 1 - f;
      b = 1;
      break;
    case 4:
      r = f;
      g = 0;
      b = 1;
      break;
    default:
      r = 1;
      g = 0;
      b = 1 - f;
      break;
  }
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {static_cast<float>(r - y), static_cast<float>(g - y), static_cast<float>(b - y)};
}

std::expected<PreparedColourGrading, std::string_view> prepare_colour_grading(
    const ColourGradingParams& p) {
  if (auto key = validate_colour_grading(p)) return std::unexpected(*key);
  PreparedColourGrading out;
  const GradingWheel* wheels[3] = {&p.shadows, &p.midtones, &p.highlights};
  for (std::size_t i = 0; i < 3; ++i) {
    out.chromas[i] = wheels[i]->chroma;
    if (wheels[i]->chroma != 0.0f) {
      out.tints[i] = grading_hue_tint(wheels[i]->hue_degrees);
      out.active = true;
    }
  }
  out.blend = p.blending / 100.0f;
  out.balance_point = p.balance / 100.0f * 0.25f + 0.5f;
  return out;
}

Rgb apply_colour_grading(const Rgb& rgb, float alpha, const PreparedColourGrading& g) {
  if (!g.active) return rgb;
  if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2]) ||
      !std::isfinite(alpha) || !(alpha > 0.0f) || alpha > 1.0f) {
    return rgb;
  }
  const Rgb p{unit(rgb[0]), unit(rgb[1]), unit(rgb[2])};
  const float l = unit((0.7152f * p[1] + 0.2126f * p[0]) + 0.0722f * p[2]);
  const float v = (1.0f - l) * (4.0f * l);
  if (v == 0.0f) return rgb;

  const float beta = g.balance_point;
  float s = l <= beta ? (0.5f * l) / beta : 0.5f + (0.5f * (l - beta)) / (1.0f - beta);
  s = unit(s);

  const float lambda = g.blend;
  const float s_lo = std::fmax(1.0f - 2.0f * s, 0.0f);
  const float s_hi = std::fmax(2.0f * s - 1.0f, 0.0f);
  const float one_minus = 1.0f - s;
  const float w_sh = s_lo + lambda * (one_minus * one_minus - s_lo);
  const float w_hi = s_hi + lambda * (s * s - s_hi);
  const float w_mid = (1.0f - w_sh) - w_hi;

  const float k_sh = w_sh * g.chromas[0];
  const float k_mid = w_mid * g.chromas[1];
  const float k_hi = w_hi * g.chromas[2];
  const float scale = 0.1f * v;
  Rgb delta{};
  bool any = false;
  for (std::size_t c = 0; c < 3; ++c) {
    delta[c] = scale * ((k_sh * g.tints[0][c] + k_mid * g.tints[1][c]) + k_hi * g.tints[2][c]);
    any = any || delta[c] != 0.0f;
  }
  if (!any) return rgb;

  float step = 1.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    if (delta[c] > 0.0f) {
      step = std::fmin(step, (1.0f - p[c]) / delta[c]);
    } else if (delta[c] < 0.0f) {
      step = std::fmin(step, p[c] / -delta[c]);
    }
  }
  step = unit(step);
  if (step == 0.0f) return rgb;
  return {rgb[0] + step * delta[0], rgb[1] + step * delta[1], rgb[2] + step * delta[2]};
}

bool json_mentions_colour_grading(const core::json::Value& value) {
  return mentions_member(value, "colourGrading") || mentions_member(value, "colour_grading");
}

}  // namespace orvo::engine::render_contract
