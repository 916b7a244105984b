#pragma once
// The RGB curve lookup of the tone chain: 768 samples (red 0..255, then
// green, then blue), sample i of a channel being the output for input i/255.
// Any other length means no curve.

#include <span>

#include "engine/render_contract/colour_math.h"

namespace orvo::engine::render_contract {

inline constexpr std::size_t kCurveSamples = 768;

// True when the table holds 768 samples and some sample differs from the
// identity float(j) / 255 (the scan stops at the first difference).
bool curve_table_active(std::span<const float> table);

// Maps each channel through its 256 samples: q = unit(x) * 255, i = floor(q),
// T[i] + (q - i) * (T[min(i, 254) + 1] - T[i]). Does nothing when the table is
// not active, so an inactive table never clamps.
void apply_curve_table(Rgb& rgb, std::span<const float> table);

// The lookup itself, for callers that tested curve_table_active once.
void apply_active_curve_table(Rgb& rgb, std::span<const float> table);

}  // namespace orvo::engine::render_contract
