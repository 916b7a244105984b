#pragma once
// Perspective correction: the seven perspective values, the projective matrix
// they describe, and the admission of a matrix. A homography that folds the
// image, stretches an output pixel over more than 16 source pixels (or less
// than 1/16), or cannot be evaluated in 32-bit floats to within 1/32 pixel is
// refused. All functions are pure; refusals are "nothing", never a text.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace orvo::engine::geometry {

inline constexpr std::uint32_t kMaxHomographySide = 8388608;  // 2^23

// Nine doubles h00..h22, row-major. (x, y) maps to
// ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w), w = h20 x + h21 y + h22.
struct GeometryHomography {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  static GeometryHomography identity() { return {}; }
  double operator[](std::size_t i) const { return m[i]; }

  // The mapped point, or nothing when w is zero or anything is not finite.
  std::optional<std::pair<double, double>> map(double x, double y) const;

  // Whether the matrix may map an a x b output: sizes 1..2^23, finite entries,
  // a positive denominator and an area factor within [1/16, 16] at every
  // corner, and a 32-bit evaluation error of at most 1/32 pixel.
  bool check_strength(std::uint32_t a, std::uint32_t b) const;
  // An upper bound of the difference between the exact mapping and its
  // evaluation in 32-bit floats over an a x b output, in x and in y (pixels).
  std::optional<std::pair<double, double>> f32_error_bound(std::uint32_t a, std::uint32_t b) const;
  // Outward-rounded bounds of the denominator at (x, y).
  std::pair<double, double> denominator_interval(double x, double y) const;

  bool operator==(const GeometryHomography&) const = default;
};

// Seven values in thousandths; all zero means no perspective.
struct PerspectiveParams {
  std::int32_t vertical_milli = 0;       // -1000..1000, tilt about the horizontal axis, x 0.03 degrees
  std::int32_t horizontal_milli = 0;     // -1000..1000, tilt about the vertical axis, x 0.03 degrees
  std::int32_t rotate_millidegrees = 0;  // -10000..10000, in-plane rotation
  std::int32_t aspect_milli = 0;         // -1000..1000, aspect factor 2^(value / 2000)
  std::int32_t scale_milli = 0;          // -500..1000, scale 1 + value / 1000
  std::int32_t offset_x_milli = 0;       // -500..500, shift in thousandths of the width
  std::int32_t offset_y_milli = 0;       // -500..500, shift in thousandths of the height

  bool is_zero() const { return *this == PerspectiveParams{}; }
  bool in_range() const;
  // The forward correction (source to corrected frame) for a W x H image, not
  // normalised; nothing when a value is out of range or a side is 0.
  std::optional<GeometryHomography> homography(std::uint32_t width, std::uint32_t height) const;

  bool operator==(const PerspectiveParams&) const = default;
};

// Matrix helpers shared by the geometry functions.
using Mat3 = std::array<double, 9>;
Mat3 mat3_mul(const Mat3& a, const Mat3& b);
double mat3_det(const Mat3& a);
// Adjugate over the determinant; nothing when the determinant is not finite
// or smaller than 1e-18 in magnitude.
std::optional<Mat3> mat3_inverse(const Mat3& a);

}  // namespace orvo::engine::geometry
