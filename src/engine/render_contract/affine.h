#pragma once
// Resampling a window of an RGBA float image through a 2 x 3 affine map with
// bilinear filtering, the four taps blended in a fixed order (top-left,
// top-right, bottom-left, bottom-right). Straighten, rotation, crop and flips
// of the develop geometry come through here; the lens pass blends its taps
// in the same order, so the two give identical floats.
//
// Errors are EngineError values: invalid parameter for bad input, internal
// error for an in-image tap the caller's source window does not hold (the
// caller sizes that window from the same map). Every failure returns no
// pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/render_contract/colour_math.h"

namespace orvo::engine::render_contract {

using geometry::PixelWindow;

// An output position (px, py) maps to the tap position
// sx = ((c0 px + c1 py) + c2) - 0.5, sy = ((c3 px + c4 py) + c5) - 0.5.
using AffineCoefficients = std::array<float, 6>;

// A window of source pixels: where it lies in the image and its RGBA floats,
// row-major, width x height x 4 values.
struct SourceWindow {
  PixelWindow window;
  std::span<const float> pixels;
};

// The shared sampler, without input checks. A tap outside the image reads
// (0, 0, 0, 0).
std::expected<Rgba, EngineError> sample_affine(const AffineCoefficients& c, float px, float py,
                                               std::uint32_t image_width,
                                               std::uint32_t image_height,
                                               const SourceWindow& source);

// One point, after checking the source window and that the coefficients and
// the point are finite.
std::expected<Rgba, EngineError> sample_affine_checked(const AffineCoefficients& c, float px,
                                                       float py, std::uint32_t image_width,
                                                       std::uint32_t image_height,
                                                       const SourceWindow& source);

struct AffineWindowRequest {
  AffineCoefficients coefficients{1, 0, 0, 0, 1, 0};
  std::uint32_t image_width = 0;  // source image
  std::uint32_t image_height = 0;
  SourceWindow source;
  std::uint32_t output_width = 0;  // output image
  std::uint32_t output_height = 0;
  std::int64_t offset_x = 0;  // added to every output coordinate
  std::int64_t offset_y = 0;
  PixelWindow output;  // in output-image pixels
  std::uint32_t halo = 0;
};

// The output window grown by the halo, (w + 2h) x (h + 2h) RGBA pixels; the
// halo repeats the output image's edge pixels.
std::expected<std::vector<float>, EngineError> resample_affine_window(const AffineWindowRequest& r);

// The bilinear blend of the four taps around the tap position (sx, sy):
// x0 = floor(sx), y0 = floor(sy), top = TL + (TR - TL) fx, bottom likewise,
// top + (bottom - top) fy. A tap outside the image reads zeros; false when
// an in-image tap is missing from the window.
bool blend_bilinear_taps(float sx, float sy, std::uint32_t image_width, std::uint32_t image_height,
                         const SourceWindow& source, Rgba& out);

// Shared by the affine and projective windows: whether the window is
// non-empty, inside the image (64-bit sums) and holds exactly w x h x 4
// floats.
bool source_window_valid(const SourceWindow& source, std::uint32_t image_width,
                         std::uint32_t image_height);

}  // namespace orvo::engine::render_contract
