#pragma once
// Three-way colour grading: a tint for the shadows, the midtones and the
// highlights, mixed by a luminance-dependent weight, with a blending and a
// balance control. The record (ColourGradingParams), its reader and
// validate_colour_grading live with the other develop blocks in params.h;
// this is the maths of one pixel.

#include <array>
#include <expected>
#include <string_view>

#include "core/json/value.h"
#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

struct PreparedColourGrading {
  std::array<Rgb, 3> tints{};      // shadows, midtones, highlights
  std::array<float, 3> chromas{};  // the same order
  float blend = 0.5f;              // blending / 100
  float balance_point = 0.5f;      // balance / 100 * 0.25 + 0.5: 0.25..0.75
  bool active = false;             // some chroma non-zero
};

// The tint of a wheel: its fully saturated hue colour minus the Rec. 709
// luminance of that colour (computed in double, narrowed).
Rgb grading_hue_tint(float hue_degrees);

// Validates (the key of validate_colour_grading on failure) and prepares.
std::expected<PreparedColourGrading, std::string_view> prepare_colour_grading(
    const ColourGradingParams& p);

// The graded colour of one pixel. Unchanged unless the grading is active, the
// four components are finite and alpha lies in (0, 1].
Rgb apply_colour_grading(const Rgb& rgb, float alpha, const PreparedColourGrading& g);

// True when some object at any depth has a key "colourGrading" or
// "colour_grading".
bool json_mentions_colour_grading(const core::json::Value& value);

}  // namespace orvo::engine::render_contract
