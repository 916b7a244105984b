#pragma once
// The finished pixels of one canvas window of a layered document on the CPU:
// every layer of the stack composited (below-scope layers included), then the
// document tone developed over the composite. Everything is validated before
// any pixel work. A neutral document tone returns the composite itself;
// otherwise the composite of the window grown by the develop halo (or of the
// lens-distortion source window) is developed in straight alpha and
// premultiplied again. The result is always 4 x width x height premultiplied
// floats.

#include <expected>
#include <vector>

#include "engine/layers/below_scope.h"
#include "engine/layers/layered/mask_registry.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

std::expected<std::vector<float>, EngineError> composite_layers_window_unbudgeted(
    const LayerStack& stack, const render_contract::RenderContractParams& tone,
    const LayerWindowReader& reader, TileRect window, const LocalMaskRegistry* registry,
    const LayerRenderContract& contract = LayerRenderContract::cpu());

// The same after the working-set admission of the window's display effects.
// Until drop shadows and outlines are rendered no stack reserves anything,
// so the admission passes at once.
std::expected<std::vector<float>, EngineError> composite_layers_window(
    const LayerStack& stack, const render_contract::RenderContractParams& tone,
    const LayerWindowReader& reader, TileRect window, const LocalMaskRegistry* registry,
    const LayerRenderContract& contract = LayerRenderContract::cpu());

}  // namespace orvo::engine::layers
