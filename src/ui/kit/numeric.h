#pragma once
// Editing one number: the kit slider, the value field that turns into a
// one-line editor, and the text functions that print and read numbers.
//
//   float v = ...;
//   auto s = kit::kit_slider(ctx, p, "Exposure", v, -3, 3, /*anchor*/ 0, /*step*/ 0.1, p[C::accent]);
//   auto f = kit::kit_numeric_field(ctx, id, kit::format_percent, cell, 90, 0, 1, scale, p, "Opacity");
//
// Both are stateless for the caller: the value lives with the caller and is
// passed by reference each frame. The slider remembers only what it needs to
// tell a gesture's end (held last frame, focused last frame, keys it took);
// the field keeps its edit buffer and dirty flag in the context's store while
// it edits, and nothing in display mode.
//
// Numbers are printed with to_chars and read with from_chars, never through
// the locale. Whole-number formatters round halves away from zero and
// saturate at the 32-bit limits; a value that is not finite prints as 0.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/controls.h"
#include "ui/kit/palette.h"

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

// ---- formatters -------------------------------------------------------------
using Formatter = std::function<std::string(float)>;

// round(x * 100) followed by "%".
std::string format_percent(float x);
// round(x), with "+" in front when positive.
std::string format_signed_whole(float x);
// round(x) followed by "°", with "+" in front when positive.
std::string format_signed_degrees(float x);
// x with exactly `decimals` decimals, correctly rounded.
std::string format_fixed(float x, unsigned decimals);
// round(x) + " px" within 0.05 of a whole number, else one decimal + " px".
std::string format_pixels(float x);

// Keeps the ASCII digits, '+', '-' and '.' of `text` in order and reads the
// rest as one decimal number (one leading '+' allowed); nothing when that is
// not exactly one number or it is not finite. So "+3.5%" reads 3.5, "--5"
// nothing, "1,5" reads 15 and "1e5" reads 15.
std::optional<double> numeric_input_filter(std::string_view text);

// Whether a field with this formatter edits in percent: `max` is not 0, the
// formatted max holds "%", and its number lies within 0.51 of 100 x max.
bool percent_probe(const Formatter& formatter, float max);
bool percent_probe_percent(float max);
bool percent_probe_pixels(float max);

// The shortest to_chars text of a 32-bit value ("0.75", "255").
std::string shortest_text(float x);

// ---- slider ------------------------------------------------------------------
struct SliderResponse : Response {
  bool changed = false;         // the value moved by more than 1.1920929e-7
  bool double_clicked = false;  // reset to the anchor this frame
  bool dragging = false;        // the primary button is down on the slider
  bool drag_stopped = false;    // a press on the slider ended this frame
  bool lost_focus = false;      // held the keyboard focus last frame, not now
  bool key_released = false;    // an arrow, Home, End, Page or Enter key it took came up
};

// A horizontal slider over the full available width, 28 high. `label` names
// it for accessibility and its id; it is not drawn. A step of 0 or less is
// continuous. While focused it takes the arrow, Page Up/Down, Home and End
// presses (without modifiers). Requires min <= max.
SliderResponse kit_slider(Context& ctx, const Palette& p, std::string_view label, float& value,
                          float min, float max, float anchor, double step, Colour accent);

// ---- value field ---------------------------------------------------------------
struct FieldResponse : Response {
  bool changed = false;     // a typed number was stored this frame
  bool committed = false;   // the same
  bool editing = false;     // the editor is open after this frame
  bool lost_focus = false;  // an edit ended this frame (committed, refused or unchanged)
  bool cancelled = false;   // Escape ended an edit this frame
  bool double_clicked = false;  // a primary double-click on the enabled field
};

// The formatted value in a pill, right-aligned in a cell of `cell_width` by
// max(18 x scale, 28); a double-click, or Enter or Space while focused,
// opens a one-line editor. Losing focus (Enter, Tab, a click elsewhere)
// commits a readable, changed text clamped to [min, max]; Escape cancels.
FieldResponse kit_numeric_field(Context& ctx, Id id, const Formatter& formatter, float& value,
                                float cell_width, float min, float max, float scale,
                                const Palette& p, std::string_view label);

// Whether the field under `id` is editing (its buffer is in the store).
bool numeric_field_editing(Context& ctx, Id id);

}  // namespace orvo::ui::kit
