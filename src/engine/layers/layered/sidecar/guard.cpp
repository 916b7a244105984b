#include "engine/layers/layered/sidecar/guard.h"

#include <algorithm>
#include <string>

namespace orvo::engine::layers::sidecar {

namespace {

using Feature = records::NativeRenderFeature;

constexpr std::string_view unsorted_text = "native render feature guard must be sorted and unique";
constexpr std::string_view reserved_text = "reserved native render feature in guard";

std::unexpected<EngineError> refuse(std::string_view text) {
  return std::unexpected(EngineError::invalid_parameter(std::string(text)));
}

// The list check shared by reading and writing: strictly ascending, and none
// of the reserved codes below `curve_points_v1`.
std::expected<void, EngineError> check_list(std::span<const Feature> features) {
  for (std::size_t i = 1; i < features.size(); ++i) {
    if (features[i - 1] >= features[i]) return refuse(unsorted_text);
  }
  for (Feature f : features) {
    if (f < Feature::curve_points_v1) return refuse(reserved_text);
  }
  return {};
}

bool holds(std::span<const Feature> features, Feature f) {
  return std::find(features.begin(), features.end(), f) != features.end();
}

struct Range {
  std::int32_t lo, hi;
  bool contains(std::int32_t v) const { return v >= lo && v <= hi; }
};

bool perspective_in_bounds(const geometry::PerspectiveParams& p) {
  return Range{-1000, 1000}.contains(p.vertical_milli) && Range{-1000, 1000}.contains(p.horizontal_milli) &&
         Range{-10000, 10000}.contains(p.rotate_millidegrees) && Range{-1000, 1000}.contains(p.aspect_milli) &&
         Range{-500, 1000}.contains(p.scale_milli) && Range{-500, 500}.contains(p.offset_x_milli) &&
         Range{-500, 500}.contains(p.offset_y_milli);
}

}  // namespace

std::expected<GuardedGeometry, EngineError> decode_geometry_guard(std::uint32_t sidecar_version,
                                                                  const geometry::DevelopGeometry& geometry,
                                                                  bool perspective_member) {
  const auto& guard = geometry.native_render_features;
  const bool perspective = !geometry.perspective.is_zero();
  if (sidecar_version <= 4 &&
      (geometry.straighten_millidegrees != 0 || perspective_member || perspective || !guard.empty())) {
    return refuse("extended geometry fields require a v5 sidecar");
  }
  if (auto ok = check_list(guard); !ok) return std::unexpected(ok.error());

  const bool v1 = holds(guard, Feature::lens_correction_v1);
  const bool v2 = holds(guard, Feature::lens_correction_v2);
  const bool lens_geometry = holds(guard, Feature::lens_geometry_v1);
  if (!geometry.lens_correction) {
    if (v1 || v2 || lens_geometry) return refuse("lensCorrection.newerVersion");
  } else {
    const std::uint32_t version = geometry.lens_correction->schema_version;
    if (!((version == 1 && v1) || (version == 2 && v2))) return refuse("lensCorrection.newerVersion");
  }
  if (geometry.straighten_millidegrees != 0 && !holds(guard, Feature::straighten_v1)) {
    return refuse("straighten requires its StraightenV1 guard");
  }
  if (perspective != holds(guard, Feature::perspective_v1)) {
    return refuse("perspective requires exactly its PerspectiveV1 guard");
  }
  if (!perspective_in_bounds(geometry.perspective)) return refuse("lens.perspective.outOfRange");
  return GuardedGeometry{geometry, perspective || geometry.straighten_millidegrees != 0};
}

std::expected<geometry::DevelopGeometry, EngineError> encode_geometry_guard(
    const geometry::DevelopGeometry& geometry, std::span<const records::NativeRenderFeature> features) {
  if (auto ok = check_list(features); !ok) return std::unexpected(ok.error());
  geometry::DevelopGeometry out = geometry;
  out.native_render_features.assign(features.begin(), features.end());
  return out;
}

}  // namespace orvo::engine::layers::sidecar
