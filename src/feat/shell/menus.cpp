// The command entry and the bodies of the shell's menus.

#include "feat/shell/menus.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "app_core/i18n/i18n.h"
#include "app_core/i18n/text.h"
#include "core/json/record.h"
#include "ui/kit/layer.h"
#include "ui/kit/store.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;
using ui::Action;

// The one key every shell menu registers its surface under.
constexpr std::string_view kSurfaceKey = "shell.menu.surface";

void register_surface(ui::Context& ctx) {
  kit::register_motion_surface(ctx, ImGui::GetID(kSurfaceKey.data(), kSurfaceKey.data() + kSurfaceKey.size()));
}

// The six rail tools that are commands rather than canvas tools.
constexpr std::array<std::string_view, 6> kRailCommands = {"develop.wb_pick",  "shell.navigator",
                                                           "selection.quick_mask.toggle", "shell.screen_mode",
                                                           "shell.rail.customise", "tools.tool_presets"};

float row_width() { return std::max(ImGui::GetContentRegionAvail().x, 240.0f); }

// A selectable row (layouts, documents) with its text vertically centred.
bool selectable_row(const std::string& label, bool selected) {
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
  const bool clicked = ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups,
                                         ImVec2(row_width(), 32));
  ImGui::PopStyleVar();
  return clicked;
}

ImFont* face_of(const kit::FontId& font) { return font.face ? font.face : ImGui::GetFont(); }

void tooltip(std::string_view text) { ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data()); }

// The highlighted row of an active rail tool: the selected segment fill, the
// label in semibold and the shortcut in a chip.
kit::Response highlighted_row(ui::Context& ctx, const kit::Palette& p, std::string_view label,
                              std::string_view shortcut, std::string_view identity, bool enabled) {
  kit::Response r;
  const float width = row_width();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(identity.data(), identity.data() + identity.size());
  r.clicked = ImGui::InvisibleButton("active", ImVec2(width, 40)) && enabled;
  ImGui::PopID();
  ImGui::EndDisabled();
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  r.held = ImGui::IsItemActive();
  r.enabled = enabled;
  kit::record_access(ctx, "button", identity, enabled, true);
  if (!ImGui::IsItemVisible()) return r;
  const kit::ButtonStates states = enabled ? kit::segment_states(p, true) : kit::disabled_states(p);
  const kit::StateColours& look = !enabled ? states.noninteractive
                                  : r.held ? states.pressed
                                  : r.hovered ? states.hovered
                                              : states.inactive;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.min, r.max, look.fill.u32(), 8);
  float w = 0;
  if (!shortcut.empty()) {
    const kit::FontId mono = kit::font_id(ctx, 12, "monospace");
    w = face_of(mono)->CalcTextSizeA(mono.size, FLT_MAX, 0.0f, shortcut.data(), shortcut.data() + shortcut.size()).x + 14;
  }
  elided_label_galley(ctx, ImVec2(r.min.x + 10, r.min.y + 4), ImVec2(r.max.x - 20 - w, r.max.y - 4), label, 12,
                      "semibold", p[C::link]);
  if (!shortcut.empty()) {
    const float centre = (r.min.y + r.max.y) * 0.5f;
    const ImVec2 chip(r.max.x - 10 - w, centre - 12);
    // A filled chip holding the shortcut.
    const ImVec2 chip_max(r.max.x - 10, centre + 12);
    dl->PushClipRect(chip, chip_max, true);
    dl->AddRectFilled(chip, chip_max, p[C::card].u32(), 6);
    const kit::FontId mono = kit::font_id(ctx, 12, "monospace");
    dl->AddText(face_of(mono), mono.size, ImVec2(chip.x + 7, centre - mono.size * 0.5f), p[C::text].u32(),
                shortcut.data(), shortcut.data() + shortcut.size());
    dl->PopClipRect();
  }
  return r;
}

}  // namespace

// ---- the command entry -------------------------------------------------------

