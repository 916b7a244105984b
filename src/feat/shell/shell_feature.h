#pragma once
// The shell feature module: the application-wide shell state (pinned and
// recent commands, the rail family memory, skin, rulers, workspace, the open
// shell page, focus mode, input-method composition), its preferences (read
// on the first frame, written at every settings save) and the two ways the
// chrome acts: `run_command` for a registry command and `dispatch_action`
// for any other action. It also takes the actions nobody else claimed that
// name the shell's own commands and pages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feat/shell/command_availability.h"
#include "feat/shell/command_registry.h"
#include "feat/shell/rail_colours.h"
#include "ui/feature_module.h"

namespace orvo::feat::shell {

enum class ShellPage : std::uint8_t {
  Shortcuts = 0,
  Settings = 1,
  About = 2,
  Notices = 3,
  Diagnostics = 4,
  Plugins = 5,
  Tasks = 6,
  Errors = 7,
  None = 8,
};

// A registry command that was run and whose effect has not shown yet.
struct CommandRun {
  std::string_view command_id;
  ui::Action action;
  ui::Context::TimePoint start;
};

// The last tool used in each rail family.
struct RailFamilies {
  std::map<std::string, std::string, std::less<>> last;
  // Whether the family may remember the tool.
  static bool allowed(std::string_view family, std::string_view tool_id);
  // The current tool becomes its family's last tool.
  void record_tool(ui::Tool tool);
};

// The small logo of the top bar: a texture the window registers once (the
// embedded logo decoded), drawn 30 x 30. Without one the bar draws a plain
// disc in its place.
void set_small_logo_texture(ui::Context& ctx, void* texture);
void* small_logo_texture(ui::Context& ctx);

// The skins by index: 0 "carbon", 1 "riso", 2 "sumi".
std::string_view skin_name(std::uint8_t index);
// The skin of a weekday (0 Sunday .. 6 Saturday).
std::uint8_t skin_for_weekday(int weekday);
// The default dock panel of a workspace.
ui::DockPanel default_dock_panel(ui::Workspace workspace);
// A workspace stored as its name or as an object with that single key.
std::optional<ui::Workspace> read_workspace(const core::json::Value& value);

class ShellFeature final : public ui::FeatureModule {
 public:
  // The local weekday, 0 Sunday .. 6 Saturday.
  using WeekdaySource = std::function<int()>;
  // Whether the desktop wants animations; none when it cannot tell.
  using MotionSource = std::function<std::optional<bool>()>;

  ShellFeature();
  ShellFeature(WeekdaySource weekday, MotionSource motion);

