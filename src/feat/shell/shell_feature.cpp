#include "feat/shell/shell_feature.h"

#include <algorithm>
#include <ctime>

#include "app_core/i18n/i18n.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "engine/image_open/raw_open_flag.h"
#include "feat/shell/command_lists.h"
#include "feat/shell/shell_prefs.h"
#include "feat/shell/shell_texts.h"
#include "feat/shell/system_motion.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette.h"
#include "ui/rail/rail_launch.h"

namespace orvo::feat::shell {
namespace {

using ui::Action;
using K = Action::Kind;
namespace json = core::json;

constexpr std::string_view kPinnedKey = "shell.pinned";
constexpr std::string_view kRecentKey = "shell.recent_commands";
constexpr std::string_view kFamiliesKey = "shell.rail.families.v1";
constexpr std::string_view kFocusKey = "live.shell.focus";
constexpr std::string_view kWorkspaceKey = "shell.workspace";
constexpr std::string_view kSkins[] = {"carbon", "riso", "sumi"};

struct FamilyTools {
  std::string_view family;
  std::vector<std::string_view> tools;
};
const std::vector<FamilyTools>& family_table() {
  static const std::vector<FamilyTools> table = {
      {"select", {"lasso", "marquee_rect", "marquee_ellipse", "pixel_lasso", "magic_wand"}},
      {"draw", {"pen", "brush"}},
      {"retouch", {"eraser", "stamp", "warp", "healing", "spot_heal", "object_remove", "red_eye"}},
      {"shapes", {"rect", "ellipse", "polygon", "line", "arrow", "star", "speech_bubble"}},
      {"tone", {"dodge", "burn"}},
      {"detail", {"blur", "sharpen", "smudge"}},
      {"measure", {"ruler", "color_sampler"}},
  };
  return table;
}

// The "last" object of the stored family memory, or none.
std::optional<std::map<std::string, std::string, std::less<>>> stored_last(const json::Value& value) {
  const json::Value* record = &value;
  if (const auto* array = value.as_array()) {
    if (array->size() != 1) return std::nullopt;
    record = &(*array)[0];
  }
  if (!record->is_object()) return std::nullopt;
  const json::Value* last = record->find("last");
  if (!last) return std::map<std::string, std::string, std::less<>>{};
  if (!last->is_object()) return std::nullopt;
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [family, tool] : *last->as_object()) {
    if (!tool.is_string()) return std::nullopt;
    out.emplace(family, *tool.as_string());
  }
  return out;
}

struct SettingsTarget {
  std::string_view key, anchor;
  std::uint8_t tab;
};
constexpr SettingsTarget kSettingsTargets[] = {
    {"r69.guide.replay", "guide", 1},           {"r74.training.title", "retouch-training", 1},
    {"topbar.language", "language", 1},         {"shell.settings_session_title", "session", 1},
    {"r69.motion.reduce", "appearance", 2},     {"shell.skin", "appearance", 2},
    {"shell.auto", "appearance", 2},            {"shell.manual", "appearance", 2},
    {"shell.skin.carbon", "appearance", 2},     {"shell.skin.riso", "appearance", 2},
    {"shell.skin.sumi", "appearance", 2},       {"shell.rulers", "rulers", 3},
    {"shell.ruler_unit", "rulers", 3},          {"shell.raw_float", "raw", 4},
    {"files.color.keepNumbers", "colour", 4},   {"shell.check_update", "updates", 5},
    {"shortcuts.title", "keyboard", 6},         {"shell.build_version", "about", 7},
    {"settings.openAbout", "about", 7},         {"shell.community.label", "about", 7},
};

// A plug-in management request.
struct PluginManageRequest {
  std::uint64_t catalog_generation = 0;
  std::string plugin_id;
};
struct ReloadRequest {};

int local_weekday() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 1;
  return tm.tm_wday;
}

bool is_optional_tool(ui::Tool tool) { return ui::is_feature_provided(tool); }

// The plug-in host's id check: a plain file-name-safe id.
bool plugin_id_is_safe(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == ".." || id.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace
}  // namespace orvo::feat::shell

