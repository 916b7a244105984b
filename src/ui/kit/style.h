#pragma once
// The kit style: the palette turned into ImGui's visual settings, so that
// plain ImGui widgets already look like the kit, plus what ImGui's style
// cannot hold (widget states with their own text colours, shadows, named
// text styles, the kit's spacing). The context keeps two, one for the dark
// theme and one for the light one; `install_palette` restyles both and the
// one of the current theme is copied into ImGui's single style.

#include <map>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/kit/palette.h"

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

// One interaction state of a widget.
struct WidgetVisuals {
  Colour fill;       // background of most widgets
  Colour weak_fill;  // background of buttons
  float outline_width = 0;
  Colour outline;
  float fg_width = 1;  // stroke of text and glyphs
  Colour fg;
  float radius = 8;
  float expansion = 0;
};

struct Shadow {
  float offset_x = 0, offset_y = 8, blur = 24, spread = 0;
  Colour colour;
};

struct TextStyleSpec {
  float size = 14;
  std::string family;  // "proportional", "monospace", "semibold", "bold", "icons"
  bool operator==(const TextStyleSpec&) const = default;
};

struct KitStyle {
  bool dark = true;
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  Colour panel_fill, window_fill, extreme_bg, text_edit_bg, faint_bg, weak_text, hyperlink;
  Colour selection_fill, selection_stroke, warning_text, error_text;
  float selection_stroke_width = 2;
  bool text_colour_override = false;
  float window_rounding = 12, menu_rounding = 12;
  Shadow window_shadow, popup_shadow;
  float window_stroke_width = 1;
  Colour window_stroke;
  ImVec2 item_spacing{8, 8}, button_padding{10, 6}, interact_size{28, 28};
  float window_margin = 24, menu_margin = 6, slider_width = 160, slider_rail_height = 4;
  float animation_time = 0.12f;
  // Named text styles: small, body, monospace, button, heading and the
  // kit's own (hero, modal, panel_title, section, body_small, numeric,
  // rail_caption, status, metadata).
  std::map<std::string, TextStyleSpec, std::less<>> text_styles;
  // ImGui's style as derived from the values above.
  ImGuiStyle imgui;
};

// Restyles `style` from the palette: visuals reset to ImGui's dark or light
// defaults (by the palette's flag), then the kit's colours, states, shapes,
// spacing, animation time (0 with reduced motion) and text styles. The same
// inputs always give the same style.
void kit_apply_style(KitStyle& style, const Palette& palette, bool reduced_motion);

// The text style of that name, if the style has it.
const TextStyleSpec* text_style(const KitStyle& style, std::string_view name);

// The context's style for the dark or light theme (restyled by
// install_palette; before any install, the built-in palette's style).
KitStyle& kit_style(Context& ctx, bool dark);
// The style of the current theme.
KitStyle& current_style(Context& ctx);
// Restyles both of the context's styles and makes the current one ImGui's.
void restyle(Context& ctx, const Palette& palette, bool reduced_motion);
// Copies the current theme's style into ImGui's style.
void make_theme_style_current(Context& ctx);

// Kit text sizes scale with the body text: max(1, body / 14) of the current
// style; 1 when it has no body style.
float text_scale(Context& ctx);

}  // namespace orvo::ui::kit