void command_menu_item(ShellFeature& shell, ui::Context& ctx, std::string_view id, ui::Shared& shared) {
  const CommandSpec* command = find_command(id);
  if (!command) return;
  const NativeLayer native = shell.native_layer_state(shared);
  const auto reason = disabled_reason(*command, shared, native);
  const bool enabled = !reason;
  const std::string label = i18n::translate(command->label_key);
  const std::string shortcut = command_shortcut_text(*command, shared.settings.extra);
  const std::string identity = shortcut.empty() ? label : label + "    " + shortcut;
  bool active = false;
  if (std::find(kRailCommands.begin(), kRailCommands.end(), command->id) != kRailCommands.end()) {
    if (auto tool = ui::RailTool::parse_id(command->id)) active = tool->availability(shared).active;
  }
  const kit::Palette p = kit::Palette::for_mode(ctx, kit::Palette::current(ctx).dark);
  const kit::Response r = active ? highlighted_row(ctx, p, label, shortcut, identity, enabled)
                                 : command_menu_row(ctx, p, label, shortcut, identity, enabled, row_width(), 40);
  if (r.hovered) {
    const std::string hover = command_hover_text(*command, shared.settings.extra);
    tooltip(enabled ? hover : hover + "\n" + *reason);
  }
  if (r.clicked && enabled) {
    ImGui::CloseCurrentPopup();
    shell.run_command(*command, shared);
  }
}

// ---- Free Transform ------------------------------------------------------------

namespace {

struct LayerTransformTarget {
  std::uint64_t document_id = 0;
  std::uint64_t layer_id = 0;
  std::uint64_t source_asset_id = 0;
};

constexpr auto describe_json(std::type_identity<LayerTransformTarget>) {
  namespace json = core::json;
  return json::record<LayerTransformTarget>("LayerTransformTarget",
                                            json::field("document_id", &LayerTransformTarget::document_id),
                                            json::field("layer_id", &LayerTransformTarget::layer_id),
                                            json::field("source_asset_id", &LayerTransformTarget::source_asset_id));
}

}  // namespace

std::expected<Action, std::string_view> free_transform_action(const ui::Shared& shared) {
  const ui::DocumentTab* tab = nullptr;
  if (shared.active_document) {
    for (const auto& t : shared.tabs) {
      if (t.document == *shared.active_document) tab = &t;
    }
  }
  if (!tab) return std::unexpected("shell.ft.noDoc");
  if (!tab->selected_layer) return std::unexpected("shell.ft.noLayer");
  const auto& layers = tab->state.layers;
  const auto layer = std::find_if(layers.begin(), layers.end(),
                                  [&](const engine::LayerState& l) { return l.id == *tab->selected_layer; });
  if (layer == layers.end()) return std::unexpected("shell.ft.noLayer");
  if (layer->locked) return std::unexpected("shell.ft.locked");
  // The layer state carries no text content yet, so no layer counts as text.
  if (shared.switch_hold || !shared.leases.empty() || !shared.pending_replies.empty()) {
    return std::unexpected("shell.ft.busy");
  }
  const LayerTransformTarget target{tab->document, layer->id, layer->source_asset_id};
  return Action::custom("tools.layer_transform\n" + core::json::write_text(target));
}

namespace {

void free_transform_item(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  const auto action = free_transform_action(shared);
  const std::string label = i18n::translate("shell.menu.freeTransform");
  constexpr std::string_view kShortcut = "Ctrl+T";
  const std::string identity = label + "    " + std::string(kShortcut);
  const kit::Palette p = kit::Palette::for_mode(ctx, kit::Palette::current(ctx).dark);
  const kit::Response r = command_menu_row(ctx, p, label, kShortcut, identity, action.has_value(), row_width(), 40);
  if (r.hovered) tooltip(action ? label : label + "\n" + i18n::translate(action.error()));
  if (r.clicked && action) {
    ImGui::CloseCurrentPopup();
    shell.dispatch_action(*action, shared);
  }
}

const kit::Id kRailCustomiseKey = kit::hash_id("shell.rail_customise.request");

}  // namespace

void request_rail_customise(ui::Context& ctx, ui::Workspace workspace) {
  RailCustomiseRequest request;
  request.open = true;
  request.workspace = workspace == ui::Workspace::Browse ? ui::Workspace::Develop : workspace;
  ctx.store().insert(kRailCustomiseKey, request);
}