namespace orvo::core::json {
template <>
struct Describe<feat::shell::PluginManageRequest> {
  static constexpr auto record =
      json::record<feat::shell::PluginManageRequest>(
          "PluginManageRequest", field("catalog_generation", &feat::shell::PluginManageRequest::catalog_generation),
          field("plugin_id", &feat::shell::PluginManageRequest::plugin_id))
          .strict();
};
template <>
struct Describe<feat::shell::ReloadRequest> {
  static constexpr auto record = json::record<feat::shell::ReloadRequest>("ReloadRequest").strict();
};
}  // namespace orvo::core::json

namespace orvo::feat::shell {

bool RailFamilies::allowed(std::string_view family, std::string_view tool_id) {
  if (!ui::RailTool::from_id(tool_id)) return false;
  for (const auto& entry : family_table()) {
    if (entry.family == family)
      return std::find(entry.tools.begin(), entry.tools.end(), tool_id) != entry.tools.end();
  }
  return false;
}

void RailFamilies::record_tool(ui::Tool tool) {
  const std::string_view id = ui::RailTool(tool).id();
  for (const auto& entry : family_table()) {
    if (std::find(entry.tools.begin(), entry.tools.end(), id) != entry.tools.end()) {
      last.insert_or_assign(std::string(entry.family), std::string(id));
      return;
    }
  }
}

std::string_view skin_name(std::uint8_t index) { return kSkins[index < 3 ? index : 0]; }

std::uint8_t skin_for_weekday(int weekday) {
  constexpr std::uint8_t kByDay[7] = {1, 0, 1, 2, 0, 1, 2};
  return kByDay[weekday >= 0 && weekday < 7 ? weekday : 1];
}

ui::DockPanel default_dock_panel(ui::Workspace workspace) {
  switch (workspace) {
    case ui::Workspace::Browse: return ui::DockPanel::Browse;
    case ui::Workspace::Develop: return ui::DockPanel::Adjust;
    case ui::Workspace::Retouch: return ui::DockPanel::Retouch;
    case ui::Workspace::Studio: return ui::DockPanel::Layers;
    case ui::Workspace::Design: return ui::DockPanel::Templates;
  }
  return ui::DockPanel::Browse;
}

std::optional<ui::Workspace> read_workspace(const json::Value& value) {
  if (const auto* text = value.as_string()) return ui::workspace_from_name(*text);
  if (const auto* object = value.as_object(); object && object->size() == 1) {
    return ui::workspace_from_name(object->begin()->first);
  }
  return std::nullopt;
}

ShellFeature::ShellFeature() : ShellFeature(local_weekday, desktop_animations_enabled) {}

ShellFeature::ShellFeature(WeekdaySource weekday, MotionSource motion)
    : weekday_(std::move(weekday)), motion_(std::move(motion)) {}

ui::Context::TimePoint ShellFeature::now() const {
  return ctx_ ? ctx_->now() : std::chrono::steady_clock::now();
}

NativeLayer ShellFeature::native_layer_state(const ui::Shared& shared) const {
  if (!document_info_ || !shared.active_document || *shared.active_document != document_info_->document) {
    return NativeLayer::Unknown;
  }
  for (const auto& tab : shared.tabs) {
    if (tab.document == document_info_->document) {
      return tab.state.revision == document_info_->revision ? document_info_->native : NativeLayer::Unknown;
    }
  }
  return NativeLayer::Unknown;
}

void ShellFeature::apply_skin(ui::Context& ctx) {
  ui::kit::install_palette(ctx, ui::kit::Palette::for_skin(skin_index_), reduced_motion_);
}

void ShellFeature::leave_focus(ui::Shared& shared) {
  focus_mode_ = false;
  shared.settings.extra.insert_or_assign(std::string(kFocusKey), json::Value(false));
}

void ShellFeature::exit_focus(ui::Shared& shared) { leave_focus(shared); }

void ShellFeature::start(ui::Context& ctx, ui::Shared& shared) {
  register_shell_texts();
  ctx_ = &ctx;
  auto& map = shared.settings.extra;
  pinned_ = clean_command_list(live_state_text_list(map, kPinnedKey).value_or(std::vector<std::string>{}));
  recent_ = clean_command_list(live_state_text_list(map, kRecentKey).value_or(std::vector<std::string>{}));
  families_.last.clear();
  if (const auto it = map.find(kFamiliesKey); it != map.end()) {
    if (auto last = stored_last(it->second)) {
      for (auto& [family, tool] : *last) {
        if (RailFamilies::allowed(family, tool)) families_.last.emplace(family, tool);
      }
    }
  }
  // Skin: a stored mode, else manual when the settings name a skin.
  const std::string& skin = shared.settings.skin;
  const auto named = std::find(std::begin(kSkins), std::end(kSkins), skin);
  const auto mode = live_state_text(map, app::kSkinModeKey);
  if (mode == "manual" || mode == "auto") {
    skin_manual_ = *mode == "manual";
  } else {
    skin_manual_ = named != std::end(kSkins);
  }
  skin_index_ = skin_manual_ ? static_cast<std::uint8_t>(named != std::end(kSkins) ? named - std::begin(kSkins) : 0)
                             : skin_for_weekday(weekday_());
  last_auto_skin_check_ = ctx.now();
  engine::raw_open_float32.store(live_state_bool(map, "raw.open_float32") == true);
  reduced_motion_ = ui::kit::motion::reduced_motion(ctx);
  apply_skin(ctx);
  rulers_visible_ = live_state_bool(map, "shell.rulers").value_or(true);
  const auto unit = live_state_text(map, "tools.ruler_unit");
  ruler_unit_ = unit == "Cm" ? 1 : unit == "In" ? 2 : 0;
  put_rulers_pref(map, rulers_visible_);
  put_ruler_unit_pref(map, ruler_unit_);
  workspace_ = ui::Workspace::Browse;
  if (const auto it = map.find(kWorkspaceKey); it != map.end()) {
    workspace_ = read_workspace(it->second).value_or(ui::Workspace::Browse);
  }
  shared.workspace = workspace_;
  dock_panel_ = default_dock_panel(workspace_);
  shared.dock_panel = dock_panel_;
  leave_focus(shared);
  const auto language = i18n::Language::from_tag(shared.settings.language);
  i18n::set_language(language.value_or(i18n::Language::English));
  shared.settings.language = std::string(i18n::current_language().tag());
  publish_search_scopes(shared);
  request_plugin_reload();
}

void ShellFeature::update(ui::Context& ctx, ui::Shared& shared) {
  ctx_ = &ctx;
  auto& map = shared.settings.extra;
  const auto t = ctx.now();
  publish_search_scopes(shared);
  // Reduced motion: the desktop's animation switch (read at most once a
  // second) or the user's own preference.
  if (!motion_checked_ || t - *motion_checked_ >= std::chrono::seconds(1)) {
    desktop_animations_ = motion_ ? motion_() : std::nullopt;
    motion_checked_ = t;
  }
  const bool wanted = desktop_animations_ != true || live_state_bool(map, "ui.r69.reduce_motion.v1") == true;
  if (wanted != ui::kit::motion::reduced_motion(ctx)) {
    ui::kit::motion::set_reduced_motion(ctx, wanted);
    reduced_motion_ = wanted;
    apply_skin(ctx);
  }
  reduced_motion_ = wanted;
  // Input-method composition.
  composing_last_frame_ = composing_this_frame_;
  composing_this_frame_ = composing_;
  for (bool composing : std::exchange(ctx.composition_events, {})) {
    composing_this_frame_ = true;
    composing_ = composing;
  }
  if (!ctx.window_focused) composing_ = false;
  soft_proof_frame(ctx, shared);
  if (const auto unit = live_state_text(map, "tools.ruler_unit")) ruler_unit_ = *unit == "Cm" ? 1 : *unit == "In" ? 2 : 0;
  // The automatic skin follows the weekday, checked hourly.
  if (!skin_manual_) {
    if (!last_auto_skin_check_ || t - *last_auto_skin_check_ >= kAutoSkinInterval) {
      last_auto_skin_check_ = t;
      skin_index_ = skin_for_weekday(weekday_());
      apply_skin(ctx);
    }
    ctx.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(kAutoSkinInterval));
  }
  // Whoever changed the workspace or the dock panel, focus mode ends.
  if (shared.workspace != workspace_) {
    workspace_ = shared.workspace;
    shared.dock_panel = default_dock_panel(workspace_);
    leave_focus(shared);
  }
  if (shared.dock_panel && *shared.dock_panel != dock_panel_) {
    dock_panel_ = *shared.dock_panel;
    leave_focus(shared);
  }
  document_status_poll(ctx, shared);
  poll_plugin_host(ctx, shared);
  poll_diagnostics(shared);
  families_.record_tool(shared.current_tool);
  // Command runs enter the recent list once their effect shows.
  std::vector<std::string_view> effective;
  std::erase_if(runs_, [&](const CommandRun& run) {
    const Action& a = run.action;
    const bool shows = (a.kind == K::SetWorkspace && a.workspace == shared.workspace) ||
                       (a.kind == K::ShowPanel && shared.dock_panel == a.panel) ||
                       (a.kind == K::SelectTool && a.tool == shared.current_tool);
    if (shows) {
      effective.push_back(run.command_id);
      return true;
    }
    return t >= run.start && t - run.start >= kCommandRunLife;
  });
  for (auto id : effective) record_recent_command(recent_, id);
}

