#pragma once
// Which combinations of document geometry, document parameters and layer
// transforms the renderer supports. Every edit that produces a new geometry,
// new document parameters or a new layer stack passes check_geometry_conflicts
// before the session changes (gestures and their previews included); layer
// transforms also pass check_layer_transform_support per layer. Both read
// their inputs and change nothing.
//
// Once any layer is transformed, no layer may carry retained display effects
// or be Below-scope, and the document geometry must be the identity; a
// perspective refuses every layer transform, layer effect and lens
// distortion; a straighten refuses lens distortion.
//
// The checks read a layer through LayerConflictView: the facts of one layer
// record that decide its support (size, offset, transform, own parameters,
// text, retained display effects, tone scope, preserved PSD curves).

#include <cstdint>
#include <expected>
#include <span>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/layer_record.h"
#include "engine/limits/layer_transform.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::document {

struct LayerConflictView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  limits::LayerTransform transform;
  // The layer's own develop parameters; none reads as the neutral record.
  const render_contract::RenderContractParams* tone = nullptr;
  bool text_layer = false;
  bool retained_display_effects = false;  // a drop shadow or an outline is kept
  bool below_scope = false;               // its parameters apply to the composite below
  bool psd_curves_structure = false;      // PSD curves kept read-only from an opened file

  bool transformed() const { return !transform.is_identity(); }
};

// The facts of a layer record (any PSD curves taken over count as preserved).
LayerConflictView conflict_view(const layers::Layer& layer);

// One layer's own settings that a transform cannot be combined with; the
// first refusal as UnsupportedOperation.
std::expected<void, EngineError> check_layer_transform_support(const LayerConflictView& layer);
std::expected<void, EngineError> check_layer_transform_support(const layers::Layer& layer);

// The layers in stack order with the canvas size.
struct LayerStackView {
  std::span<const LayerConflictView> layers;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

// The one rule for committing or previewing a geometry, parameter set and
// layer stack together: InvalidParameter for transform limits, otherwise
// UnsupportedOperation with the first conflict's text.
std::expected<void, EngineError> check_geometry_conflicts(const geometry::DevelopGeometry& geometry,
                                                          const render_contract::RenderContractParams& params,
                                                          const LayerStackView& stack);
std::expected<void, EngineError> check_geometry_conflicts(const geometry::DevelopGeometry& geometry,
                                                          const render_contract::RenderContractParams& params,
                                                          std::span<const layers::Layer> layers,
                                                          std::uint32_t canvas_width, std::uint32_t canvas_height);

}  // namespace orvo::engine::document
