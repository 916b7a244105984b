#include "feat/shell/command_registry.h"

#include <algorithm>

#include "app_core/i18n/i18n.h"
#include "ui/rail/rail_tool.h"
#include "ui/shared.h"

namespace orvo::feat::shell {
namespace {

using K = ui::Action::Kind;
using ui::Action;

Chord ctrl(std::string key, bool shift = false, bool alt = false) { return Chord{std::move(key), true, shift, alt}; }
Chord plain(std::string key) { return Chord{std::move(key), false, false, false}; }

struct Builder {
  std::vector<CommandSpec> out;

  void act(std::string_view id, std::string_view label, std::string_view group, Action action,
           std::vector<ShortcutSpec> keys = {}) {
    CommandSpec c;
    c.id = id;
    c.label_key = label;
    c.group = group;
    c.does = CommandSpec::Does::Action;
    c.action = std::move(action);
    c.shortcuts = std::move(keys);
    out.push_back(std::move(c));
  }
  void kind(std::string_view id, std::string_view label, std::string_view group, K k,
            std::vector<ShortcutSpec> keys = {}) {
    act(id, label, group, Action::of(k), std::move(keys));
  }
  void named(std::string_view id, std::string_view label, std::string_view group, std::string_view text,
             std::vector<ShortcutSpec> keys = {}) {
    CommandSpec c;
    c.id = id;
    c.label_key = label;
    c.group = group;
    c.does = CommandSpec::Does::Named;
    c.named = text;
    c.shortcuts = std::move(keys);
    out.push_back(std::move(c));
  }
};

struct PanelEntry {
  ui::DockPanel panel;
  std::string_view id, label;
};
constexpr PanelEntry kPanels[] = {
    {ui::DockPanel::Adjust, "panel.adjust", "shortcuts.desc.panel.adjust"},
    {ui::DockPanel::Layers, "panel.layers", "shortcuts.desc.panel.layers"},
    {ui::DockPanel::History, "panel.history", "shortcuts.desc.panel.history"},
    {ui::DockPanel::Properties, "panel.properties", "shortcuts.desc.panel.properties"},
    {ui::DockPanel::Color, "panel.color", "shortcuts.desc.panel.color"},
    {ui::DockPanel::Looks, "panel.looks", "shortcuts.desc.panel.looks"},
    {ui::DockPanel::Lut, "panel.lut", "shortcuts.desc.panel.lut"},
    {ui::DockPanel::Browse, "panel.browse", "shortcuts.desc.panel.browse"},
    {ui::DockPanel::Retouch, "panel.retouch", "shortcuts.desc.panel.retouch"},
    {ui::DockPanel::Canvas, "panel.canvas", "shortcuts.desc.panel.canvas"},
    {ui::DockPanel::Templates, "panel.templates", "shortcuts.desc.panel.templates"},
};

constexpr std::string_view kWorkspaceIds[] = {"workspace.browse", "workspace.develop", "workspace.retouch",
                                              "workspace.studio", "workspace.design"};
constexpr std::string_view kWorkspaceLabels[] = {"studio.browse", "studio.develop", "studio.retouch",
                                                 "studio.studio", "studio.design"};
constexpr std::string_view kWorkspaceKeys[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"};

// "tool." + id for every canvas tool, kept alive for the registry's views.
const std::vector<std::string>& tool_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < ui::kToolCount; ++i) {
      v.push_back("tool." + std::string(ui::RailTool(static_cast<ui::Tool>(i)).id()));
    }
    return v;
  }();
  return ids;
}

// The single-key shortcuts the tools' titles name.
std::vector<ShortcutSpec> tool_keys(ui::Tool tool) {
  switch (tool) {
    case ui::Tool::Crop: return {{"C", plain("C")}};
    case ui::Tool::Hand: return {{"H", plain("H")}};
    case ui::Tool::Zoom: return {{"Z", plain("Z")}};
    case ui::Tool::Brush: return {{"B", plain("B")}};
    case ui::Tool::Eraser: return {{"E", plain("E")}};
    case ui::Tool::Text: return {{"T", plain("T")}};
    case ui::Tool::Select: return {{"V", plain("V")}};
    default: return {};
  }
}

