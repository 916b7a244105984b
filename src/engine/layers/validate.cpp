#include "engine/layers/validate.h"

#include <cmath>
#include <unordered_set>
#include <variant>

#include "engine/layers/below_scope.h"
#include "engine/layers/layered/layer_checks.h"

namespace orvo::engine::layers {
namespace {

using namespace render_contract;

EngineError needs_registry() {
  return EngineError::unsupported_operation("raster local masks require registered resources");
}

std::expected<void, EngineError> check_distortion(const RenderContractParams& p) {
  const float d = p.develop.distortion;
  if (d != 0.0f && !(std::isfinite(d) && std::fabs(d) <= 100.0f)) {
    return std::unexpected(
        EngineError::invalid_parameter("develop distortion must be finite within -100..100"));
  }
  return {};
}

std::expected<void, EngineError> check_raster(const RasterMaskRef& ref,
                                              const LocalMaskRegistry* registry) {
  if (ref.source_asset_id == 0) return {};  // not painted yet
  if (!registry) return std::unexpected(needs_registry());
  const auto held = registry->raster(ref);
  if (!held) return std::unexpected(held.error());
  const auto& r = (*held)->reference;
  const bool same = r.source_asset_id == ref.source_asset_id && r.width == ref.width &&
                    r.height == ref.height && r.origin == ref.origin && (*held)->data &&
                    (*held)->data->size() == std::uint64_t{ref.width} * ref.height;
  if (!same)
    return std::unexpected(
        EngineError::invalid_parameter("raster mask resource metadata mismatch"));
  return {};
}

std::expected<void, EngineError> check_mask(const LocalMask& mask,
                                            const LocalMaskRegistry* registry) {
  std::vector<const LocalSourceV1Ref*> sources;
  std::vector<const RasterMaskRef*> rasters;
  if (const auto* s = std::get_if<LocalSourceShape<MaskFamily>>(&mask.shape))
    sources.push_back(&s->source);
  if (const auto* r = std::get_if<RasterShape<MaskFamily>>(&mask.shape))
    rasters.push_back(&r->raster);
  if (const auto* c = std::get_if<CompositeShape>(&mask.shape)) {
    for (const auto& part : c->components) {
      if (const auto* s = std::get_if<LocalSourceShape<ComponentFamily>>(&part.shape))
        sources.push_back(&s->source);
      if (const auto* r = std::get_if<RasterShape<ComponentFamily>>(&part.shape))
        rasters.push_back(&r->raster);
    }
  }
  if (!sources.empty() && !registry) return std::unexpected(needs_registry());
  for (const auto* s : sources) {
    if (auto r = registry->resource(*s); !r) return std::unexpected(r.error());
  }
  for (const auto* ref : rasters) {
    if (auto r = check_raster(*ref, registry); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> validate_params_with_distortion(const RenderContractParams& p) {
  if (auto r = check_distortion(p); !r) return r;
  return p.validate();
}

std::expected<void, EngineError> validate_layer_stack(const LayerStack& stack) {
  for (const Layer& l : stack.layers) {
    if (l.tone.lens_blur && !(*l.tone.lens_blur == LensBlurParams{})) {
      return std::unexpected(EngineError::unsupported_operation("lensBlur.chooseDocument"));
    }
    if (l.tone.lighting && !(*l.tone.lighting == LightingParams{})) {
      return std::unexpected(EngineError::unsupported_operation("lighting.documentOnly"));
    }
  }
  if (stack.width == 0 || stack.height == 0) {
    return std::unexpected(EngineError::invalid_parameter("zero canvas dimension"));
  }
  std::unordered_set<std::uint64_t> ids;
  for (const Layer& l : stack.layers) {
    if (!ids.insert(l.id).second)
      return std::unexpected(EngineError::invalid_parameter("duplicate layer id"));
    if (l.psd_curves) {
      if (auto r = check_psd_curves_case(*l.psd_curves, l); !r) return r;
    } else if (l.size[0] == 0 || l.size[1] == 0) {
      return std::unexpected(EngineError::invalid_parameter("zero layer dimension"));
    }
    if (!std::isfinite(l.opacity) || l.opacity < 0.0f || l.opacity > 1.0f) {
      return std::unexpected(EngineError::invalid_parameter("opacity must be finite within 0..1"));
    }
    if (l.mask && l.mask->size() != std::uint64_t{l.size[0]} * l.size[1]) {
      return std::unexpected(EngineError::invalid_parameter("mask dimensions differ from layer"));
    }
    if (l.tone_scope == ToneScope::below) {
      if (auto r = validate_below_scope_layer(l); !r) return r;
    }
    if (auto r = check_raster_effects(l.display_effects); !r) return r;
    if (auto r = validate_params_with_distortion(l.tone); !r) return r;
  }
  return {};
}

std::expected<void, EngineError> validate_layer_mask_rasters(const LayerStack& stack,
                                                             const RenderContractParams& document,
                                                             const LocalMaskRegistry* registry) {
  for (const auto& mask : document.local_masks) {
    if (auto r = check_mask(mask, registry); !r) return r;
  }
  for (const Layer& l : stack.layers) {
    for (const auto& mask : l.tone.local_masks) {
      if (auto r = check_mask(mask, registry); !r) return r;
    }
  }
  return {};
}

}  // namespace orvo::engine::layers
