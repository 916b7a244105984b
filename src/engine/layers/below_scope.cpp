#include "engine/layers/below_scope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/layers/layered/layer_checks.h"
#include "engine/render_contract/mono_mix.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// A change unless equal; a NaN compares unequal and so counts as a change.
bool differs(float v, float neutral) { return !(v == neutral); }

bool tone_changes_pixels(const RenderContractParams& t) {
  if (t.raw_white_balance &&
      (differs(t.raw_white_balance->tint, 0) ||
       differs(t.raw_white_balance->kelvin, t.raw_white_balance->as_shot_kelvin))) {
    return true;
  }
  const auto& lv = t.levels;
  if (differs(t.temperature, 0) || differs(t.tint, 0) || differs(t.exposure_ev, 0) ||
      differs(lv.in_black, 0) || differs(lv.in_gamma, 1) || differs(lv.in_white, 255) ||
      differs(lv.out_black, 0) || differs(lv.out_white, 255)) {
    return true;
  }
  if (t.curves.size() == 768) {
    for (std::size_t k = 0; k < 768; ++k) {
      if (differs(t.curves[k], static_cast<float>(k % 256) / 255.0f)) return true;
    }
  }
  for (const auto& ch : t.hsl) {
    if (differs(ch.hue_shift, 0) || differs(ch.saturation_shift, 0) ||
        differs(ch.luminance_shift, 0))
      return true;
  }
  const auto& sh = t.shadow_highlight;
  if (differs(sh.shadow_amount, 0) || differs(sh.shadow_width, 50) ||
      differs(sh.highlight_amount, 0) || differs(sh.highlight_width, 50)) {
    return true;
  }
  if (render_contract::lut_active(t.lut, t.lut_size, t.lut_strength)) return true;
  if (t.colour_grading && (differs(t.colour_grading->shadows.chroma, 0) ||
                           differs(t.colour_grading->midtones.chroma, 0) ||
                           differs(t.colour_grading->highlights.chroma, 0))) {
    return true;
  }
  if (t.mono_mix && render_contract::is_active(*t.mono_mix)) return true;
  const auto& d = t.develop;
  for (const float v : {d.sharpen, d.noise_reduction, d.vignette, d.grain, d.chromatic_aberration,
                        d.distortion, d.dehaze, d.clarity, d.texture}) {
    if (differs(v, 0)) return true;
  }
  const auto& b = t.basic;
  return differs(b.brightness, 0) || differs(b.contrast, 0) || differs(b.saturation, 0) ||
         differs(b.blur, 0) || b.grayscale || b.sepia || b.invert;
}

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > kMaxU32 ? static_cast<std::uint32_t>(kMaxU32) : static_cast<std::uint32_t>(s);
}

std::expected<std::vector<float>, EngineError> zeroed(TileRect w) {
  if (std::uint64_t{w.width} * w.height > (std::uint64_t{1} << 59)) {
    return std::unexpected(EngineError::invalid_parameter("tile size overflow"));
  }
  return std::vector<float>(std::size_t{w.width} * w.height * 4, 0.0f);
}

bool same(TileRect a, TileRect b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

EngineError below_scope_width_overflow_error() {
  return EngineError::invalid_parameter("below scope width overflow");
}
EngineError below_scope_height_overflow_error() {
  return EngineError::invalid_parameter("below scope height overflow");
}
EngineError below_scope_window_overflow_error() {
  return EngineError::invalid_parameter("below scope window overflow");
}
EngineError tile_y_overflow_error() { return EngineError::invalid_parameter("tile y overflow"); }

std::expected<std::uint64_t, EngineError> rgba_f32_tile_bytes(std::uint32_t width,
                                                              std::uint32_t height) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * 16;
  if (bytes == 0 || bytes > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(EngineError::invalid_parameter("tile size overflow"));
  }
  return static_cast<std::uint64_t>(bytes);
}

bool below_scope_adjusts(const Layer& layer) {
  if (layer.tone_scope != ToneScope::below || !layer.visible || !(layer.opacity > 0.0f))
    return false;
  return tone_changes_pixels(layer.tone);
}

std::expected<void, EngineError> validate_below_scope_layer(const Layer& layer) {
  const auto& t = layer.tone;
  if (t.lens_blur && !(*t.lens_blur == render_contract::LensBlurParams{})) {
    return std::unexpected(EngineError::unsupported_operation("lensBlur.chooseDocument"));
  }
  if (t.lighting && !(*t.lighting == render_contract::LightingParams{})) {
    return std::unexpected(EngineError::unsupported_operation("lighting.documentOnly"));
  }
  if (!(t.develop.distortion == 0.0f)) {
    return std::unexpected(
        EngineError::unsupported_operation("below scope does not support layer distortion"));
  }
  return t.validate();
}

