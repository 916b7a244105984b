#pragma once
// Tone curves as control points, and the canonical sampler that turns them
// into the 768 stored curve samples (256 levels each of red, green and blue,
// each a table byte divided by 255). Samples made here are compared bit for
// bit with samples stored in earlier documents, so every arithmetic step below
// (double precision, the order of operations, the rounding) is part of the
// stored format: do not reassociate or "simplify" any expression.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json/value.h"

namespace orvo::engine::render_contract {

using ChannelTable = std::array<std::uint8_t, 256>;

// One channel's point list ([{"x": .., "y": ..}, ...]) as a 256-entry table:
// fewer than two points give the identity; two points a clamped line; three
// or more a monotone cubic Hermite curve, with levels right of the last point
// at 0 (stored documents depend on that). Nothing for anything but a list of
// objects with numeric "x" and "y".
std::optional<ChannelTable> sample_channel_table(const core::json::Value& points);

// The canonical sampler on the JSON form of curves: an object with optional
// "RGB", "Red", "Green" and "Blue" point lists (the master curve applies
// first, then the channel's), or a list of exactly 768 numbers. Nothing for
// any other value.
std::optional<std::vector<float>> sample_recipe_curves(const core::json::Value& curves);

// The 256 samples of the built-in soft curve (the same for red, green, blue).
std::array<float, 256> soft_curve_channel();

}  // namespace orvo::engine::render_contract