void ShellFeature::save_settings(app::Settings& settings) {
  auto& map = settings.extra;
  put_text_list_pref(map, kPinnedKey, pinned_);
  put_text_list_pref(map, kRecentKey, recent_);
  auto it = map.find(kFamiliesKey);
  if (it == map.end()) {
    it = map.emplace(std::string(kFamiliesKey), json::Value(json::Object{{"last", json::Value(json::Object{})}})).first;
  }
  if (auto* record = it->second.as_object()) {
    if (auto last = record->find("last"); last != record->end() && last->second.is_object()) {
      for (const auto& [family, tool] : families_.last) {
        last->second.as_object()->insert_or_assign(family, json::Value(tool));
      }
    }
  }
  settings.skin = std::string(skin_name(skin_index_));
  settings.language = std::string(i18n::current_language().tag());
  put_skin_mode_pref(map, skin_manual_);
  map.insert_or_assign(std::string(kWorkspaceKey), json::Value(ui::workspace_name(workspace_)));
  put_rulers_pref(map, rulers_visible_);
  put_ruler_unit_pref(map, ruler_unit_);
  map.erase(std::string(kFocusKey));
}

bool ShellFeature::optional_tool_passes(ui::Tool tool, const ui::Shared& shared) const {
  return shared.enabled_feature_tools.contains(tool) && ui::offers(shared.workspace, tool);
}

