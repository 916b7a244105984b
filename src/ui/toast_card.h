#pragma once
// One toast card: an accent bar, the notice's icon and message and a close
// button, drawn at the current cursor position in a column `width` points
// wide.
//
// The kit's notice widgets replace this plain card (with its shadow and
// motion surface); callers keep the same arguments.

#include <cstdint>
#include <string_view>

#include "ui/kit/palette.h"
#include "ui/notice.h"
#include "ui/shared.h"

namespace orvo::ui {

class Context;

struct ToastCardResult {
  bool close_clicked = false;
  bool hovered = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The accent colour of a notice level in the palette.
kit::Colour toast_accent(const kit::Palette& palette, NoticeLevel level);
// The icon glyph (in the kit's icon font) of a notice level.
char32_t toast_icon(NoticeLevel level);

// Draws the card; `id` identifies it among the toasts. The message is listed
// as an accessible node in `shared`, the close button through the kit's sink.
ToastCardResult toast_card(Context& ctx, Shared& shared, const kit::Palette& palette,
                           std::uint64_t id, char32_t icon, kit::Colour accent,
                           std::string_view text, std::string_view close_label, float width);

}  // namespace orvo::ui