std::vector<CommandSpec> build() {
  Builder b;
  // File.
  b.kind("file.new", "shortcuts.desc.new", "file", K::FileNew, {{"Ctrl+N", ctrl("N")}});
  b.kind("file.open", "shortcuts.desc.open", "file", K::FileOpen, {{"Ctrl+O", ctrl("O")}});
  b.kind("file.save", "r74.shortcuts.save", "file", K::FileSave, {{"Ctrl+S", ctrl("S")}});
  b.kind("file.saveAs", "r74.shortcuts.saveAs", "file", K::FileSaveAs, {{"Ctrl+Shift+S", ctrl("S", true)}});
  b.named("file.quickSave", "r74.shortcuts.quickPng", "file", "files.export_dialog\nquick_png",
          {{"Ctrl+Alt+S", ctrl("S", false, true)}});
  b.kind("file.openProject", "shortcuts.desc.openProject", "file", K::FileOpenProject,
         {{"Ctrl+Shift+O", ctrl("O", true)}});
  b.kind("file.saveProject", "shortcuts.desc.saveProject", "file", K::FileSaveProject);
  b.kind("file.export", "shortcuts.desc.export", "file", K::FileExport, {{"Ctrl+Shift+E", ctrl("E", true)}});
  b.kind("file.batch", "shortcuts.desc.batch", "file", K::FileBatch);
  b.act("file.close", "tab.menu.close", "file", Action::close(0), {{"Ctrl+W", ctrl("W")}});
  b.kind("edit.reopenTab", "shortcuts.desc.reopenTab", "file", K::ReopenClosedTab,
         {{"Ctrl+Shift+T", ctrl("T", true)}});
  {
    CommandSpec quit;
    quit.id = "file.quit";
    quit.label_key = "gate.quitApp";
    quit.group = "file";
    quit.does = CommandSpec::Does::Quit;
    quit.shortcuts = {{"Ctrl+Q", ctrl("Q")}};
    b.out.push_back(std::move(quit));
  }
  // Edit.
  b.kind("edit.undo", "shortcuts.desc.undo", "edit", K::Undo, {{"Ctrl+Z", ctrl("Z")}});
  b.kind("edit.redo", "shortcuts.desc.redo", "edit", K::Redo,
         {{"Ctrl+Y", ctrl("Y")}, {"Ctrl+Shift+Z", ctrl("Z", true)}});
  b.kind("edit.copyAdjustments", "shortcuts.desc.copyAdjustments", "edit", K::CopyAdjustments,
         {{"Ctrl+Shift+C", ctrl("C", true)}});
  b.kind("edit.pasteAdjustments", "shortcuts.desc.pasteAdjustments", "edit", K::PasteAdjustments,
         {{"Ctrl+Shift+V", ctrl("V", true)}});
  b.kind("edit.delete", "shortcuts.deleteSelection", "edit", K::DeleteSelection,
         {{"Delete", plain("Delete")}, {"Backspace", plain("Backspace")}});
  b.named("selection.all", "selection.all", "edit", "selection.all", {{"Ctrl+A", ctrl("A")}});
  b.named("selection.deselect", "selection.deselect", "edit", "selection.deselect", {{"Ctrl+D", ctrl("D")}});
  b.named("selection.invert", "selection.invert", "edit", "selection.invert", {{"Ctrl+Shift+I", ctrl("I", true)}});
  b.named("selection.feather_dialog", "selection.feather", "edit", "selection.feather_dialog");
  b.named("selection.from_mask", "selection.from_mask", "edit", "selection.from_mask");
  b.named("selection.to_mask", "selection.to_mask", "edit", "selection.to_mask");
  b.named("object_remove.selected", "objectRemove.selected", "edit", "object_remove.selected");
  b.named("selection.quick_mask.toggle", "r71.quick.title", "edit", "selection.quick_mask.toggle");
  b.kind("edit.group", "shortcuts.desc.group", "edit", K::Group, {{"Ctrl+G", ctrl("G")}});
  b.kind("edit.ungroup", "shortcuts.desc.ungroup", "edit", K::Ungroup, {{"Ctrl+Shift+G", ctrl("G", true)}});
  b.named("shell.rail.customise", "r71.rail.customise", "edit", "shell.rail.customise");
  b.named("tools.tool_presets", "r71.presets.title", "edit", "tools.tool_presets");
  b.named("develop.wb_pick", "r71.develop.wb", "edit", "develop.wb_pick");
  b.kind("ui.settings", "shell.settings", "edit", K::ShowSettings);
  b.kind("edit.autoEnhance", "shortcuts.desc.autoEnhance", "edit", K::AutoEnhance);
  b.kind("layers.lockAlpha", "shortcuts.desc.lockAlpha", "edit", K::ToggleLockTransparency);
  b.kind("edit.brushBigger", "shortcuts.desc.brushBigger", "edit", K::BrushBigger);
  b.kind("edit.brushSmaller", "shortcuts.desc.brushSmaller", "edit", K::BrushSmaller);
  b.kind("ui.closeModal", "shortcuts.desc.closeModal", "edit", K::CloseModal);
  // View.
  b.kind("view.zoomIn", "shortcuts.desc.zoomIn", "view", K::ZoomIn, {{"Ctrl+=", ctrl("=")}, {"Ctrl++", ctrl("+")}});
  b.kind("view.zoomOut", "shortcuts.desc.zoomOut", "view", K::ZoomOut, {{"Ctrl+-", ctrl("-")}});
  b.kind("view.zoomReset", "shortcuts.desc.zoomReset", "view", K::ZoomFit, {{"Ctrl+0", ctrl("0")}});
  b.kind("view.actual", "shell.actual", "view", K::ZoomActual);
  b.kind("view.compare", "shortcuts.desc.compare", "view", K::ToggleCompare);
  b.kind("view.focus", "shortcuts.desc.focus", "view", K::ToggleFocus);
  b.named("view.rulers", "shell.rulers", "view", "shell.toggle_rulers");
  for (const auto& p : kPanels) b.act(p.id, p.label, "panel", Action::show_panel(p.panel));
  b.named("shell.navigator", "r71.nav.title", "view", "shell.navigator");
  b.named("shell.screen_mode", "r71.screen.title", "view", "shell.screen_mode");
  // Image.
  b.named("image.rotateLeft", "shell.rotate_left", "image", "shell.rotate_left");
  b.named("image.rotateRight", "shell.rotate_right", "image", "shell.rotate_right");
  b.named("image.flipHorizontal", "shell.flip_h", "image", "shell.flip_h");
  b.named("image.flipVertical", "shell.flip_v", "image", "shell.flip_v");
  b.named("image.addText", "toolopt.addText", "image", "text.add");
  b.named("image.lighting", "lighting.title", "image", "develop.showLighting");
  b.named("image.reset", "shell.reset_adjustments", "image", "develop.reset_all");
  b.named("image.mode8", "shell.mode_8", "image", "shell.mode_8");
  b.named("image.mode16", "shell.mode_16", "image", "shell.mode_16");
  b.named("image.mode32", "shell.mode_32", "image", "shell.mode_32");
  // Window.
  b.named("ui.plugins", "rp.pm.title", "window", "shell.plugins");
  b.named("ui.tasks", "task.center", "window", "shell.tasks");
  b.named("ui.errors", "shell.errors", "window", "shell.errors");
  // Help.
  b.kind("ui.commandSearch", "shortcuts.desc.commandSearch", "help", K::CommandPalette, {{"Ctrl+K", ctrl("K")}});
  b.kind("ui.showShortcuts", "shortcuts.desc.showShortcuts", "help", K::ShowShortcuts, {{"?", plain("?")}});
  b.named("ui.workflowGuide", "r69.guide.replay", "help", "shell.workflow_guide");
  b.kind("ui.about", "topbar.about", "help", K::ShowAbout);
  b.named("ui.notices", "licenses.title", "help", "shell.notices");
  b.kind("ui.diagnostics", "diagnostics.title", "help", K::ShowDiagnostics);
  // Workspaces.
  for (std::size_t i = 0; i < ui::kWorkspaces.size(); ++i) {
    const std::string key(1, static_cast<char>('1' + i));
    b.act(kWorkspaceIds[i], kWorkspaceLabels[i], "workspace", Action::set_workspace(ui::kWorkspaces[i]),
          {{kWorkspaceKeys[i], ctrl(key)}});
  }
  // Canvas tools.
  for (std::size_t i = 0; i < ui::kToolCount; ++i) {
    const auto tool = static_cast<ui::Tool>(i);
    b.act(tool_ids()[i], ui::RailTool(tool).title_key(), "tool", Action::select_tool(tool), tool_keys(tool));
  }
  return std::move(b.out);
}

}  // namespace

