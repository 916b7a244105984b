#include "engine/limits/layer_transform.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"

namespace orvo::engine::limits {
namespace {

constexpr std::string_view kScaleText = "layer transform scale must be finite within 1/256..256";
constexpr std::string_view kRotationText = "layer transform rotation must be finite within (-180, 180] degrees";
constexpr std::string_view kTranslationText = "layer transform translation must be finite within +-1048576";
constexpr std::string_view kLevelText = "layer transform level out of range";
constexpr std::string_view kSizeText = "layer transform size out of range";
constexpr std::string_view kRangeText = "layer transform bounds exceed representable range";
constexpr std::string_view kPrecisionText = "layer transform bounds lose f32 precision";
constexpr std::string_view kExtentText = "layer transform bounds exceed maximum extent";
constexpr std::string_view kCoefficientText = "layer transform coefficient not finite";
constexpr std::string_view kCoefficientPrecisionText = "layer transform coefficient exceeds f32 precision";

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kCoordinateLimit = 1048576.0;
constexpr double kPrecisionLimit = 1.0 / 64.0;
constexpr double kCoefficientLimit = 2097152.0;

EngineError refuse(std::string_view text) { return EngineError::invalid_parameter(std::string(text)); }

bool scale_ok(float s) { return std::isfinite(s) && s >= kLayerScaleMin && s <= kLayerScaleMax; }
bool translation_ok(float t) { return std::isfinite(t) && std::fabs(t) <= kLayerTranslationMax; }

// Exact factors for the quarter turns so that whole-pixel placements stay on
// whole pixels.
void rotation_factors(double degrees, double& cos_r, double& sin_r) {
  if (degrees == 0.0) {
    cos_r = 1.0, sin_r = 0.0;
  } else if (degrees == 90.0) {
    cos_r = 0.0, sin_r = 1.0;
  } else if (degrees == 180.0) {
    cos_r = -1.0, sin_r = 0.0;
  } else if (degrees == -90.0) {
    cos_r = 0.0, sin_r = -1.0;
  } else {
    const double radians = degrees * kDegreesToRadians;
    cos_r = std::cos(radians);
    sin_r = std::sin(radians);
  }
}

// Checks one mapped coordinate and gives its 32-bit rounding.
std::expected<float, EngineError> corner_coordinate(double v) {
  if (!std::isfinite(v) || std::fabs(v) > kCoordinateLimit) return std::unexpected(refuse(kRangeText));
  const float rounded = static_cast<float>(v);
  if (std::fabs(v - static_cast<double>(rounded)) > kPrecisionLimit) return std::unexpected(refuse(kPrecisionText));
  return rounded;
}

std::expected<float, EngineError> coefficient(double v) {
  const float rounded = static_cast<float>(v);
  if (!std::isfinite(rounded)) return std::unexpected(refuse(kCoefficientText));
  if (std::fabs(rounded) > static_cast<float>(kCoefficientLimit)) {
    return std::unexpected(refuse(kCoefficientPrecisionText));
  }
  return rounded;
}

}  // namespace

std::optional<std::string_view> layer_transform_limit_error(const LayerTransform& t) {
  if (!scale_ok(t.scale_x) || !scale_ok(t.scale_y)) return kScaleText;
  const float r = t.rotation_degrees;
  if (!std::isfinite(r) || r > 180.0f || r <= -180.0f) return kRotationText;
  if (!translation_ok(t.translation_x) || !translation_ok(t.translation_y)) return kTranslationText;
  return std::nullopt;
}

std::expected<LayerTransformGeometry, EngineError> validate_layer_transform(std::uint32_t width, std::uint32_t height,
                                                                            std::int32_t left, std::int32_t top,
                                                                            const LayerTransform& t,
                                                                            std::uint32_t output_level,
                                                                            std::uint32_t source_level) {
  if (auto text = layer_transform_limit_error(t)) return std::unexpected(refuse(*text));
  if (output_level >= 32 || source_level >= 32) return std::unexpected(refuse(kLevelText));
  if (width == 0 || height == 0 || width > kLayerTransformMaxSide || height > kLayerTransformMaxSide) {
    return std::unexpected(refuse(kSizeText));
  }

  double cos_r = 1.0;
  double sin_r = 0.0;
  rotation_factors(static_cast<double>(t.rotation_degrees), cos_r, sin_r);
  const double sx = t.scale_x;
  const double sy = t.scale_y;
  const double hw = static_cast<double>(width) / 2.0;
  const double hh = static_cast<double>(height) / 2.0;
  const double cx = static_cast<double>(left) + hw + static_cast<double>(t.translation_x);
  const double cy = static_cast<double>(top) + hh + static_cast<double>(t.translation_y);

  LayerTransformGeometry g;
  const double offsets[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  for (int i = 0; i < 4; ++i) {
    const double px = offsets[i][0];
    const double py = offsets[i][1];
    const double x = cx + px * sx * cos_r - py * sy * sin_r;
    const double y = cy + px * sx * sin_r + py * sy * cos_r;
    auto fx = corner_coordinate(x);
    if (!fx) return std::unexpected(fx.error());
    auto fy = corner_coordinate(y);
    if (!fy) return std::unexpected(fy.error());
    g.corners[static_cast<std::size_t>(i)] = {*fx, *fy};
  }

  const double pad = std::ceil(std::max({sx, sy, 1.0}));
  double min_x = g.corners[0].x, max_x = g.corners[0].x;
  double min_y = g.corners[0].y, max_y = g.corners[0].y;
  for (const auto& c : g.corners) {
    min_x = std::min(min_x, static_cast<double>(c.x));
    max_x = std::max(max_x, static_cast<double>(c.x));
    min_y = std::min(min_y, static_cast<double>(c.y));
    max_y = std::max(max_y, static_cast<double>(c.y));
  }
  const double bound_left = std::floor(min_x - pad);
  const double bound_top = std::floor(min_y - pad);
  const double bound_width = std::ceil(max_x + pad) - bound_left;
  const double bound_height = std::ceil(max_y + pad) - bound_top;
  if (bound_width > kLayerTransformMaxSide || bound_height > kLayerTransformMaxSide) {
    return std::unexpected(refuse(kExtentText));
  }

  const double u = std::ldexp(1.0, static_cast<int>(output_level));
  const double v = std::ldexp(1.0, static_cast<int>(source_level));
  const double terms[6] = {
      cos_r / sx * u / v,
      sin_r / sx * u / v,
      (hw - cos_r / sx * cx - sin_r / sx * cy) / v,
      -sin_r / sy * u / v,
      cos_r / sy * u / v,
      (hh + sin_r / sy * cx - cos_r / sy * cy) / v,
  };
  for (int i = 0; i < 6; ++i) {
    auto c = coefficient(terms[i]);
    if (!c) return std::unexpected(c.error());
    g.inverse[static_cast<std::size_t>(i)] = *c;
  }

  g.left = core::saturating_cast<std::int32_t>(bound_left);
  g.top = core::saturating_cast<std::int32_t>(bound_top);
  g.width = core::saturating_cast<std::uint32_t>(bound_width);
  g.height = core::saturating_cast<std::uint32_t>(bound_height);
  return g;
}

std::expected<LayerTransformQuad, EngineError> layer_transform_quad(std::uint32_t width, std::uint32_t height,
                                                                    std::int32_t left, std::int32_t top,
                                                                    const LayerTransform& transform) {
  auto g = validate_layer_transform(width, height, left, top, transform, 0, 0);
  if (!g) return std::unexpected(g.error());
  LayerTransformQuad q;
  q.corners = g->corners;
  q.min_x = q.max_x = q.corners[0].x;
  q.min_y = q.max_y = q.corners[0].y;
  for (const auto& c : q.corners) {
    q.min_x = std::min(q.min_x, c.x);
    q.max_x = std::max(q.max_x, c.x);
    q.min_y = std::min(q.min_y, c.y);
    q.max_y = std::max(q.max_y, c.y);
  }
  return q;
}

std::optional<PointF32> validate_layer_transform_request(std::uint32_t width, std::uint32_t height,
                                                         std::int32_t left, std::int32_t top,
                                                         const LayerTransform& transform, PointF32 point) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  auto g = validate_layer_transform(width, height, left, top, transform, 0, 0);
  if (!g) return std::nullopt;
  const auto& m = g->inverse;
  const float x = m[0] * point.x + m[1] * point.y + m[2];
  const float y = m[3] * point.x + m[4] * point.y + m[5];
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return PointF32{x, y};
}

}  // namespace orvo::engine::limits
