#pragma once
// The kit's basic controls: text buttons in three variants, a segmented
// choice, icon buttons and icon rows, a tile grid, an inset card frame, and
// the keyboard focus ring. Each takes the caller's palette, styles only its
// own drawing, registers with the kit focus manager and reports itself to
// accessibility; each gives back a `Response` for the usual click, hover
// and focus tests. Sizes are ImGui points.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/kit/fonts.h"
#include "ui/kit/palette.h"
#include "ui/kit/store.h"

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

struct Response {
  Id id = 0;
  ImVec2 min{}, max{};
  bool clicked = false;
  bool hovered = false;  // also while disabled
  bool held = false;
  bool focused = false;  // holds the kit's keyboard focus
  bool enabled = true;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

enum class ButtonVariant : std::uint8_t { Primary = 0, Secondary = 1, Quiet = 2 };

// The fill and the text colour of one interaction state.
struct StateColours {
  Colour fill, text;
  bool operator==(const StateColours&) const = default;
};
struct ButtonStates {
  StateColours noninteractive, inactive, hovered, pressed;
  bool operator==(const ButtonStates&) const = default;
};

// The states of a text button of a variant (any value above 2 is Quiet).
ButtonStates apply_button_variant(const Palette& p, ButtonVariant variant);
ButtonStates segment_states(const Palette& p, bool selected);
// Disabled wins over selected.
ButtonStates icon_button_states(const Palette& p, bool selected, bool enabled);
ButtonStates disabled_states(const Palette& p);

// True when the control is enabled and holds the keyboard focus.
bool holds_keyboard_focus(const Response& r);
// The two-tone focus indicator around a focused control: colour 19 in the
// 2 points around it, colour 18 in the 2 points around that.
void paint_focus_ring(const Palette& p, const Response& r);

Response kit_button(Context& ctx, const Palette& p, ButtonVariant variant, std::string_view label,
                    bool enabled, float min_width = 0, float min_height = 0);
Response kit_segment_button(Context& ctx, const Palette& p, std::string_view label,
                            std::string_view hover_text, bool selected, bool enabled,
                            float min_width = 0, float min_height = 0);
Response kit_icon_button(Context& ctx, const Palette& p, std::uint64_t id_value,
                         std::string_view glyph, std::string_view label,
                         std::string_view hover_text, bool selected, bool enabled, float width,
                         float height);

struct IconItem {
  std::string glyph;
  std::string label;  // accessible label and hover text
  std::uint64_t id_value = 0;
  bool enabled = true;
  bool selected = false;
};
// The id value of the clicked item (the last one clicked), 0 when none.
std::uint64_t kit_icon_row(Context& ctx, const Palette& p, const std::vector<IconItem>& items,
                           float item_width, float item_height);

// Shows the hover text: at once while the control holds the keyboard focus
// and no popup is open, else on pointer hover (also when disabled).
const Response& kit_hover_text(Context& ctx, const Response& r, std::string_view text);

// The index of the clicked tile, if any.
std::optional<std::size_t> kit_tile_grid(Context& ctx, const Palette& p,
                                         const std::vector<std::string>& texts, std::size_t count,
                                         std::size_t columns);

Response kit_card_frame(Context& ctx, const Palette& p, std::string_view text);

// The font of text-button and segment labels: semibold 13 times the text scale.
FontId button_label_font(Context& ctx);

}  // namespace orvo::ui::kit