std::optional<RailCustomiseRequest> rail_customise_request(ui::Context& ctx) {
  return ctx.store().get<RailCustomiseRequest>(kRailCustomiseKey);
}

// ---- Edit ---------------------------------------------------------------------

void edit_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id : {"edit.undo", "edit.redo", "edit.copyAdjustments", "edit.pasteAdjustments", "edit.delete",
                              "selection.all", "selection.deselect", "selection.invert", "selection.feather_dialog",
                              "selection.from_mask", "selection.to_mask", "object_remove.selected",
                              "selection.quick_mask.toggle", "edit.group", "edit.ungroup"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  if (begin_submenu(ctx, "r71.rail.all")) {
    all_tools_menu_ui(shell, ctx, shared);
    ImGui::EndMenu();
  }
  for (std::string_view id : {"shell.rail.customise", "tools.tool_presets", "develop.wb_pick"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  free_transform_item(shell, ctx, shared);
  command_menu_item(shell, ctx, "ui.settings", shared);
}

void all_tools_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  if (shared.workspace == ui::Workspace::Browse) return;
  const kit::Palette p = kit::Palette::current(ctx);
  for (ui::RailTool tool : ui::rail_tools(shared.workspace, ui::RailTool(shared.current_tool))) {
    const ui::RailToolState state = tool.availability(shared);
    const std::string title = i18n::translate(tool.title_key());
    const bool enabled = state.enabled && !state.reason;
    ImGui::PushID(tool.index());
    const kit::Response r = kit::kit_button(ctx, p, kit::ButtonVariant::Quiet, title, enabled, 260, 36);
    ImGui::PopID();
    if (!enabled && state.reason && r.hovered) tooltip(*state.reason);
    if (r.clicked && enabled) {
      if (tool == ui::RailTool(ui::RailTool::Kind::RailCustomise)) {
        request_rail_customise(ctx, shared.workspace);
      } else if (auto launch = tool.launch_action(shared); launch.action) {
        shell.dispatch_action(*launch.action, shared);
      }
      ImGui::CloseCurrentPopup();
    }
  }
}

// ---- View ---------------------------------------------------------------------

namespace {

void layout_menu_item(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared, std::string_view layout_id,
                      std::string_view label_key, bool available, std::optional<Action> action, bool selected) {
  const std::string label = i18n::translate(label_key);
  const bool enabled = available && action.has_value();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(layout_id.data(), layout_id.data() + layout_id.size());
  const bool clicked = selectable_row(label, selected);
  ImGui::PopID();
  ImGui::EndDisabled();
  kit::record_access(ctx, "button", label, enabled, selected);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    if (enabled) {
      tooltip(label);
    } else {
      tooltip(i18n::translate(layout_id == "pip"    ? "shell.pip_unavailable"
                              : layout_id == "grid" ? "shell.grid_unavailable"
                                                    : "shell.split_unavailable"));
    }
  }
  if (clicked && enabled) {
    ImGui::CloseCurrentPopup();
    shell.dispatch_action(*action, shared);
  }
}

Action layout_action(ui::ViewLayout layout) {
  Action a = Action::of(Action::Kind::SetViewLayout);
  a.layout = layout;
  return a;
}

}  // namespace

void soft_proof_controls_ui(ShellFeature&, ui::Context& ctx, ui::Shared&) { register_surface(ctx); }

