#include "feat/shell/command_availability.h"

#include <algorithm>

#include "app_core/i18n/i18n.h"
#include "feat/shell/shell_prefs.h"
#include "feat/shell/shell_texts.h"
#include "ui/rail/rail_tool.h"

namespace orvo::feat::shell {
namespace {

using K = ui::Action::Kind;

std::string reason(std::string_view key) {
  register_shell_texts();
  return i18n::translate(key);
}

constexpr std::string_view kRailEntries[] = {"shell.navigator",      "develop.wb_pick",      "shell.screen_mode",
                                             "tools.tool_presets",   "shell.rail.customise", "selection.quick_mask.toggle"};

// The tools that need the native layer engine.
constexpr ui::Tool kPixelTools[] = {ui::Tool::Brush,  ui::Tool::Eraser,  ui::Tool::Stamp, ui::Tool::Warp,
                                    ui::Tool::Healing, ui::Tool::Text,   ui::Tool::Fill,  ui::Tool::Gradient,
                                    ui::Tool::Eyedropper, ui::Tool::RedEye, ui::Tool::Dodge, ui::Tool::Burn,
                                    ui::Tool::Blur,   ui::Tool::Sharpen, ui::Tool::Smudge};

std::optional<ui::Tool> tool_of(const CommandSpec& command) {
  if (!command.id.starts_with("tool.")) return std::nullopt;
  auto rail = ui::RailTool::from_id(command.id.substr(5));
  if (!rail) return std::nullopt;
  return rail->tool();
}

const ui::DocumentTab* active_tab(const ui::Shared& shared) {
  if (!shared.active_document) return nullptr;
  for (const auto& t : shared.tabs) {
    if (t.document == *shared.active_document) return &t;
  }
  return nullptr;
}

}  // namespace

bool is_document_bound(const CommandSpec& command) {
  const std::string_view id = command.id;
  if (id.starts_with("tool.") || id.starts_with("selection.") || id.starts_with("image.") || id == "file.quickSave") {
    return true;
  }
  if (command.does != CommandSpec::Does::Action) return false;
  switch (command.action.kind) {
    case K::FileSave:
    case K::FileSaveAs:
    case K::FileExport:
    case K::FileClose:
    case K::Undo:
    case K::Redo:
    case K::SelectTool:
    case K::ToggleLockTransparency:
    case K::ZoomIn:
    case K::ZoomOut:
    case K::ZoomFit:
    case K::ZoomActual:
    case K::AutoEnhance:
    case K::CopyAdjustments:
    case K::PasteAdjustments:
    case K::DeleteSelection:
    case K::Group:
    case K::Ungroup:
    case K::BrushBigger:
    case K::BrushSmaller:
    case K::ToggleCompare: return true;
    default: return false;
  }
}

std::optional<std::string> disabled_reason(const CommandSpec& command, const ui::Shared& shared, NativeLayer native) {
  const std::string_view id = command.id;
  const auto& live = shared.settings.extra;
  // 1. Quit.
  if (command.does == CommandSpec::Does::Quit) return std::nullopt;
  // 2. Rail entries answer as the rail does.
  if (std::find(std::begin(kRailEntries), std::end(kRailEntries), id) != std::end(kRailEntries)) {
    return ui::RailTool::parse_id(id)->availability(shared).reason;
  }
  // 3, 4.
  if (id == "file.openMerged") return reason("shell.busy");
  if (id == "object_remove.selected" || id == "tool.object_remove") return reason("capability.objectRemove.off");
  // 5. Optional tools need a feature and the workspace.
  const auto tool = tool_of(command);
  if (tool && ui::is_feature_provided(*tool) &&
      (!shared.feature_tool_enabled(*tool) || !ui::offers(shared.workspace, *tool))) {
    return reason("tools.comingSoon");
  }
  // 6. Document-bound commands need a document.
  const bool bound = is_document_bound(command);
  const ui::DocumentTab* tab = active_tab(shared);
  if (bound && !tab) return reason("studio.needsDocument");
  // 7. The retouch panel's own history.
  if (auto retouch = retouch_history_override(id, shared)) {
    if (*retouch) return std::nullopt;
    return reason(id == "edit.undo" ? "studio.noUndo" : "studio.noRedo");
  }
  // 8. Busy.
  if (bound && (shared.switch_hold || !shared.leases.empty() || !shared.pending_replies.empty() ||
                live_state_bool(live, "live.files.busy") == true)) {
    return reason("shell.busy");
  }
  // 9. Pixel tools need native layers.
  if (tool && native != NativeLayer::Yes &&
      std::find(std::begin(kPixelTools), std::end(kPixelTools), *tool) != std::end(kPixelTools)) {
    return reason("toolopt.nativeUnavailable");
  }
  // 10. By action.
  if (command.does == CommandSpec::Does::Named) {
    if (command.named.starts_with("shell.mode_") && native != NativeLayer::Yes) {
      return reason("toolopt.nativeUnavailable");
    }
    return std::nullopt;
  }
  switch (command.action.kind) {
    case K::FileSaveProject:
      if (live_state_bool(live, "files.project_supported") == true) return std::nullopt;
      return reason("shell.project_unavailable");
    case K::ReopenClosedTab:
      if (live_state_bool(live, "files.reopen_available") == true) return std::nullopt;
      return reason("app.history.reopenUnavailable");
    case K::Undo:
      if (tab && tab->state.can_undo) return std::nullopt;
      return reason("studio.noUndo");
    case K::Redo:
      if (tab && tab->state.can_redo) return std::nullopt;
      return reason("studio.noRedo");
    case K::Group: {
      const auto vector = live_state_u64(live, "live.vector.selection_count");
      const auto layers = live_state_u64(live, "live.layers.group_selection");
      if ((vector && *vector >= 2) || ((!vector || *vector == 0) && layers && *layers != 0)) return std::nullopt;
      return reason("studio.needsMultiSelect");
    }
    case K::Ungroup: {
      const auto vector = live_state_u64(live, "live.vector.selection_count");
      if ((vector && *vector != 0) || live_state_bool(live, "live.layers.can_ungroup") == true) return std::nullopt;
      return reason("studio.needsGroup");
    }
    default: return std::nullopt;
  }
}

}  // namespace orvo::feat::shell
