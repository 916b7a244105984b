#pragma once
// The shell's menus: the row widgets every menu draws with (an elided label,
// the command row, the separator, submenu titles) and the bodies of the File,
// Recents, Edit, All tools, View, Image, Mode, Window, Help and More commands
// menus. A body is drawn inside an open menu every frame and keeps nothing
// between frames; a chosen entry closes its menu first, then runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "feat/shell/shell_feature.h"
#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/palette.h"

namespace orvo::feat::shell {

// Every menu is at least this wide; File and Help are exactly this wide.
inline constexpr float kMenuWidth = 278.0f;

// ---- rows ------------------------------------------------------------------

// `text` cut to fit `width` in `font`: unchanged when it fits, else cut at a
// word boundary where there is one (anywhere otherwise) and ended with "…";
// only "…" when nothing else fits, and empty when not even that does.
std::string elide_to_width(const ui::kit::FontId& font, std::string_view text, float width);

// Paints `text` on one line inside the rectangle, elided to its width, at its
// left edge and vertically centred, clipped to the rectangle.
void elided_label_galley(ui::Context& ctx, ImVec2 min, ImVec2 max, std::string_view text, float size,
                         std::string_view family, ui::kit::Colour colour);

// The fill of a hovered menu row: whichever of colours 1, 26 and 27
// contrasts most with colour 32 (27 before 1 before 26 on equal ratios).
ui::kit::Colour menu_hover_colour(const ui::kit::Palette& p);

// One command row: the label on the left, the secondary text (a shortcut)
// right-aligned; clickable only while enabled, reported as a button named
// `identity`.
ui::kit::Response command_menu_row(ui::Context& ctx, const ui::kit::Palette& p, std::string_view label,
                                   std::string_view secondary, std::string_view identity, bool enabled, float width,
                                   float height);

// A thin rule across the menu, 11 points high.
void menu_separator(ui::Context& ctx);

// The translated title of a menu or submenu (drawn in semibold 12).
std::string menu_title_text(std::string_view key);

// A submenu of the current menu titled with the translation of `key`, at
// least kMenuWidth wide; true while open (then call ImGui::EndMenu).
bool begin_submenu(ui::Context& ctx, std::string_view key, std::string_view hover_text = {});

// ---- the command entry -------------------------------------------------------

// One entry for the registry command `id`: label, shortcut, refusal (in the
// tooltip only) and the highlight of an active rail tool. Nothing for an
// unknown id. Choosing it closes the menu, then runs the command.
void command_menu_item(ShellFeature& shell, ui::Context& ctx, std::string_view id, ui::Shared& shared);

// ---- menu bodies -------------------------------------------------------------

void file_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void recent_files_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void help_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void edit_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void all_tools_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void view_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void image_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void sample_depth_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
void window_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
// The Next step button, the Edit, View, Image and Window submenus and, when
// `narrow`, the commands the bar leaves out.
void more_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared, bool narrow);
// The next workflow step's caption ("Next: Studio"), hover text and
// workspace; none in the last workspace.
struct NextStep {
  std::string caption, hover;
  ui::Workspace workspace = ui::Workspace::Browse;
};
std::optional<NextStep> workflow_next_step(const ui::Shared& shared);
void workflow_next_button(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);
// The four standard menus as a row of menus (Edit, View, Image, Window).
void standard_menus_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);

// The soft-proof controls of the View menu's submenu (empty for now).
void soft_proof_controls_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared);

// ---- pieces the bodies decide with -------------------------------------------

// The Free Transform launch: the named command "tools.layer_transform", a
// line feed and the target as JSON; or the translation key of the refusal.
std::expected<ui::Action, std::string_view> free_transform_action(const ui::Shared& shared);

// The request to open the rail customisation panel, kept in the context's
// store until the panel takes it.
struct RailCustomiseRequest {
  bool open = false;
  ui::Workspace workspace = ui::Workspace::Develop;
};
void request_rail_customise(ui::Context& ctx, ui::Workspace workspace);
std::optional<RailCustomiseRequest> rail_customise_request(ui::Context& ctx);

// A recent file's caption (its file name) and hover text (the whole path,
// without Windows verbatim prefixes).
std::string recent_file_caption(const std::filesystem::path& path);
std::string recent_file_hover(const std::filesystem::path& path);

}  // namespace orvo::feat::shell
