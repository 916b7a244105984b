#pragma once
// The checks of other subsystems that document validation and level stacks
// call on one layer. Each passes until its subsystem provides the real check:
// PSD curves layers (only the plain case is allowed), below-scope adjustment
// layers and retained display effects (drop shadow and outline).

#include <expected>

#include "engine/error/engine_error.h"
#include "engine/layers/layer_record.h"

namespace orvo::engine::layers {

inline std::expected<void, EngineError> check_psd_curves_layer(const Layer&) { return {}; }
inline std::expected<void, EngineError> check_below_scope_layer(const Layer&) { return {}; }
inline std::expected<void, EngineError> check_raster_effects(const RasterDisplayEffects&) {
  return {};
}

}  // namespace orvo::engine::layers