void ShellFeature::dispatch_action(Action action, ui::Shared& shared) {
  if (action.kind == K::SelectTool && is_optional_tool(action.tool) && !optional_tool_passes(action.tool, shared)) {
    return;
  }
  if (const CommandSpec* command = command_for_action(action)) {
    run_command(*command, shared);
    return;
  }
  if (shared.switch_hold || !shared.leases.empty() || !shared.pending_replies.empty() ||
      live_state_bool(shared.settings.extra, "live.files.busy") == true) {
    return;
  }
  shared.actions.push_back(std::move(action));
}

void ShellFeature::run_command(const CommandSpec& command, ui::Shared& shared) {
  if (disabled_reason(command, shared, native_layer_state(shared))) return;
  Action action;
  constexpr std::string_view kRailCommands[] = {"develop.wb_pick", "shell.navigator", "selection.quick_mask.toggle",
                                                "shell.screen_mode", "shell.rail.customise", "tools.tool_presets"};
  if (std::find(std::begin(kRailCommands), std::end(kRailCommands), command.id) != std::end(kRailCommands)) {
    const auto launch = ui::RailTool::parse_id(command.id)->launch_action(shared);
    if (!launch.action) return;
    action = *launch.action;
  } else {
    action = command.to_action();
  }
  const auto record = [&](const Action& a) { runs_.push_back(CommandRun{command.id, a, now()}); };
  switch (action.kind) {
    case K::SelectTool:
      if (action.tool == ui::Tool::Layers) {
        leave_focus(shared);
        shared.actions.push_back(action);
        shared.actions.push_back(Action::show_panel(ui::DockPanel::Layers));
      } else {
        shared.actions.push_back(action);
      }
      record(action);
      break;
    case K::ShowPanel:
      leave_focus(shared);
      shared.actions.push_back(action);
      record(action);
      break;
    case K::SetWorkspace:
      leave_focus(shared);
      shared.actions.push_back(action);
      shared.actions.push_back(Action::show_panel(default_dock_panel(action.workspace)));
      record(action);
      break;
    default: shared.actions.push_back(std::move(action)); break;
  }
}

