#pragma once
// Local masks applied to one developed pixel, for masks whose coverage is
// analytic (linear and radial gradients): the coverage at a normalised image
// position and the mask's adjustments weighted by it. Masks that read
// rasters (raster, graduated, composite and local-source shapes, or a raster
// feather) need prepared raster-mask windows and are not handled here; the
// window develop refuses them before any pixel is read.

#include <span>

#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

// Whether a mask needs registered rasters or prepared coverage.
bool requires_raster_resources(const LocalMask& mask);

// Coverage 0..1 at normalised position (u, v); 0 unless the mask is enabled
// and linear or radial. Inverted masks give 1 - coverage.
float sample_analytic_mask_coverage(const LocalMask& mask, float u, float v);

// The pixel with every enabled analytic mask's adjustments applied in list
// order; when some mask applied, clamped to 0..1 (at 0 only for a float
// source). Alpha is unchanged.
Rgba apply_local_masks_pixel_plain(const Rgba& pixel, float u, float v,
                                   std::span<const LocalMask> masks, bool float_source);

}  // namespace orvo::engine::render_contract
