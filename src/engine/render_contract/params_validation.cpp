#include "engine/render_contract/params_validation.h"

#include <cmath>
#include <string>
#include <tuple>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "core/debug_text.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::render_contract {
namespace {

// The bounds are finite, so NaN and the infinities fail the comparisons.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// The index of the first value outside [lo, hi], or the size. Whole blocks
// are tested without branches first, so long tables (a 64^3 LUT holds
// 786,432 entries) are scanned at vector speed.
std::size_t first_outside(const std::vector<float>& values, float lo, float hi) {
  constexpr std::size_t kBlock = 256;
  std::size_t start = 0;
  for (; start + kBlock <= values.size(); start += kBlock) {
    unsigned ok = 1;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float v = values[start + i];
      ok &= static_cast<unsigned>(v >= lo) & static_cast<unsigned>(v <= hi);
    }
    if (!ok) break;
  }
  for (std::size_t i = start; i < values.size(); ++i) {
    if (!within(values[i], lo, hi)) return i;
  }
  return values.size();
}

EngineError refuse(std::string text) { return EngineError::invalid_parameter(std::move(text)); }

std::string got(std::string_view prefix, float v) {
  std::string s(prefix);
  s += ", got ";
  core::append_debug_float(s, v);
  return s;
}

}  // namespace

std::optional<std::string_view> validate_basic(const BasicFilterParams& b) {
  if (!within(b.brightness, -1, 1) || !within(b.contrast, -1, 1) || !within(b.saturation, -1, 1)) {
    return "basic brightness, contrast and saturation must be finite within -1..1";
  }
  if (!within(b.blur, 0, 1)) return "basic blur must be finite within 0..1";
  return std::nullopt;
}

std::optional<std::string_view> validate_raw_white_balance(const RawWhiteBalance& w) {
  if (!within(w.kelvin, 1667, 25000) || !within(w.as_shot_kelvin, 1667, 25000)) {
    return "RAW white balance Kelvin must be finite within 1667..25000";
  }
  if (!within(w.tint, -100, 100)) return "RAW white balance tint offset must be finite within -100..100";
  if (!within(w.as_shot_tint, -500, 500)) return "RAW as-shot tint estimate must be finite within -500..500";
  return std::nullopt;
}

