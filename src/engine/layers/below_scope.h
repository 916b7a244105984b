#pragma once
// Below-scope adjustment layers: a layer whose tone scope is "below" applies
// its develop parameters to the composite of everything beneath it, and the
// toned copy is mixed back over that composite by the layer's opacity.
//
// The plan decides which layers take part and over which windows: a develop
// may read neighbouring pixels, so each step reads the composite beneath it
// over its output window grown by its halo (clipped to the canvas). Windows
// chain from the widest at the bottom-most step to the request at the top.
// The admission rules say whether a layer may carry the below scope at all,
// and whether a layer taken over with PSD curves is in the one supported
// case.

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/layers/composite.h"
#include "engine/layers/layer_record.h"
#include "engine/layers/layered/raster_store.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

using TileRect = WindowRect;

struct BelowScopeWindow {
  TileRect source_window;
  TileRect output_window;
  std::uint64_t layer_index = 0;
  std::uint32_t halo = 0;
};

struct BelowScopeStep {
  render_contract::RenderContractParams params;  // the layer's tone without local masks
  std::uint64_t layer_index = 0;
  TileRect source_window;
  TileRect output_window;
  std::uint32_t halo = 0;
  float opacity = 0;
};

using BelowScopePlan = std::vector<BelowScopeStep>;

// Whether the layer takes part in below-scope rendering: scope "below",
// visible, opacity above 0, and a tone that changes pixels.
bool below_scope_adjusts(const Layer& layer);
// Lens blur, lighting, layer distortion, then the record's own validation.
std::expected<void, EngineError> validate_below_scope_layer(const Layer& layer);
// The one supported case of a layer carrying PSD curves.
std::expected<void, EngineError> check_psd_curves_case(const PsdCurvesWire& curves,
                                                       const Layer& layer);

// The window chain, bottom-most step first; `window` is widened to the first
// step's source window.
std::expected<std::vector<BelowScopeWindow>, EngineError> plan_below_scope_windows(
    std::span<const Layer> layers, TileRect& window, std::uint32_t canvas_width,
    std::uint32_t canvas_height, const LayerRenderContract& contract = LayerRenderContract::cpu());
std::expected<BelowScopePlan, EngineError> build_below_scope_plan(
    const LayerStack& stack, TileRect& window,
    const LayerRenderContract& contract = LayerRenderContract::cpu());

EngineError below_scope_width_overflow_error();
EngineError below_scope_height_overflow_error();
EngineError below_scope_window_overflow_error();
EngineError tile_y_overflow_error();
// width x height x 16, or "tile size overflow" when 0 or beyond 64 bits.
std::expected<std::uint64_t, EngineError> rgba_f32_tile_bytes(std::uint32_t width,
                                                              std::uint32_t height);

// The composite of the whole stack over `window` (inside the canvas) with
// every below-scope step applied, premultiplied RGBA floats.
std::expected<std::vector<float>, EngineError> render_below_scope_window(
    const LayerStack& stack, const LayerWindowReader& reader, TileRect window,
    const LayerRenderContract& contract = LayerRenderContract::cpu());
// The same along a given plan (its chain is checked as it is followed).
std::expected<std::vector<float>, EngineError> render_below_scope_plan(
    const LayerStack& stack, const LayerWindowReader& reader, TileRect window,
    const BelowScopePlan& plan, const LayerRenderContract& contract = LayerRenderContract::cpu());

}  // namespace orvo::engine::layers