void ShellFeature::open_page(ShellPage page, ui::Shared& shared) {
  if (page == ShellPage::Errors) {
    for (const auto& entry : shared.error_log) errors_seen_ = std::max(errors_seen_, entry.occurrence);
  }
  if (page == ShellPage::Settings) settings_anchor_.clear();
  search_open_ = false;
  open_page_ = page;
  if (page == ShellPage::Diagnostics) start_diagnostics(shared);
  if (ctx_) ctx_->request_repaint();
}

void ShellFeature::close_page() {
  if ((open_page_ == ShellPage::Notices || open_page_ == ShellPage::Diagnostics) && return_to_about_) {
    open_page_ = ShellPage::About;
    return;
  }
  open_page_ = ShellPage::None;
}

void ShellFeature::cycle_tool(bool tone, ui::Shared& shared) {
  const CommandSpec* command = find_command(tone ? "tool.dodge" : "tool.color_sampler");
  if (!command || open_page_ != ShellPage::None || shared.live_flag("live.text.editing") || shared.editing_locked() ||
      disabled_reason(*command, shared, native_layer_state(shared))) {
    return;
  }
  const ui::Tool pair[2] = {tone ? ui::Tool::Dodge : ui::Tool::ColorSampler, tone ? ui::Tool::Burn : ui::Tool::Ruler};
  const int first = shared.current_tool == pair[0] ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    const ui::Tool candidate = pair[(first + i) % 2];
    if (optional_tool_passes(candidate, shared)) {
      shared.actions.push_back(Action::select_tool(candidate));
      return;
    }
  }
}

bool ShellFeature::handle_named(const Action& action, ui::Shared& shared) {
  const std::string& text = action.text;
  const std::string_view id = action.command_id();
  if (text.size() >= 20 && text.starts_with("shell.settings_open\n")) {
    const std::string_view key = std::string_view(text).substr(20);
    for (const auto& target : kSettingsTargets) {
      if (target.key != key) continue;
      settings_tab_ = target.tab;
      open_page(ShellPage::Settings, shared);
      settings_anchor_ = target.anchor;
      return true;
    }
    return false;
  }
  if (text == "tools.cycle_tone" || text == "tools.cycle_measure") {
    cycle_tool(text == "tools.cycle_tone", shared);
    return true;
  }
  if (id == "shell.plugins_reload" || id == "shell.plugins_enable" || id == "shell.plugins_disable" ||
      id == "shell.plugins_uninstall") {
    auto refuse = [&](std::string_view key) {
      register_shell_texts();
      shared.push_notice(ui::Notice{i18n::translate(key), ui::NoticeLevel::Warning, {}});
      return true;
    };
    if (text.size() > 1024) return refuse("s4.plugins.invalidRequest");
    if (shared.editing_locked()) return refuse("s4.plugins.locked");
    const auto lf = text.find('\n');
    if (lf == std::string::npos) return refuse("s4.plugins.invalidRequest");
    const std::string_view payload = std::string_view(text).substr(lf + 1);
    if (id == "shell.plugins_reload") {
      if (!json::read_text<ReloadRequest>(payload)) return refuse("s4.plugins.invalidRequest");
      request_plugin_reload();
      return true;
    }
    auto request = json::read_text<PluginManageRequest>(payload);
    if (!request) return refuse("s4.plugins.invalidRequest");
    if (!plugin_id_is_safe(request->plugin_id)) return refuse("s4.plugins.unsafePath");
    // No plug-in catalog is loaded yet: generation 0, no plug-ins.
    if (request->catalog_generation != 0) return refuse("s4.plugins.staleCatalog");
    return refuse("s4.plugins.notFound");
  }
  if (text == "shell.tasks") open_page(ShellPage::Tasks, shared);
  else if (text == "shell.errors") open_page(ShellPage::Errors, shared);
  else if (text == "shell.notices") open_page(ShellPage::Notices, shared);
  else if (text == "shell.plugins") open_page(ShellPage::Plugins, shared);
  else if (text == "shell.rotate_left" || text == "shell.rotate_right" || text == "shell.flip_h" ||
           text == "shell.flip_v") {
    orient_document(text, shared);
  } else if (text == "shell.mode_8" || text == "shell.mode_16" || text == "shell.mode_32") {
    change_sample_depth(text == "shell.mode_8" ? 0 : text == "shell.mode_16" ? 1 : 2, shared);
  } else if (text == "shell.request_exit") {
    shared.actions.push_back(Action::quit());
  } else if (text == "shell.toggle_rulers") {
    rulers_visible_ = !rulers_visible_;
    put_rulers_pref(shared.settings.extra, rulers_visible_);
  } else if (text == "shell.workflow_guide") {
    if (open_page_ != ShellPage::None) close_page();
  } else {
    return false;
  }
  return true;
}

