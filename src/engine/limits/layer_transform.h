#pragma once
// Layer transform limits: the one check of a layer's scale, rotation and
// translation that every caller (layered document, save, runtime, selection
// and layer transforms, the conflict check, retouch and the transform tools)
// shares, so a transform one of them accepts is accepted by all. The check
// also yields what a renderer needs: the mapped corners, the whole-pixel
// bounds on the canvas and the inverse mapping from canvas to layer pixels.
//
// All functions are pure and may run on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/error/engine_error.h"

namespace orvo::engine::limits {

// Scale about the layer's centre, rotation about the centre in degrees
// (positive turns x toward y: clockwise on a y-down canvas), then a shift of
// the centre in canvas pixels.
struct LayerTransform {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float translation_x = 0.0f;
  float translation_y = 0.0f;
  float rotation_degrees = 0.0f;

  static LayerTransform identity() { return {}; }
  bool is_identity() const { return *this == LayerTransform{}; }
  bool operator==(const LayerTransform&) const = default;
};

inline constexpr float kLayerScaleMin = 0.00390625f;  // 1/256
inline constexpr float kLayerScaleMax = 256.0f;
inline constexpr float kLayerTranslationMax = 1048576.0f;
inline constexpr std::uint32_t kLayerTransformMaxSide = 300000;

struct PointF32 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const PointF32&) const = default;
};

struct LayerTransformGeometry {
  // Full-resolution canvas points of the raster's top-left, top-right,
  // bottom-right and bottom-left corners.
  std::array<PointF32, 4> corners{};
  // Whole-pixel bounding box of the corners, padded by ceil(max(scale, 1)).
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // (a, b, c, d, e, f): canvas point (X, Y) at the output level maps to the
  // layer point (aX + bY + c, dX + eY + f) at the source level.
  std::array<float, 6> inverse{};
  bool operator==(const LayerTransformGeometry&) const = default;
};

// Validates the transform of a width x height layer placed at (left, top) and
// computes its geometry. Levels are level-of-detail shifts (0 for full size).
// Fails with InvalidParameter and one of the ten "layer transform ..." texts.
std::expected<LayerTransformGeometry, EngineError> validate_layer_transform(std::uint32_t width, std::uint32_t height,
                                                                            std::int32_t left, std::int32_t top,
                                                                            const LayerTransform& transform,
                                                                            std::uint32_t output_level,
                                                                            std::uint32_t source_level);

// The first limit the transform's own values break (scale, rotation, then
// translation), without looking at any layer size; nothing when all hold.
std::optional<std::string_view> layer_transform_limit_error(const LayerTransform& transform);

struct LayerTransformQuad {
  std::array<PointF32, 4> corners{};
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  bool operator==(const LayerTransformQuad&) const = default;
};

// The mapped corners with their unpadded floating-point bounds (levels 0), or
// the validation error unchanged.
std::expected<LayerTransformQuad, EngineError> layer_transform_quad(std::uint32_t width, std::uint32_t height,
                                                                    std::int32_t left, std::int32_t top,
                                                                    const LayerTransform& transform);

// The layer pixel position under a canvas point (levels 0), in 32-bit floats;
// nothing for a non-finite point, an invalid transform or a non-finite result.
std::optional<PointF32> validate_layer_transform_request(std::uint32_t width, std::uint32_t height,
                                                         std::int32_t left, std::int32_t top,
                                                         const LayerTransform& transform, PointF32 point);

}  // namespace orvo::engine::limits
