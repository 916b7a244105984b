#pragma once
// The native render feature guard of a sidecar's geometry: the ascending list
// of render features the stored edit relies on. On open the guard is checked
// against the geometry it travels with; on save the list is attached to the
// geometry that is written.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/records/develop_vocabulary.h"

namespace orvo::engine::layers::sidecar {

// The geometry of an opened sidecar after its guard was checked.
struct GuardedGeometry {
  geometry::DevelopGeometry geometry;  // with its guard and lens state
  bool transform_in_force = false;     // a perspective or a straighten applies
  bool operator==(const GuardedGeometry&) const = default;
};

// Checks the geometry read from a sidecar of `sidecar_version`.
// `perspective_member` tells whether the stored geometry carried a
// `perspective` member at all (an all-zero one included), which versions 4
// and below may not.
std::expected<GuardedGeometry, EngineError> decode_geometry_guard(std::uint32_t sidecar_version,
                                                                  const geometry::DevelopGeometry& geometry,
                                                                  bool perspective_member);

// The geometry to write with `features` as its guard.
std::expected<geometry::DevelopGeometry, EngineError> encode_geometry_guard(
    const geometry::DevelopGeometry& geometry, std::span<const records::NativeRenderFeature> features);

}  // namespace orvo::engine::layers::sidecar
