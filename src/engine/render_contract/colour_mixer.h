#pragma once
// The colour mixer (version 2): hue, saturation and luminance shifts by eight
// hue ranges, blended smoothly between neighbouring ranges. The tone chain
// uses it instead of the older HSL step when the record's colour_mixer_v2
// switch is on.
//
// This stage is pinned bit for bit between the CPU and the contract shader,
// so every quotient is refined once by a fused residual (divide_refined) and
// every product and sum is rounded on its own.

#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

// Range starts in degrees; range 7 ends at 360 and blends into range 0.
inline constexpr std::array<float, 8> kMixerRangeStarts{0, 30, 60, 120, 180, 240, 270, 330};

// True when all 24 shifts are 0.
bool hsl_is_identity(const HslChannels& hsl);

// One pixel in place. `extended_range` (the float-source flag) floors the new
// value at 0 instead of clamping it to 1. Greys, near-greys (chroma below
// 3/255) and colours with a negative component never change.
void colour_mixer_v2_pixel(Rgb& rgb, const HslChannels& hsl, bool extended_range);

}  // namespace orvo::engine::render_contract