bool ShellFeature::handle_kind(const Action& action, ui::Shared& shared) {
  switch (action.kind) {
    case K::ToggleFocus:
      focus_mode_ = !focus_mode_;
      shared.settings.extra.insert_or_assign(std::string(kFocusKey), json::Value(focus_mode_));
      return true;
    case K::ShowShortcuts: open_page(ShellPage::Shortcuts, shared); return true;
    case K::CommandPalette:
      if (search_open_) {
        search_open_ = false;
      } else {
        if (open_page_ != ShellPage::None) close_page();
        search_open_ = true;
      }
      return true;
    case K::CloseModal:
      if (open_page_ == ShellPage::None && !search_open_ && !focus_mode_) return false;
      if (composing_ || composing_this_frame_) return true;
      if (open_page_ != ShellPage::None) close_page();
      else if (search_open_) search_open_ = false;
      else exit_focus(shared);
      return true;
    case K::ShowAbout:
      return_to_about_ = false;
      open_page(ShellPage::About, shared);
      return true;
    case K::ShowDiagnostics:
      return_to_about_ = open_page_ == ShellPage::About;
      open_page(ShellPage::Diagnostics, shared);
      return true;
    case K::ShowSettings: open_page(ShellPage::Settings, shared); return true;
    default: return false;
  }
}

bool ShellFeature::handle_unclaimed_action(const Action& action, ui::Shared& shared) {
  // The rail customiser opens for the command or for a current rail launch.
  if (open_page_ == ShellPage::None && !shared.editing_locked() && !shared.switch_hold && shared.leases.empty() &&
      shared.pending_replies.empty() && !shared.live_flag("live.text.editing")) {
    if (action == Action::custom("shell.rail.customise")) return true;
    if (auto envelope = ui::parse_rail_launch(action);
        envelope && envelope->action == ui::RailTool(ui::RailTool::Kind::RailCustomise) &&
        !ui::unavailable_reason(*envelope, shared)) {
      return true;
    }
  }
  bool handled = false;
  bool record = false;
  if (action.kind == K::Custom) {
    const std::string& text = action.text;
    const bool routed = (text.size() >= 20 && text.starts_with("shell.settings_open\n")) ||
                        text == "tools.cycle_tone" || text == "tools.cycle_measure" ||
                        action.command_id().starts_with("shell.plugins_");
    handled = handle_named(action, shared);
    record = handled && !routed;
  } else {
    handled = record = handle_kind(action, shared);
  }
  if (!handled) return false;
  if (record) {
    if (const CommandSpec* command = command_for_action(action)) {
      const std::string_view cid = command->id;
      const bool skipped = cid == "edit.delete" || cid == "ui.commandSearch" || cid == "ui.closeModal" ||
                           action.text.starts_with("shell.rotate_") || action.text.starts_with("shell.flip_") ||
                           action.text.starts_with("shell.request_exit");
      if (!skipped) record_recent_command(recent_, cid);
    }
    if (ctx_) ctx_->request_repaint();
  }
  return true;
}

}  // namespace orvo::feat::shell
