#include "engine/layers/layer_record.h"

namespace orvo::engine::layers {

std::expected<PsdCurvesWire, std::string> check_psd_curves_wire(const PsdCurvesWire& wire) {
  if (wire.algorithm != psd_curves_algorithm)
    return std::unexpected(std::string(psd_curves_unsupported));
  return wire;
}

namespace detail {

std::expected<PsdCurvesWire, std::string> psd_curves_from_wire(const PsdCurvesWire& wire) {
  return check_psd_curves_wire(wire);
}

PsdCurvesWire psd_curves_to_wire(const PsdCurvesWire& wire) { return wire; }

std::expected<limits::LayerTransform, std::string> transform_from_wire(
    const LayerTransformWire& wire) {
  limits::LayerTransform t;
  t.scale_x = wire.scale[0];
  t.scale_y = wire.scale[1];
  t.rotation_degrees = wire.rotation_degrees;
  t.translation_x = wire.translation[0];
  t.translation_y = wire.translation[1];
  if (auto e = limits::layer_transform_limit_error(t)) return std::unexpected(std::string(*e));
  return t;
}

LayerTransformWire transform_to_wire(const limits::LayerTransform& t) {
  return {{t.scale_x, t.scale_y}, t.rotation_degrees, {t.translation_x, t.translation_y}};
}

}  // namespace detail

}  // namespace orvo::engine::layers
