#pragma once
// The mono mix of one pixel: the channel mixer (each output channel a
// weighted sum of the input plus a constant, or one row for all three with
// `monochrome`), then the black-and-white conversion whose grey is raised or
// lowered per hue. The record (MonoMixParams), its reader and
// validate_mono_mix live with the other develop blocks in params.h.

#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

// The mixer is active when enabled and either monochrome or its matrix is
// not the identity with zero constants (a NaN counts as different).
bool mixer_is_active(const MonoMixParams& p);

// Black-and-white enabled, or an active mixer. keep_brightness alone never
// makes the block active.
bool is_active(const MonoMixParams& p);

// One pixel; alpha is returned unchanged and only decides eligibility (finite
// colour, alpha in (0, 1]). `extended_range` floors results at 0 instead of
// clamping them to 1. A step whose arithmetic leaves the finite range returns
// its input unchanged.
Rgba mono_mix_pixel(const Rgba& pixel, const MonoMixParams& p, bool extended_range);

}  // namespace orvo::engine::render_contract
