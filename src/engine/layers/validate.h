#pragma once
// The checks a layered document passes before it is composited. Once
// validate_layer_stack has passed, no layer carries lens blur or lighting
// (document-only effects), canvas and layer sizes are usable, ids are unique,
// opacities, masks, below-scope layers, display effects, distortions and
// each layer's record are valid; once validate_layer_mask_rasters has passed,
// every raster or local source a mask names resolves in the registry (or,
// without a registry, none is named). All three only read.

#include <expected>

#include "engine/error/engine_error.h"
#include "engine/layers/layered/mask_registry.h"
#include "engine/layers/layered/raster_store.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

std::expected<void, EngineError> validate_layer_stack(const LayerStack& stack);
// The develop distortion (0, or finite within -100..100) first, then the
// record's own validation.
std::expected<void, EngineError> validate_params_with_distortion(
    const render_contract::RenderContractParams& p);
std::expected<void, EngineError> validate_layer_mask_rasters(
    const LayerStack& stack, const render_contract::RenderContractParams& document,
    const LocalMaskRegistry* registry);

}  // namespace orvo::engine::layers
