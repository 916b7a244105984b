#pragma once
// The square icon buttons of the top bar: one registry command each, with
// the command's refusal, hover text and action, and an optional caption.

#include <optional>
#include <string_view>

#include "feat/shell/shell_feature.h"

namespace orvo::feat::shell {

// Draws the button for the command `id` (nothing, and no space, for an id the
// registry lacks) with `glyph` (UTF-8 text of the icons font) and, when not
// empty, `caption`. A click runs the command in the same frame; the return
// value says whether it was clicked.
bool quick_command_button(ShellFeature& shell, ui::Context& ctx, std::string_view id, std::string_view glyph,
                          std::string_view caption, ui::Shared& shared);

// The active marker of a button spanning min..max: a bar 3 wide, 2 from the
// left edge, inset by a quarter of the height (at most 6) top and bottom.
struct MarkerRect {
  float min_x, min_y, max_x, max_y;
};
MarkerRect quick_button_marker(float min_x, float min_y, float max_x, float max_y);

// The tooltip body of a refused button: the hover text, then the reason.
void quick_button_hover_ui(std::string_view hover, std::optional<std::string_view> second);

}  // namespace orvo::feat::shell
