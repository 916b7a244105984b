#pragma once
// One toast card: an accent bar, the message and a close button, drawn at
// the current cursor position in a column `width` points wide.
//
// The kit's notice widgets replace this plain card (with its icon font, the
// palette's accent colours, shadow and motion surface); callers keep the
// same arguments.

#include <cstdint>
#include <string_view>

#include "ui/notice.h"
#include "ui/shared.h"

namespace orvo::ui {

struct ToastCardResult {
  bool close_clicked = false;
  bool hovered = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The accent colour (RGBA, 8 bits each packed as ImGui does) of a level.
std::uint32_t toast_accent(NoticeLevel level);

// Draws the card; `id` identifies it among the toasts. The close button and
// the message are listed as accessible nodes.
ToastCardResult toast_card(Shared& shared, std::uint64_t id, std::uint32_t accent,
                           std::string_view text, std::string_view close_label, float width);

}  // namespace orvo::ui
