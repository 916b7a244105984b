#include "engine/render_contract/gpu_shared.h"

#include <algorithm>
#include <numeric>
#include <variant>

#include "engine/render_contract/colour_grading.h"
#include "engine/render_contract/curve_table.h"
#include "engine/render_contract/extreme_tone_guard.h"
#include "engine/render_contract/mono_mix.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {

namespace {

float flag(bool b) { return b ? 1.0f : 0.0f; }

void zero_fill_to(std::vector<float>& out, std::size_t n) {
  if (out.size() < n) out.resize(n, 0.0f);
}

bool any_hsl_shift(const HslChannel& c) {
  return c.hue_shift != 0.0f || c.saturation_shift != 0.0f || c.luminance_shift != 0.0f;
}

MaskSlotKind slot_kind(const LocalMask& m) {
  if (m.raster_feather_px != 0) return MaskSlotKind::final_coverage;
  switch (m.shape.index()) {
    case 0: return MaskSlotKind::linear;
    case 1: return MaskSlotKind::radial;
    case 2: return MaskSlotKind::raster;
    default: return MaskSlotKind::final_coverage;
  }
}

void pack_mask_slot(std::vector<float>& out, const LocalMask& m) {
  const MaskSlotKind kind = slot_kind(m);
  Point a{0, 0};
  Point b{0, 0};
  if (kind == MaskSlotKind::linear) {
    const auto& s = std::get<0>(m.shape);
    a = s.start;
    b = s.end;
  } else if (kind == MaskSlotKind::radial) {
    const auto& s = std::get<1>(m.shape);
    a = s.center;
    b = s.radius;
  }
  out.push_back(static_cast<float>(kind));
  out.push_back(flag(m.invert));
  out.push_back(m.feather);
  out.push_back(a[0]);
  out.push_back(a[1]);
  out.push_back(b[0]);
  out.push_back(b[1]);
  out.push_back(m.adjustments.exposure);
  out.push_back(m.adjustments.temperature);
  out.push_back(m.adjustments.tint);
  out.push_back(m.adjustments.contrast);
  out.push_back(m.adjustments.saturation);
}

}  // namespace

