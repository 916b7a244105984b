#pragma once
// Widgets of the UI kit that report what they draw to the frame's list of
// accessible nodes (`Shared::access_nodes`), so that assistive technology and
// the UI tests find them by label.

#include <string_view>

#include "ui/shared.h"

namespace orvo::ui {

// Starts the frame's list of accessible nodes afresh.
void begin_access_frame(Shared& shared);
// Adds the last ImGui item as a node.
void record_last_item(Shared& shared, std::string_view role, std::string_view label,
                      bool enabled = true);

// An ImGui button whose label is also its accessible name.
bool button(Shared& shared, std::string_view label);
// A line of text.
void text(Shared& shared, std::string_view label);

}  // namespace orvo::ui
