#include "engine/document/geometry_conflicts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/render_contract/develop.h"
#include "engine/render_contract/params_validation.h"

namespace orvo::engine::document {
namespace {

EngineError unsupported(std::string_view text) { return EngineError::unsupported_operation(std::string(text)); }

bool has_lens_distortion(const render_contract::RenderContractParams& p) { return p.develop.distortion != 0.0f; }

}  // namespace

std::expected<void, EngineError> check_layer_transform_support(const LayerConflictView& layer) {
  if (layer.text_layer) return std::unexpected(unsupported("layer transform does not support text layers"));
  if (layer.retained_display_effects) {
    return std::unexpected(unsupported("layer transform with retained display effects is not supported"));
  }
  if (layer.below_scope) return std::unexpected(unsupported("layer transform with Below-scope layers is not supported"));
  static const render_contract::RenderContractParams kNeutral;
  const auto& tone = layer.tone ? *layer.tone : kNeutral;
  if (!tone.local_masks.empty()) {
    return std::unexpected(unsupported("layer transform with layer local masks is not supported"));
  }
  if (has_lens_distortion(tone)) return std::unexpected(unsupported("layer transform with lens distortion is not supported"));
  if (tone.develop.vignette != 0.0f || tone.develop.grain > 0.0f) {
    return std::unexpected(unsupported("layer transform with layer vignette/grain is not supported"));
  }
  if (auto halo = render_contract::develop_source_halo(tone, layer.width, layer.height, layer.width, layer.height);
      !halo) {
    return std::unexpected(unsupported(halo.error()));
  }
  return {};
}

std::expected<void, EngineError> check_geometry_conflicts(const geometry::DevelopGeometry& g,
                                                          const render_contract::RenderContractParams& params,
                                                          const LayerStackView& stack) {
  const bool perspective = g.perspective_in_force();
  const bool document_geometry = g.lens_in_force() || g.crop || g.rotation != 0 || g.straighten_millidegrees != 0 ||
                                 g.flip_h || g.flip_v || perspective;
  auto transformed = [](const LayerConflictView& l) { return l.transformed(); };
  const bool any_transformed = std::any_of(stack.layers.begin(), stack.layers.end(), transformed);
  if (!document_geometry && !any_transformed) return {};
  auto any = [&](auto pred) { return std::any_of(stack.layers.begin(), stack.layers.end(), pred); };
  if (any([](const LayerConflictView& l) { return l.psd_curves_structure; })) {
    return std::unexpected(unsupported("files.psd.curves_structure_read_only"));
  }
  const bool distortion =
      has_lens_distortion(params) || any([](const LayerConflictView& l) { return l.tone != nullptr && has_lens_distortion(*l.tone); });
  if (perspective) {
    if (distortion) return std::unexpected(unsupported("lens.perspective.withDistortion"));
    if (any_transformed) return std::unexpected(unsupported("lens.perspective.withLayerTransform"));
    if (any([](const LayerConflictView& l) { return l.retained_display_effects || l.below_scope; })) {
      return std::unexpected(unsupported("lens.perspective.withLayerEffects"));
    }
  }
  if (g.straighten_millidegrees != 0 && distortion) {
    return std::unexpected(unsupported("straighten with lens distortion is not supported"));
  }
  if (!any_transformed) return {};
  for (const auto& layer : stack.layers) {
    if (!transformed(layer)) continue;
    if (auto text = limits::layer_transform_limit_error(layer.transform)) {
      return std::unexpected(EngineError::invalid_parameter(std::string(*text)));
    }
    if (auto r = check_layer_transform_support(layer); !r) return r;
    if (auto r = limits::validate_layer_transform(layer.width, layer.height, layer.left, layer.top, layer.transform, 0, 0);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto halo = render_contract::develop_source_halo(params, stack.canvas_width, stack.canvas_height,
                                                       stack.canvas_width, stack.canvas_height);
      !halo) {
    return std::unexpected(unsupported(halo.error()));
  }
  if (document_geometry) return std::unexpected(unsupported("layer transform requires identity document geometry"));
  if (distortion) return std::unexpected(unsupported("layer transform with lens distortion is not supported"));
  if (any([](const LayerConflictView& l) { return l.retained_display_effects; })) {
    return std::unexpected(unsupported("layer transform with retained display effects is not supported"));
  }
  if (any([](const LayerConflictView& l) { return l.below_scope; })) {
    return std::unexpected(unsupported("layer transform with Below-scope layers is not supported"));
  }
  return {};
}

LayerConflictView conflict_view(const layers::Layer& layer) {
  LayerConflictView v;
  v.width = layer.size[0];
  v.height = layer.size[1];
  v.left = layer.offset[0];
  v.top = layer.offset[1];
  v.transform = layer.transform;
  v.tone = &layer.tone;
  v.text_layer = layer.text.has_value();
  v.retained_display_effects = !layer.display_effects.empty();
  v.below_scope = layer.tone_scope == records::ToneScope::below;
  v.psd_curves_structure = layer.psd_curves.has_value();
  return v;
}

std::expected<void, EngineError> check_layer_transform_support(const layers::Layer& layer) {
  return check_layer_transform_support(conflict_view(layer));
}

std::expected<void, EngineError> check_geometry_conflicts(const geometry::DevelopGeometry& geometry,
                                                          const render_contract::RenderContractParams& params,
                                                          std::span<const layers::Layer> layers,
                                                          std::uint32_t canvas_width, std::uint32_t canvas_height) {
  std::vector<LayerConflictView> views;
  views.reserve(layers.size());
  for (const auto& layer : layers) views.push_back(conflict_view(layer));
  return check_geometry_conflicts(geometry, params, LayerStackView{views, canvas_width, canvas_height});
}

}  // namespace orvo::engine::document