std::expected<void, EngineError> check_psd_curves_case(const PsdCurvesWire& curves,
                                                       const Layer& l) {
  const bool plain = l.source_asset_id == 0 && l.size == std::array<std::uint32_t, 2>{0, 0} &&
                     l.offset == std::array<std::int32_t, 2>{0, 0} && !l.mask && !l.text &&
                     l.blend == BlendMode::Normal && l.tone_scope == ToneScope::layer &&
                     l.transform == limits::LayerTransform{} && !l.display_effects.shadow &&
                     !l.display_effects.outline && l.tone.is_identity();
  const bool state_ok = curves.disposition != records::PsdCurvesDispositionWire::preserved_hidden ||
                        (!l.visible && l.opacity == 1.0f);
  if (!plain || !state_ok) {
    return std::unexpected(EngineError::unsupported_operation("files.psd.curves_case_unsupported"));
  }
  return {};
}

std::expected<std::vector<BelowScopeWindow>, EngineError> plan_below_scope_windows(
    std::span<const Layer> layers, TileRect& window, std::uint32_t canvas_width,
    std::uint32_t canvas_height, const LayerRenderContract& contract) {
  std::vector<BelowScopeWindow> chain;
  TileRect w = window;
  for (std::size_t i = layers.size(); i-- > 0;) {
    const Layer& l = layers[i];
    if (l.tone_scope != ToneScope::below) continue;
    if (auto r = validate_below_scope_layer(l); !r) return std::unexpected(r.error());
    if (!below_scope_adjusts(l)) continue;
    const auto halo = contract.develop_source_halo(l.tone, canvas_width, canvas_height,
                                                   canvas_width, canvas_height);
    if (!halo) return std::unexpected(EngineError::unsupported_operation(halo.error()));
    const std::uint32_t h = *halo;
    if (std::uint64_t{w.x} + w.width > kMaxU32 || std::uint64_t{w.y} + w.height > kMaxU32) {
      return std::unexpected(below_scope_window_overflow_error());
    }
    const std::uint32_t right = w.x + w.width, bottom = w.y + w.height;
    const std::uint32_t x = w.x > h ? w.x - h : 0;
    const std::uint32_t y = w.y > h ? w.y - h : 0;
    const std::uint32_t right2 = std::min(canvas_width, sat_add(right, h));
    const std::uint32_t bottom2 = std::min(canvas_height, sat_add(bottom, h));
    const TileRect source{x, y, right2 - x, bottom2 - y};
    chain.push_back(BelowScopeWindow{source, w, i, h});
    w = source;
  }
  std::reverse(chain.begin(), chain.end());
  window = w;
  return chain;
}

std::expected<BelowScopePlan, EngineError> build_below_scope_plan(
    const LayerStack& stack, TileRect& window, const LayerRenderContract& contract) {
  auto chain = plan_below_scope_windows(stack.layers, window, stack.width, stack.height, contract);
  if (!chain) return std::unexpected(chain.error());
  BelowScopePlan plan;
  plan.reserve(chain->size());
  for (const auto& entry : *chain) {
    const Layer& l = stack.layers[entry.layer_index];
    RenderContractParams params = l.tone;
    params.local_masks.clear();
    plan.push_back(BelowScopeStep{std::move(params), entry.layer_index, entry.source_window,
                                  entry.output_window, entry.halo, l.opacity});
  }
  return plan;
}