  std::string_view id() const override { return "shell"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  void save_settings(app::Settings& settings) override;
  void discard_unsaved(ui::Shared&) override { discard_plugin_work(); }
  bool canvas_capture(const ui::CanvasResponse&, const ui::Region&, ui::Shared&) override { return false; }
  bool handle_unclaimed_action(const ui::Action& action, ui::Shared& shared) override;
  // The shell draws all four framing areas (frame_areas.cpp).
  bool area_ui(ui::Area area, ui::Region& region, ui::Shared& shared) override;

  // The chrome's two ways to act.
  void dispatch_action(ui::Action action, ui::Shared& shared);
  void run_command(const CommandSpec& command, ui::Shared& shared);

  void open_page(ShellPage page, ui::Shared& shared);
  void close_page();
  void exit_focus(ui::Shared& shared);
  // The document information cache: what the document status poll learnt
  // of one document at one revision (sample depth 0 8-bit, 1 16-bit, 2
  // float; native layers or not).
  struct DocumentInfo {
    std::uint64_t document = 0;
    std::uint64_t revision = 0;
    std::uint8_t depth = 3;
    NativeLayer native = NativeLayer::Unknown;
  };
  void set_document_info(DocumentInfo info) { document_info_ = info; }
  // The cached answer while it describes the active document at its tab's
  // revision; unknown otherwise.
  NativeLayer native_layer_state(const ui::Shared& shared) const;

  const std::vector<std::string>& pinned_commands() const { return pinned_; }
  const std::vector<std::string>& recent_commands() const { return recent_; }
  const RailFamilies& rail_families() const { return families_; }
  // The painting tools' working colours (the rail's colour section edits them).
  const RailColours& rail_colours() const { return rail_colours_; }
  const std::vector<CommandRun>& command_runs() const { return runs_; }
  std::uint8_t skin_index() const { return skin_index_; }
  bool skin_manual() const { return skin_manual_; }
  bool focus_mode() const { return focus_mode_; }
  bool rulers_visible() const { return rulers_visible_; }
  std::uint8_t ruler_unit() const { return ruler_unit_; }
  ShellPage page() const { return open_page_; }
  std::uint8_t settings_tab() const { return settings_tab_; }
  std::string_view settings_anchor() const { return settings_anchor_; }
  bool command_search_open() const { return search_open_; }
  bool composing() const { return composing_; }
  bool composing_this_frame() const { return composing_this_frame_; }

  static constexpr std::chrono::seconds kAutoSkinInterval{3600};
  static constexpr std::chrono::seconds kCommandRunLife{5};

 private:
  void apply_skin(ui::Context& ctx);
  void top_bar_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared);
  void workspace_bar_ui(ui::Context& ctx, ui::Shared& shared, float width);
  void menu_body_ui(std::string_view group, ui::Shared& shared);
  void more_menu_ui(ui::Context& ctx, ui::Shared& shared, bool very_narrow);
  void tab_row_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared);
  void rail_column_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared);
  void chrome_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared);
  bool quick_command_button(ui::Context& ctx, ui::Shared& shared, std::string_view command_id, char32_t glyph,
                            std::string_view caption);
  // Work whose own parts come later; each is called where the shell's frame
  // needs it and does nothing yet (shell_hooks.cpp).
  void publish_search_scopes(ui::Shared& shared);
  void soft_proof_frame(ui::Context& ctx, ui::Shared& shared);
  void document_status_poll(ui::Context& ctx, ui::Shared& shared);
  void request_plugin_reload();
  void poll_plugin_host(ui::Context& ctx, ui::Shared& shared);
  void discard_plugin_work();
  void poll_diagnostics(ui::Shared& shared);
  void start_diagnostics(ui::Shared& shared);
  // "shell.rotate_left" ... "shell.flip_v" and "shell.mode_8" ... "shell.mode_32".
  void orient_document(std::string_view command, ui::Shared& shared);
  void change_sample_depth(std::uint8_t depth, ui::Shared& shared);
  void leave_focus(ui::Shared& shared);
  bool handle_named(const ui::Action& action, ui::Shared& shared);
  bool handle_kind(const ui::Action& action, ui::Shared& shared);
  void cycle_tool(bool tone, ui::Shared& shared);
  bool optional_tool_passes(ui::Tool tool, const ui::Shared& shared) const;
  ui::Context::TimePoint now() const;

  WeekdaySource weekday_;
  MotionSource motion_;
  ui::Context* ctx_ = nullptr;
  std::vector<std::string> pinned_;
  std::vector<std::string> recent_;
  RailFamilies families_;
  RailColours rail_colours_;
  bool skin_manual_ = false;
  std::uint8_t skin_index_ = 0;
  std::optional<ui::Context::TimePoint> last_auto_skin_check_;
  bool focus_mode_ = false;
  bool rulers_visible_ = true;
  std::uint8_t ruler_unit_ = 0;
  ui::Workspace workspace_ = ui::Workspace::Browse;
  ui::DockPanel dock_panel_ = ui::DockPanel::Browse;
  ShellPage open_page_ = ShellPage::None;
  bool composing_ = false;
  bool composing_this_frame_ = false;
  bool composing_last_frame_ = false;
  std::vector<CommandRun> runs_;
  bool search_open_ = false;
  bool return_to_about_ = false;
  std::uint8_t settings_tab_ = 0;
  std::string settings_anchor_;
  bool reduced_motion_ = false;
  std::optional<bool> desktop_animations_;
  std::optional<ui::Context::TimePoint> motion_checked_;
  std::uint64_t errors_seen_ = 0;
  std::optional<DocumentInfo> document_info_;
};

}  // namespace orvo::feat::shell