void view_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id :
       {"view.zoomIn", "view.zoomOut", "view.zoomReset", "view.actual", "view.compare", "view.focus", "view.rulers"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  menu_separator(ctx);
  for (std::string_view panel : {"adjust", "layers", "history", "properties", "color", "looks", "lut", "browse",
                                 "retouch", "canvas", "templates"}) {
    command_menu_item(shell, ctx, "panel." + std::string(panel), shared);
  }
  menu_separator(ctx);
  const auto layout = shared.split_available ? shared.view_layout : ui::ViewLayout::Single;
  const bool pip = shared.pip_available;
  layout_menu_item(shell, ctx, shared, "single", "layout.single", true, layout_action(ui::ViewLayout::Single),
                   layout == ui::ViewLayout::Single);
  layout_menu_item(shell, ctx, shared, "split.h2", "layout.h2", shared.split_available,
                   layout_action(ui::ViewLayout::LeftRight), layout == ui::ViewLayout::LeftRight);
  layout_menu_item(shell, ctx, shared, "split.v2", "layout.v2", shared.split_available,
                   layout_action(ui::ViewLayout::TopBottom), layout == ui::ViewLayout::TopBottom);
  layout_menu_item(shell, ctx, shared, "grid", "layout.grid2x2", false, std::nullopt, false);
  layout_menu_item(shell, ctx, shared, "pip", "pip.open", pip, Action::of(Action::Kind::ToggleOriginalPip),
                   pip && shared.original_pip);
  menu_separator(ctx);
  if (begin_submenu(ctx, "view.proof.title", i18n::translate("view.proof.colours_tip"))) {
    soft_proof_controls_ui(shell, ctx, shared);
    ImGui::EndMenu();
  }
  menu_separator(ctx);
  command_menu_item(shell, ctx, "shell.navigator", shared);
  command_menu_item(shell, ctx, "shell.screen_mode", shared);
}

// ---- Image ----------------------------------------------------------------------

void image_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id : {"edit.autoEnhance", "image.rotateLeft", "image.rotateRight", "image.flipHorizontal",
                              "image.flipVertical", "image.addText", "image.lighting", "image.reset"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  menu_separator(ctx);
  if (begin_submenu(ctx, "shell.menu.mode")) {
    sample_depth_menu_ui(shell, ctx, shared);
    ImGui::EndMenu();
  }
}

void sample_depth_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id : {"image.mode8", "image.mode16", "image.mode32"}) command_menu_item(shell, ctx, id, shared);
}

// ---- Window ---------------------------------------------------------------------

void window_menu_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  if (!shared.tabs.empty()) {
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    for (const auto& tab : shared.tabs) entries.emplace_back(tab.document, tab.title);
    const bool enabled = !shared.switch_hold && shared.leases.empty() && shared.pending_replies.empty();
    for (const auto& [document, title] : entries) {
      const bool selected = shared.active_document && *shared.active_document == document;
      ImGui::BeginDisabled(!enabled);
      ImGui::PushID(static_cast<int>(document));
      const bool clicked = selectable_row(title, selected);
      ImGui::PopID();
      ImGui::EndDisabled();
      kit::record_access(ctx, "button", title, enabled, selected);
      if (clicked && enabled) {
        ImGui::CloseCurrentPopup();
        shell.dispatch_action(Action::activate(document), shared);
      }
    }
  }
  menu_separator(ctx);
  for (std::string_view id : {"ui.plugins", "ui.tasks", "ui.errors"}) command_menu_item(shell, ctx, id, shared);
}

void standard_menus_ui(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  using Body = void (*)(ShellFeature&, ui::Context&, ui::Shared&);
  const std::pair<std::string_view, Body> menus[] = {{"shell.menu.edit", &edit_menu_ui},
                                                      {"shell.menu.view", &view_menu_ui},
                                                      {"shell.menu.image", &image_menu_ui},
                                                      {"shell.menu.window", &window_menu_ui}};
  for (const auto& [key, body] : menus) {
    if (begin_submenu(ctx, key)) {
      body(shell, ctx, shared);
      ImGui::EndMenu();
    }
  }
}

// ---- File, Recents, Help --------------------------------------------------------

void file_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id : {"file.new", "file.newTemplate", "file.open", "file.importPhotos", "file.hdrMerge"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  if (begin_submenu(ctx, "topbar.recent")) {
    recent_files_menu_body(shell, ctx, shared);
    ImGui::EndMenu();
  }
  menu_separator(ctx);
  for (std::string_view id : {"file.save", "file.saveAs", "file.quickSave", "file.openProject", "file.saveProject",
                              "file.export", "file.batch", "file.close", "edit.reopenTab"}) {
    command_menu_item(shell, ctx, id, shared);
  }
  menu_separator(ctx);
  command_menu_item(shell, ctx, "file.quit", shared);
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string recent_file_hover(const std::filesystem::path& path) {
  std::string text = i18n::path_text(path);
  replace_all(text, "\\\\?\\UNC\\", "\\\\");
  replace_all(text, "\\\\?\\", "");
  return text;
}

std::string recent_file_caption(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) return recent_file_hover(path);
  return i18n::path_text(name);
}

