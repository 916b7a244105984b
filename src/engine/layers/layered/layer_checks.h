#pragma once
// The checks of other subsystems that document validation and level stacks
// call on one layer: a layer carrying PSD curves must be in the one supported
// case, a below-scope layer must be admitted by the below-scope rules
// (both in below_scope.cpp), and retained display effects (drop shadow and
// outline) pass until their renderer brings its own check.

#include <expected>

#include "engine/error/engine_error.h"
#include "engine/layers/layer_record.h"

namespace orvo::engine::layers {

std::expected<void, EngineError> check_psd_curves_layer(const Layer& layer);
std::expected<void, EngineError> check_below_scope_layer(const Layer& layer);
inline std::expected<void, EngineError> check_raster_effects(const RasterDisplayEffects&) {
  return {};
}

}  // namespace orvo::engine::layers