std::string chord_text(const Chord& chord) {
  std::string out;
  if (chord.ctrl) out += "Ctrl+";
  if (chord.alt) out += "Alt+";
  if (chord.shift) out += "Shift+";
  out += chord.key;
  return out;
}

ui::Action CommandSpec::to_action() const {
  switch (does) {
    case Does::Action: return action;
    case Does::Named: return Action::custom(std::string(named));
    case Does::Quit: return Action::quit();
  }
  return Action::quit();
}

std::span<const CommandSpec> command_registry() {
  static const std::vector<CommandSpec> registry = build();
  return registry;
}

const CommandSpec* find_command(std::string_view id) {
  for (const auto& c : command_registry()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const CommandSpec* CommandSpec::for_tool(ui::Tool tool) {
  constexpr std::string_view kPrefix = "tool.";
  const std::string_view name = ui::RailTool(tool).id();
  for (const auto& c : command_registry()) {
    if (c.id.size() > kPrefix.size() && c.id.starts_with(kPrefix) && c.id.substr(kPrefix.size()) == name) return &c;
  }
  return nullptr;
}

const CommandSpec* command_for_action(const ui::Action& action) {
  for (const auto& c : command_registry()) {
    if (c.to_action() == action) return &c;
  }
  return nullptr;
}

UserBindings read_user_bindings(const core::json::Object& prefs) {
  UserBindings out;
  const auto it = prefs.find("shell.shortcuts.v1");
  if (it == prefs.end() || !it->second.is_object()) return out;
  const auto* version = it->second.find("version");
  const auto* bindings = it->second.find("bindings");
  if (!version || !version->is_u64() || version->get_u64() != 1 || !bindings || !bindings->is_object()) return {};
  for (const auto& [id, list] : *bindings->as_object()) {
    const auto* items = list.as_array();
    if (!items || items->size() > 8) continue;
    std::vector<Chord> chords;
    bool valid = true;
    for (const auto& item : *items) {
      // {"key", "command", "shift", "alt"} or [key, command, shift, alt].
      Chord chord;
      const core::json::Value* fields[4] = {};
      if (const auto* object = item.as_object()) {
        fields[0] = item.find("key");
        fields[1] = item.find("command");
        fields[2] = item.find("shift");
        fields[3] = item.find("alt");
        (void)object;
      } else if (const auto* array = item.as_array(); array && !array->empty() && array->size() <= 4) {
        for (std::size_t i = 0; i < array->size(); ++i) fields[i] = &(*array)[i];
      } else {
        valid = false;
        break;
      }
      if (!fields[0] || !fields[0]->is_string() || fields[0]->as_string()->empty()) {
        valid = false;
        break;
      }
      chord.key = *fields[0]->as_string();
      bool* flags[3] = {&chord.ctrl, &chord.shift, &chord.alt};
      for (int i = 0; i < 3 && valid; ++i) {
        if (!fields[i + 1]) continue;
        if (!fields[i + 1]->is_bool()) valid = false;
        else *flags[i] = fields[i + 1]->get_bool();
      }
      if (!valid) break;
      chords.push_back(std::move(chord));
    }
    if (valid) out.emplace(id, std::move(chords));
  }
  return out;
}

std::vector<std::string> command_shortcut_texts(const CommandSpec& command, const UserBindings& bindings) {
  std::vector<std::string> texts;
  auto shown = [&](const Chord& chord) {
    for (const auto& s : command.shortcuts) {
      if (s.chord == chord) return std::string(s.text);
    }
    return chord_text(chord);
  };
  if (const auto own = bindings.find(command.id); own != bindings.end()) {
    for (const auto& chord : own->second) texts.push_back(shown(chord));
    return texts;
  }
  for (const auto& s : command.shortcuts) {
    const bool taken = std::any_of(bindings.begin(), bindings.end(), [&](const auto& entry) {
      return std::find(entry.second.begin(), entry.second.end(), s.chord) != entry.second.end();
    });
    if (!taken) texts.emplace_back(s.text);
  }
  return texts;
}

std::string command_shortcut_text(const CommandSpec& command, const core::json::Object& prefs) {
  auto texts = command_shortcut_texts(command, read_user_bindings(prefs));
  return texts.empty() ? std::string() : texts.front();
}

std::string command_primary_shortcut(const CommandSpec& command, const core::json::Object& prefs) {
  return command_shortcut_text(command, prefs);
}

std::string command_hover_text_in(const CommandSpec& command, const core::json::Object& prefs) {
  std::string text = i18n::translate(command.label_key);
  if (command.id.starts_with("tool.")) {
    if (auto tool = ui::RailTool::from_id(command.id.substr(5)); tool && tool->tool() &&
                                                                 ui::is_feature_provided(*tool->tool())) {
      const std::string hint = "tools." + std::string(tool->id()) + ".hint";
      if (i18n::has_key(hint)) text += " — " + i18n::translate(hint);
    }
  }
  if (command.id == "file.save") text += " — " + i18n::translate("r74.shortcuts.saveHelp");
  if (command.id == "file.saveAs") text += " — " + i18n::translate("r74.shortcuts.saveAsHelp");
  if (command.id == "file.quickSave") text += " — " + i18n::translate("r74.shortcuts.pngHelp");
  const auto shortcuts = command_shortcut_texts(command, read_user_bindings(prefs));
  if (!shortcuts.empty()) {
    text += " · ";
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
      if (i) text += " / ";
      text += shortcuts[i];
    }
  }
  return text;
}

std::string command_hover_text(const CommandSpec& command, const core::json::Object& prefs) {
  return command_hover_text_in(command, prefs);
}

}  // namespace orvo::feat::shell
