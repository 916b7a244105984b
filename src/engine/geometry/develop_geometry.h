#pragma once
// The develop geometry of a photo or document, and the pure functions that
// map output positions (what is shown and exported) back to the source (what
// is stored). Positions are continuous with pixel edges on integers: pixel
// (i, j) covers [i, i+1) x [j, j+1); windows are half-open.
//
// An output point passes the flips, the quarter turn and the crop, then the
// straighten rotation about the full source centre, then the inverse
// perspective correction. Every function that depends on the geometry checks
// it against the source size first, so an invalid stored geometry maps
// nothing rather than something wrong. Nothing here keeps state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/geometry/homography.h"
#include "engine/geometry/lens_settings.h"
#include "engine/records/develop_vocabulary.h"

namespace orvo::engine::geometry {

struct PixelWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelWindow&) const = default;
};

// Maps an output point (x, y) to the source point (a x + b y + c, d x + e y + f).
struct GeometryAffine {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
  bool operator==(const GeometryAffine&) const = default;
};
struct GeometryAffineF32 {
  float a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
  bool operator==(const GeometryAffineF32&) const = default;
};

enum class CropFitFailure : std::uint8_t { OutOfRange, TooStrong, NoRoom };

struct DevelopGeometry {
  std::optional<PixelWindow> crop;  // in source pixels; absent keeps the whole image
  std::uint16_t rotation = 0;       // 0, 90 (clockwise), 180 or 270
  bool flip_h = false;
  bool flip_v = false;
  std::int32_t straighten_millidegrees = 0;  // -45000..45000
  PerspectiveParams perspective;
  std::optional<LensCorrectionSettings> lens_correction;
  // The render features a stored edit relies on, in stored order; they do not
  // change the mapping.
  std::vector<records::NativeRenderFeature> native_render_features;

  bool lens_in_force() const { return lens_correction && lens_correction->in_force(); }
  bool perspective_in_force() const { return !perspective.is_zero(); }

  // The checks against a W x H source, first failure as its English message:
  // sizes, rotation, straighten, crop, perspective ranges, admitted matrix.
  std::optional<std::string_view> validate_for_source(std::uint32_t width, std::uint32_t height) const;

  bool is_identity() const;
  // 1 for an identity geometry, otherwise an FNV-1a hash of the fields that
  // change the mapping (never 1).
  std::uint32_t stamp() const;

  // Output size for a W x H source: the crop size, swapped for 90 and 270.
  std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t width, std::uint32_t height) const;

  std::optional<GeometryAffine> output_transform(std::uint32_t width, std::uint32_t height) const;
  std::optional<GeometryAffineF32> output_transform_f32(std::uint32_t width, std::uint32_t height) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> map_output_pixel_to_source(std::uint32_t px,
                                                                                     std::uint32_t py,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height) const;

  // The source window whose pixels a render of `output` (grown by `halo`)
  // reads; dispatches to the lens, perspective, affine or integer form.
  std::optional<PixelWindow> source_window_for_output(PixelWindow output, std::uint32_t halo, std::uint32_t width,
                                                      std::uint32_t height) const;
  std::optional<PixelWindow> integer_source_window(PixelWindow output, std::uint32_t halo, std::uint32_t width,
                                                   std::uint32_t height) const;
  std::optional<PixelWindow> affine_source_window(PixelWindow output, std::uint32_t halo, std::uint32_t width,
                                                  std::uint32_t height) const;
  std::optional<PixelWindow> perspective_source_window(PixelWindow output, std::uint32_t halo, std::uint32_t width,
                                                       std::uint32_t height) const;

  // The geometry for level of detail n of an image whose level size is given.
  DevelopGeometry at_level(std::uint32_t level, std::uint32_t level_width, std::uint32_t level_height) const;

  // The largest crop of aspect aw : ah inside the perspective-corrected image,
  // one pixel in from every side.
  std::expected<PixelWindow, CropFitFailure> perspective_crop_fit(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t aspect_width,
                                                                  std::uint32_t aspect_height) const;

  // Projective forms (output to source).
  std::optional<GeometryHomography> compose_homography(std::uint32_t width, std::uint32_t height) const;
  std::optional<GeometryHomography> homography(std::uint32_t width, std::uint32_t height) const;
  std::optional<GeometryHomography> homography_centre_normalised(std::uint32_t width, std::uint32_t height) const;

  bool operator==(const DevelopGeometry&) const = default;
};

}  // namespace orvo::engine::geometry