namespace {

EngineError mask_metadata() { return EngineError::invalid_parameter("invalid local adjustment mask metadata"); }

bool coordinate_ok(const Point& p) { return within(p[0], -0.25f, 1.25f) && within(p[1], -0.25f, 1.25f); }

// Composite shapes: the limits of the composite itself; the components are
// checked with the mask set.
std::expected<void, EngineError> check_composite(const LocalMask& mask, const CompositeShape& c) {
  if (c.version != 1) return std::unexpected(EngineError::unsupported_operation("local_mask.newer_format"));
  const auto invalid = [] { return EngineError::invalid_parameter("local_mask.invalid_values"); };
  if (mask.feather != 0.0f || mask.raster_feather_px != 0 || mask.ai_provenance || c.feather_px > 128) {
    return std::unexpected(invalid());
  }
  if (c.components.empty() || c.components.size() > 8) {
    return std::unexpected(EngineError::invalid_parameter("local_mask.component_limit"));
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> validate_local_masks(std::span<const LocalMask> masks) {
  if (masks.size() > 4) return std::unexpected(mask_metadata());
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const LocalMask& m = masks[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (masks[j].id == m.id) return std::unexpected(mask_metadata());
    }
    const bool local_source = std::holds_alternative<LocalSourceShape<MaskFamily>>(m.shape);
    if (const auto& v1 = m.local_adjust_v1) {
      const bool shape_ok = std::holds_alternative<RadialShape<MaskFamily>>(m.shape) ||
                            std::holds_alternative<GraduatedShape<MaskFamily>>(m.shape) || local_source;
      if (v1->version != 1 || !within(v1->amount, 0, 100) || !within(v1->highlights, -100, 100) ||
          !within(v1->shadows, -100, 100) || !within(v1->clarity, -100, 100) || !within(v1->texture, -100, 100) ||
          !shape_ok || m.raster_feather_px != 0) {
        return std::unexpected(mask_metadata());
      }
    } else if (local_source) {
      return std::unexpected(mask_metadata());
    }
    if (!within(m.feather, 0, 1)) return std::unexpected(mask_metadata());
    const auto& a = m.adjustments;
    if (!within(a.exposure, -3, 3) || !within(a.temperature, -100, 100) || !within(a.tint, -100, 100) ||
        !within(a.contrast, -1, 1) || !within(a.saturation, -1, 1)) {
      return std::unexpected(mask_metadata());
    }
    if (const auto* linear = std::get_if<LinearShape<MaskFamily>>(&m.shape)) {
      if (!coordinate_ok(linear->start) || !coordinate_ok(linear->end)) return std::unexpected(mask_metadata());
    } else if (const auto* radial = std::get_if<RadialShape<MaskFamily>>(&m.shape)) {
      if (!coordinate_ok(radial->center) || !within(radial->radius[0], 0, 1) || !within(radial->radius[1], 0, 1)) {
        return std::unexpected(mask_metadata());
      }
    } else if (const auto* raster = std::get_if<RasterShape<MaskFamily>>(&m.shape)) {
      if (raster->raster.source_asset_id == 0) {
        return std::unexpected(EngineError::invalid_parameter("local mask raster source id must be positive"));
      }
      if (!limits::checked_image_byte_len(raster->raster.width, raster->raster.height, 1)) {
        return std::unexpected(mask_metadata());
      }
    }
  }
  for (const LocalMask& m : masks) {
    if (const auto* composite = std::get_if<CompositeShape>(&m.shape)) {
      if (auto r = check_composite(m, *composite); !r) return r;
    }
  }
  return {};
}

std::expected<void, EngineError> validate_lens_blur(const RenderContractParams& p) {
  if (!p.lens_blur) return {};
  if (auto text = validate_lens_blur_settings(*p.lens_blur)) return std::unexpected(refuse(std::string(*text)));
  if (const auto* focus = std::get_if<FocusLocalMask>(&p.lens_blur->focus)) {
    bool found = false;
    for (const auto& mask : p.local_masks) found = found || mask.id == focus->mask_id;
    if (!found) return std::unexpected(refuse("lensBlur.focusMissing"));
  }
  return {};
}

std::expected<void, EngineError> RenderContractParams::validate() const {
  const RenderContractParams& p = *this;
  if (p.extreme_tone_guard > 1) return std::unexpected(refuse("unsupported extreme tone guard"));
  if (p.colour_mixer_v2 > 1) return std::unexpected(refuse("unsupported colour mixer version"));
  if (p.lighting) {
    if (auto t = validate_lighting(*p.lighting)) return std::unexpected(refuse(std::string(*t)));
  }
  if (p.mono_mix) {
    if (auto t = validate_mono_mix(*p.mono_mix)) return std::unexpected(refuse(std::string(*t)));
  }
  if (p.colour_grading) {
    if (auto t = validate_colour_grading(*p.colour_grading)) return std::unexpected(refuse(std::string(*t)));
  }
  for (float v : {p.develop.dehaze, p.develop.clarity, p.develop.texture}) {
    if (!within(v, -100, 100)) return std::unexpected(refuse("hazeDetail.invalidValue"));
  }
  if (auto r = validate_lens_blur(p); !r) return r;
  if (auto r = check_curve_points(); !r) return r;
  if (p.raw_white_balance) {
    if (auto t = validate_raw_white_balance(*p.raw_white_balance)) return std::unexpected(refuse(std::string(*t)));
  }
  if (!within(p.temperature, -100, 100)) {
    return std::unexpected(refuse(got("temperature must be finite within -100..100", p.temperature)));
  }
  if (!within(p.tint, -100, 100)) return std::unexpected(refuse(got("tint must be finite within -100..100", p.tint)));
  if (!within(p.exposure_ev, -20, 20)) {
    return std::unexpected(refuse(got("exposure must be finite within -20..20 EV", p.exposure_ev)));
  }
  const std::pair<const char*, float> levels[] = {{"in_black", p.levels.in_black},
                                                  {"in_white", p.levels.in_white},
                                                  {"out_black", p.levels.out_black},
                                                  {"out_white", p.levels.out_white}};
  for (const auto& [name, v] : levels) {
    if (!within(v, 0, 255)) {
      return std::unexpected(refuse(got(fmt::format("levels {} must be finite within 0..255", name), v)));
    }
  }
  if (!within(p.levels.in_gamma, 0.1f, 3.0f)) {
    return std::unexpected(refuse(got("levels in_gamma must be finite within 0.1..3.0", p.levels.in_gamma)));
  }
  if (!p.curves.empty() && p.curves.size() != 768) {
    return std::unexpected(refuse(fmt::format("curves must be empty or 768 samples, got {}", p.curves.size())));
  }
  if (const std::size_t i = first_outside(p.curves, 0, 1); i < p.curves.size()) {
    return std::unexpected(refuse(got(fmt::format("curves sample {} must be finite within 0..1", i), p.curves[i])));
  }
  for (std::size_t c = 0; c < p.hsl.size(); ++c) {
    const auto& h = p.hsl[c];
    if (!within(h.hue_shift, -180, 180)) {
      return std::unexpected(
          refuse(got(fmt::format("hsl channel {} hue_shift must be finite within -180..180", c), h.hue_shift)));
    }
    if (!within(h.saturation_shift, -100, 100)) {
      return std::unexpected(refuse(
          got(fmt::format("hsl channel {} saturation_shift must be finite within -100..100", c), h.saturation_shift)));
    }
    if (!within(h.luminance_shift, -100, 100)) {
      return std::unexpected(refuse(
          got(fmt::format("hsl channel {} luminance_shift must be finite within -100..100", c), h.luminance_shift)));
    }
  }
  const auto& sh = p.shadow_highlight;
  const std::tuple<const char*, float, float, float> sh_fields[] = {
      {"shadow_amount", sh.shadow_amount, -100, 100},
      {"highlight_amount", sh.highlight_amount, -100, 100},
      {"shadow_width", sh.shadow_width, 0, 100},
      {"highlight_width", sh.highlight_width, 0, 100}};
  for (const auto& [name, v, lo, hi] : sh_fields) {
    if (!within(v, lo, hi)) {
      return std::unexpected(refuse(got(
          fmt::format("shadow_highlight {} must be finite within {}..{}", name, lo == 0 ? "0" : "-100", "100"), v)));
    }
  }
  if (p.lut_size > 64) return std::unexpected(refuse(fmt::format("lut_size must be 0 or 2..=64, got {}", p.lut_size)));
  if (p.lut_size >= 2) {
    const std::uint32_t expected = 3u * p.lut_size * p.lut_size * p.lut_size;
    if (p.lut.size() != expected) {
      return std::unexpected(refuse(
          fmt::format("lut needs {} entries for size {}, got {}", expected, p.lut_size, p.lut.size())));
    }
    if (const std::size_t i = first_outside(p.lut, -1, 2); i < p.lut.size()) {
      return std::unexpected(refuse(got(fmt::format("lut entry {} must be finite near 0..1", i), p.lut[i])));
    }
  } else if (!p.lut.empty()) {
    return std::unexpected(refuse("lut data requires lut_size >= 2"));
  }
  if (!within(p.lut_strength, 0, 1)) {
    return std::unexpected(refuse(got("lut_strength must be finite within 0..1", p.lut_strength)));
  }
  const auto& d = p.develop;
  const std::tuple<const char*, float, int> develop_fields[] = {
      {"sharpen", d.sharpen, 0},   {"noise_reduction", d.noise_reduction, 0},
      {"chromatic_aberration", d.chromatic_aberration, 0}, {"grain", d.grain, 0},
      {"vignette", d.vignette, -100}, {"distortion", d.distortion, -100}};
  for (const auto& [name, v, lo] : develop_fields) {
    if (!within(v, static_cast<float>(lo), 100)) {
      return std::unexpected(
          refuse(got(fmt::format("develop {} must be finite within {}..100", name, lo), v)));
    }
  }
  if (auto t = validate_basic(p.basic)) return std::unexpected(refuse(std::string(*t)));
  return validate_local_masks(p.local_masks);
}

}  // namespace orvo::engine::render_contract
