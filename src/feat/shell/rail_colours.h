#pragma once
// The colour section at the foot of the tool rail: the primary and secondary
// working colours as two swatches, each opening a colour picker that edits
// its colour live (Escape puts it back), a swap button and a reset button.

#include <cstdint>

#include "ui/context.h"
#include "ui/kit/palette.h"

namespace orvo::feat::shell {

struct RgbColour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RgbColour&) const = default;
};

// The painting tools' working colours.
struct RailColours {
  RgbColour primary{0, 0, 0};
  RgbColour secondary{255, 255, 255};
  bool operator==(const RailColours&) const = default;
};

// What an open colour popup remembers: its swatch and that colour as it was
// when the popup opened.
struct ColourPopupState {
  std::uint8_t index = 0;
  RgbColour before;
};

// The section's height for an available width: 60 (two by two) from 84
// points on, else 124 (one column).
float rail_colour_section_height(float available_width);

// Black or white, whichever contrasts more with `colour`.
RgbColour contrast_ink(RgbColour colour);

// "255, 0, 0".
std::string colour_values_text(RgbColour colour);

// Draws the section at the cursor and applies clicks, picker edits and
// Escape to `colours`; true when a colour changed this frame.
bool rail_colour_section_ui(ui::Context& ctx, const ui::kit::Palette& p, RailColours& colours);

}  // namespace orvo::feat::shell