std::expected<std::vector<float>, EngineError> render_below_scope_plan(
    const LayerStack& stack, const LayerWindowReader& reader, TileRect window,
    const BelowScopePlan& plan, const LayerRenderContract& contract) {
  const std::span<const Layer> layers(stack.layers);
  auto run = [&](std::vector<float>& acc, std::size_t from, std::size_t to,
                 TileRect w) -> std::expected<void, EngineError> {
    to = std::min(to, layers.size());
    if (from >= to) return {};
    return composite_layer_tile(acc, layers.subspan(from, to - from), reader, w, contract);
  };
  if (plan.empty()) {
    auto acc = zeroed(window);
    if (!acc) return acc;
    if (auto r = run(*acc, 0, layers.size(), window); !r) return std::unexpected(r.error());
    return acc;
  }
  TileRect current = plan.front().source_window;
  auto acc = zeroed(current);
  if (!acc) return acc;
  if (auto r = run(*acc, 0, static_cast<std::size_t>(plan.front().layer_index), current); !r) {
    return std::unexpected(r.error());
  }
  for (std::size_t s = 0; s < plan.size(); ++s) {
    const BelowScopeStep& step = plan[s];
    if (!same(step.source_window, current)) {
      return std::unexpected(
          EngineError::invalid_parameter("below scope plan windows do not chain"));
    }
    const TileRect o = step.output_window;
    const std::uint32_t h = step.halo;
    const std::uint64_t pw = std::uint64_t{o.width} + 2 * std::uint64_t{h};
    const std::uint64_t ph = std::uint64_t{o.height} + 2 * std::uint64_t{h};
    if (pw > kMaxU32) return std::unexpected(below_scope_width_overflow_error());
    if (ph > kMaxU32) return std::unexpected(below_scope_height_overflow_error());
    if (pw * ph > (std::uint64_t{1} << 59))
      return std::unexpected(EngineError::invalid_parameter("tile size overflow"));
    std::vector<float> input;
    input.reserve(static_cast<std::size_t>(pw * ph * 4));
    const std::int64_t last_x = std::int64_t{stack.width} - 1,
                       last_y = std::int64_t{stack.height} - 1;
    for (std::uint64_t r = 0; r < ph; ++r) {
      const std::int64_t cy =
          std::clamp<std::int64_t>(std::int64_t{o.y} - h + static_cast<std::int64_t>(r), 0, last_y);
      for (std::uint64_t c = 0; c < pw; ++c) {
        const std::int64_t cx = std::clamp<std::int64_t>(
            std::int64_t{o.x} - h + static_cast<std::int64_t>(c), 0, last_x);
        const std::int64_t ry = cy - current.y, rx = cx - current.x;
        std::array<float, 4> px{0, 0, 0, 0};
        if (ry >= 0 && rx >= 0 && ry < current.height && rx < current.width) {
          const float* p =
              acc->data() +
              (static_cast<std::size_t>(ry) * current.width + static_cast<std::size_t>(rx)) * 4;
          px = {p[0], p[1], p[2], p[3]};
        }
        const float a = px[3];
        if (a > 0.0f) {
          px = {px[0] / a, px[1] / a, px[2] / a, a};
        } else {
          px = {0, 0, 0, a};
        }
        input.insert(input.end(), px.begin(), px.end());
      }
    }
    auto toned = contract.prepare_adjustment_layer_render(input, std::nullopt,
                                                          PixelWindow{o.x, o.y, o.width, o.height},
                                                          stack.width, stack.height, step.params);
    if (!toned) return std::unexpected(toned.error());
    input = {};
    for (std::size_t i = 0; i + 4 <= toned->size(); i += 4) {
      for (int c = 0; c < 3; ++c) (*toned)[i + c] = (*toned)[i + c] * (*toned)[i + 3];
    }
    auto mixed = zeroed(o);
    if (!mixed) return mixed;
    if (o.width > 0 && o.height > 0 && toned->size() >= mixed->size()) {
      const float keep = 1.0f - step.opacity;
      for (std::uint32_t r = 0; r < o.height; ++r) {
        for (std::uint32_t c = 0; c < o.width; ++c) {
          const std::size_t oi = (std::size_t{r} * o.width + c) * 4;
          const std::int64_t ry = std::int64_t{o.y} + r - current.y,
                             rx = std::int64_t{o.x} + c - current.x;
          const bool inside = ry >= 0 && rx >= 0 && ry < current.height && rx < current.width;
          const float* beneath = inside
                                     ? acc->data() + (static_cast<std::size_t>(ry) * current.width +
                                                      static_cast<std::size_t>(rx)) *
                                                         4
                                     : nullptr;
          for (int k = 0; k < 4; ++k) {
            const float b = beneath ? beneath[k] : 0.0f;
            (*mixed)[oi + k] = b * keep + (*toned)[oi + k] * step.opacity;
          }
        }
      }
    }
    const std::size_t next =
        s + 1 < plan.size() ? static_cast<std::size_t>(plan[s + 1].layer_index) : layers.size();
    if (auto r = run(*mixed, static_cast<std::size_t>(step.layer_index), next, o); !r)
      return std::unexpected(r.error());
    acc = std::move(mixed);
    current = o;
  }
  if (!same(current, window)) {
    return std::unexpected(
        EngineError::invalid_parameter("below scope plan does not end at the request"));
  }
  return acc;
}

std::expected<std::vector<float>, EngineError> render_below_scope_window(
    const LayerStack& stack, const LayerWindowReader& reader, TileRect window,
    const LayerRenderContract& contract) {
  // A window outside the canvas would make the chain read outside every
  // buffer it sizes; refuse it before planning.
  if (window.width == 0 || window.height == 0 ||
      std::uint64_t{window.x} + window.width > stack.width ||
      std::uint64_t{window.y} + window.height > stack.height) {
    return std::unexpected(EngineError::invalid_parameter("tile outside canvas"));
  }
  TileRect widest = window;
  const auto plan = build_below_scope_plan(stack, widest, contract);
  if (!plan) return std::unexpected(plan.error());
  return render_below_scope_plan(stack, reader, window, *plan, contract);
}

std::expected<void, EngineError> check_psd_curves_layer(const Layer& layer) {
  return layer.psd_curves ? check_psd_curves_case(*layer.psd_curves, layer)
                          : std::expected<void, EngineError>{};
}

std::expected<void, EngineError> check_below_scope_layer(const Layer& layer) {
  return validate_below_scope_layer(layer);
}

}  // namespace orvo::engine::layers