void recent_files_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  const std::vector<std::filesystem::path> paths = shared.settings.recent_files;
  if (paths.empty()) {
    const std::string empty = i18n::translate("general.recentEmpty");
    ImGui::TextUnformatted(empty.c_str());
    kit::record_access(ctx, "text", empty, true);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string caption = recent_file_caption(paths[i]);
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::MenuItem(caption.c_str());
    ImGui::PopID();
    const std::string hover = recent_file_hover(paths[i]);
    kit::record_access(ctx, "button", caption, true, false, hover);
    if (ImGui::IsItemHovered()) tooltip(hover);
    if (clicked) {
      ImGui::CloseCurrentPopup();
      shell.dispatch_action(Action::open_path(paths[i]), shared);
    }
  }
  menu_separator(ctx);
  const std::string clear = i18n::translate("shell.recent_clear");
  const bool clicked = ImGui::MenuItem(clear.c_str());
  kit::record_access(ctx, "button", clear, true);
  if (clicked) {
    shared.actions.push_back(Action::custom("files.recent_clear"));
    ImGui::CloseCurrentPopup();
  }
}

void help_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  register_surface(ctx);
  for (std::string_view id : {"ui.commandSearch", "ui.showShortcuts", "ui.workflowGuide", "ui.about", "help.community",
                              "ui.notices", "ui.diagnostics", "ui.update"}) {
    command_menu_item(shell, ctx, id, shared);
  }
}

// ---- More commands ----------------------------------------------------------------

std::optional<NextStep> workflow_next_step(const ui::Shared& shared) {
  if (shared.workspace == ui::Workspace::Design) return std::nullopt;
  NextStep out;
  out.workspace = static_cast<ui::Workspace>(static_cast<int>(shared.workspace) + 1);
  const std::string name(ui::workspace_key(out.workspace));
  const std::string step = i18n::translate("studio." + name);
  out.caption = i18n::fill_placeholders(i18n::translate("workflow.next"), {{"step", step}});
  out.hover = out.caption;
  if (const CommandSpec* command = find_command("workspace." + name)) {
    const std::string shortcut = command_primary_shortcut(*command, shared.settings.extra);
    // Without a shortcut the hover text is the caption alone.
    if (!shortcut.empty()) out.hover += " \xC2\xB7 " + shortcut;
  }
  return out;
}

void workflow_next_button(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared) {
  const auto next = workflow_next_step(shared);
  if (!next) return;
  const std::string& caption = next->caption;
  const kit::FontId font = kit::font_id(ctx, 13, "proportional");
  const float width =
      face_of(font)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, caption.data(), caption.data() + caption.size()).x + 24;
  const kit::Palette p = kit::Palette::current(ctx);
  const kit::Response r = kit::kit_button(ctx, p, kit::ButtonVariant::Primary, caption, true, width, 32);
  kit::kit_hover_text(ctx, r, next->hover);
  if (r.clicked) {
    shell.dispatch_action(Action::set_workspace(next->workspace), shared);
    ImGui::CloseCurrentPopup();
  }
}

void more_menu_body(ShellFeature& shell, ui::Context& ctx, ui::Shared& shared, bool narrow) {
  register_surface(ctx);
  workflow_next_button(shell, ctx, shared);
  standard_menus_ui(shell, ctx, shared);
  if (!narrow) return;
  for (std::string_view id :
       {"edit.undo", "edit.redo", "view.zoomOut", "view.zoomReset", "view.zoomIn", "ui.settings", "file.export"}) {
    command_menu_item(shell, ctx, id, shared);
  }
}

}  // namespace orvo::feat::shell
