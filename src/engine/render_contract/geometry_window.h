#pragma once
// Source windows through the develop geometry: for an output window of the
// geometry-corrected image (straighten, rotation, crop, flips, perspective),
// the source pixels resampled through the geometry, grown by a halo for the
// neighbourhood stages that follow. The halo repeats the output image's edge
// pixels. A perspective goes through the projective resampler, everything
// else through the affine one (affine.h).
//
// The caller sizes the source window from the same geometry
// (DevelopGeometry::source_window_for_output), so every in-image tap lies in
// it; a tap that does not is an internal error. Nothing partial is returned.

#include <array>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/render_contract/affine.h"

namespace orvo::engine::render_contract {

struct GeometryWindowRequest {
  SourceWindow source;            // in image pixels, RGBA floats
  std::uint32_t image_width = 0;  // source image
  std::uint32_t image_height = 0;
  std::uint32_t output_width = 0;  // output image
  std::uint32_t output_height = 0;
  std::int64_t offset_x = 0;  // added to output coordinates before mapping
  std::int64_t offset_y = 0;
  PixelWindow output;  // in output-image pixels
  // Row-major, output positions to source positions: nine values for the
  // projective path; the affine path reads the first six.
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::uint32_t halo = 0;
};

// (X, Y) = ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w), w = m6 x + m7 y + m8.
std::expected<std::pair<float, float>, EngineError> project_point(const std::array<float, 9>& m,
                                                                  float x, float y);

// The bilinear sample at the source position of output position (x, y).
std::expected<Rgba, EngineError> sample_projective_tap(const std::array<float, 9>& m, float x,
                                                       float y, std::uint32_t image_width,
                                                       std::uint32_t image_height,
                                                       const SourceWindow& source);

std::expected<std::vector<float>, EngineError> projective_source_window(
    const GeometryWindowRequest& r);

// The geometry's affine output transform, through the affine resampler.
// `output` is a window of the geometry's output image.
std::expected<std::vector<float>, EngineError> straighten_source_window(
    const geometry::DevelopGeometry& g, const GeometryWindowRequest& r);

// straighten_source_window when the perspective is all zero, else the
// geometry's homography through projective_source_window. The request's
// matrix and output size are filled from the geometry.
std::expected<std::vector<float>, EngineError> geometry_source_window(
    const geometry::DevelopGeometry& g, const GeometryWindowRequest& r);

}  // namespace orvo::engine::render_contract