std::vector<float> pack_contract_uniforms(const RenderContractParams& p) {
  std::vector<float> out;
  out.reserve(settings_word::legacy_length);

  out.push_back(p.temperature);
  out.push_back(p.tint);
  out.push_back(p.exposure_ev);
  out.push_back(p.levels.in_black);
  out.push_back(p.levels.in_gamma);
  out.push_back(p.levels.in_white);
  out.push_back(p.levels.out_black);
  out.push_back(p.levels.out_white);
  out.push_back(flag(curve_table_active(p.curves)));
  out.push_back(p.shadow_highlight.shadow_amount);
  out.push_back(p.shadow_highlight.shadow_width);
  out.push_back(p.shadow_highlight.highlight_amount);
  out.push_back(p.shadow_highlight.highlight_width);
  out.push_back(static_cast<float>(p.lut_size));
  out.push_back(p.lut_strength);

  const bool any_shift = std::ranges::any_of(p.hsl, any_hsl_shift);
  const bool mixer_v2 = p.colour_mixer_v2 != 0 && any_shift;
  for (const HslChannel& c : p.hsl) out.push_back(mixer_v2 ? 2.0f : flag(any_hsl_shift(c)));
  for (const HslChannel& c : p.hsl) out.push_back(c.hue_shift);
  for (const HslChannel& c : p.hsl) out.push_back(c.saturation_shift);
  for (const HslChannel& c : p.hsl) out.push_back(c.luminance_shift);

  out.push_back(p.develop.sharpen);
  out.push_back(p.develop.noise_reduction);
  out.push_back(p.develop.vignette);
  out.push_back(p.develop.grain);
  out.push_back(p.develop.chromatic_aberration);
  out.push_back(p.develop.distortion);
  // Window geometry placeholders; the caller writes the tile's.
  for (float v : {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f}) out.push_back(v);

  out.push_back(p.basic.brightness);
  out.push_back(p.basic.contrast);
  out.push_back(p.basic.saturation);
  out.push_back(p.basic.blur);
  out.push_back(flag(p.basic.grayscale));
  out.push_back(flag(p.basic.sepia));
  out.push_back(flag(p.basic.invert));

  // The first four enabled masks, in list order, take the slots.
  std::array<const LocalMask*, max_mask_slots> slots{};
  std::size_t used = 0;
  for (const LocalMask& m : p.local_masks) {
    if (used == max_mask_slots) break;
    if (m.enabled) slots[used++] = &m;
  }
  out.push_back(static_cast<float>(used));
  for (std::size_t s = 0; s < used; ++s) pack_mask_slot(out, *slots[s]);
  zero_fill_to(out, settings_word::white_balance_gains);

  const Rgb gains = p.raw_white_balance ? raw_white_balance_gains(*p.raw_white_balance)
                                        : Rgb{1.0f, 1.0f, 1.0f};
  out.push_back(gains[0]);
  out.push_back(gains[1]);
  out.push_back(gains[2]);
  out.push_back(flag(p.float_source));

  if (p.colour_grading) {
    if (auto g = prepare_colour_grading(*p.colour_grading); g && g->active) {
      out.push_back(1.0f);
      out.push_back(g->blend);
      out.push_back(g->balance_point);
      for (float c : g->chromas) out.push_back(c);
      for (const Rgb& t : g->tints) out.insert(out.end(), t.begin(), t.end());
    }
  }

  if (p.mono_mix && is_active(*p.mono_mix)) {
    const MonoMixParams& m = *p.mono_mix;
    zero_fill_to(out, settings_word::mono_mix);
    out.push_back(flag(m.bw_enabled));
    out.insert(out.end(), m.bw_mix.begin(), m.bw_mix.end());
    out.push_back(flag(mixer_is_active(m)));
    out.push_back(flag(m.monochrome));
    out.push_back(flag(m.keep_brightness));
    for (const MixRow& row : m.matrix) out.insert(out.end(), row.begin(), row.end());
  }

  if (auto guard = extreme_tone_guard_for(p)) {
    zero_fill_to(out, settings_word::tone_guard);
    out.push_back(1.0f);
    for (const ToneShoulder& sh : guard->channels) {
      out.push_back(sh.plateau);
      out.push_back(sh.width);
      out.push_back(sh.knee);
      out.push_back(sh.clip);
    }
  }

  const bool any_v1 = std::ranges::any_of(
      p.local_masks, [](const LocalMask& m) { return m.local_adjust_v1.has_value(); });
  if (any_v1) {
    zero_fill_to(out, settings_word::local_tone);
    for (std::size_t s = 0; s < used; ++s) {
      if (const auto& v1 = slots[s]->local_adjust_v1) {
        out[settings_word::local_adjust + 2 * s] = 1.0f;
        out[settings_word::local_adjust + 2 * s + 1] = v1->amount / 100.0f;
      }
    }
    const bool any_tone = std::ranges::any_of(p.local_masks, [](const LocalMask& m) {
      return m.local_adjust_v1 &&
             (m.local_adjust_v1->highlights != 0.0f || m.local_adjust_v1->shadows != 0.0f);
    });
    if (any_tone) {
      zero_fill_to(out, settings_word::max_length);
      for (std::size_t s = 0; s < used; ++s) {
        if (const auto& v1 = slots[s]->local_adjust_v1) {
          out[settings_word::local_tone + 2 * s] = v1->highlights;
          out[settings_word::local_tone + 2 * s + 1] = v1->shadows;
        }
      }
    }
  }
  return out;
}

void write_tile_geometry(std::vector<float>& settings, const TileGeometry& g) {
  zero_fill_to(settings, settings_word::legacy_length);
  settings[settings_word::tile_width] = static_cast<float>(g.width);
  settings[settings_word::tile_height] = static_cast<float>(g.height);
  settings[settings_word::tile_x] = static_cast<float>(g.x);
  settings[settings_word::tile_y] = static_cast<float>(g.y);
  settings[settings_word::image_width] = static_cast<float>(std::max(g.image_width, 1u));
  settings[settings_word::image_height] = static_cast<float>(std::max(g.image_height, 1u));
  settings[settings_word::halo] = static_cast<float>(g.halo);
  settings[settings_word::dispatch_offset] = 0.0f;
}

std::uint32_t contract_dispatch_chunk(const gpu::Limits& limits) {
  const std::uint32_t alignment = std::max(limits.min_storage_buffer_offset_alignment, 16u);
  const std::uint32_t pixels = (alignment + 15) / 16;
  const std::uint64_t step = std::uint64_t{pixels} / std::gcd(pixels, 64u) * 64;
  const std::uint64_t m = limits.max_compute_workgroups_per_dimension;
  return static_cast<std::uint32_t>(m - m % step);
}

}  // namespace orvo::engine::render_contract
