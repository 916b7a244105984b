#pragma once
// The document tab strip: one tab per open document, a new-document button
// and the empty rest of the row. The strip changes nothing itself: it
// reports what the user did as events (actions, and reorders from dragging
// a tab onto another), the tabs' widget identities and a keyboard-focus
// request; the tab row applies them after drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/action.h"
#include "ui/context.h"
#include "ui/kit/palette.h"
#include "ui/shared.h"

namespace orvo::feat::shell {

inline constexpr std::size_t kMaxOpenDocuments = 12;
inline constexpr float kTabTitleWidth = 160.0f;
inline constexpr float kTabRowHeight = 32.0f;

struct TabStripEntry {
  std::string title;
  std::optional<std::string> path;
  std::uint64_t document_id = 0;
  bool dirty = false;
  bool has_document_info = false;
};

struct TabReorder {
  std::uint64_t dragged = 0;
  std::uint64_t target = 0;
  bool operator==(const TabReorder&) const = default;
};
using TabStripEvent = std::variant<ui::Action, TabReorder>;

struct TabStripArgs {
  std::vector<TabStripEntry> entries;
  ui::kit::Palette palette;
  bool locked = false;
  std::optional<std::uint64_t> active;
  bool ime_busy = false;
  bool reopen_available = false;
  // Outputs.
  std::vector<std::uint32_t> widget_ids;
  std::vector<TabStripEvent> events;
  std::optional<std::size_t> focus_request;
};

// Draws the strip at the cursor of the current ImGui window.
void document_tab_strip(ui::Context& ctx, ui::Shared& shared, TabStripArgs& args);

// "\\?\UNC\" becomes "\\", then every "\\?\" goes.
std::string clean_tab_path(std::string_view path);
// Title, " · " and the clean path, without control characters.
std::string tab_accessible_label(const TabStripEntry& entry);
// Title, the unsaved note when dirty, then a line feed and the clean path.
std::string tab_hover_text(const TabStripEntry& entry);
// The title as a tab shows it: cut with "…" to 160 points of the tab font.
std::string elided_tab_title(ui::Context& ctx, std::string_view title);
// Moves the dragged document's tab to the target's former place.
void apply_tab_reorder(std::vector<ui::DocumentTab>& tabs, const TabReorder& reorder);

}  // namespace orvo::feat::shell
