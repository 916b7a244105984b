#include "ui/action.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/debug_text.h"

namespace orvo::ui {
namespace {

constexpr std::string_view kToolNames[kToolCount] = {
    "Crop",      "Hand",       "Zoom",    "Pen",          "Brush",          "Eraser",
    "Stamp",     "Warp",       "Healing", "SpotHeal",     "ObjectRemove",   "Rect",
    "Ellipse",   "Polygon",    "Line",    "Arrow",        "Text",           "Fill",
    "Gradient",  "Eyedropper", "Lasso",   "MarqueeRect",  "MarqueeEllipse", "PixelLasso",
    "MagicWand", "Layers",     "RedEye",  "Dodge",        "Burn",           "Blur",
    "Sharpen",   "Smudge",     "Ruler",   "ColorSampler", "Star",           "SpeechBubble",
    "Select"};

constexpr std::string_view kWorkspaceNames[] = {"Browse", "Develop", "Retouch", "Studio", "Design"};
constexpr std::string_view kWorkspaceKeys[] = {"browse", "develop", "retouch", "studio", "design"};

constexpr std::string_view kPanelNames[] = {"Adjust",  "Layers", "History",  "Properties",
                                            "Color",   "Looks",  "Lut",      "Browse",
                                            "Retouch", "Canvas", "Templates"};

constexpr std::string_view kLayoutNames[] = {"Single", "LeftRight", "TopBottom"};

constexpr std::string_view kKindNames[Action::kKindCount] = {"FileNew",
                                                             "FileOpen",
                                                             "FileOpenPath",
                                                             "FileSave",
                                                             "FileSaveAs",
                                                             "FileExport",
                                                             "FileBatch",
                                                             "FileOpenProject",
                                                             "FileSaveProject",
                                                             "FileClose",
                                                             "ReopenClosedTab",
                                                             "Undo",
                                                             "Redo",
                                                             "SelectTool",
                                                             "PasteBitmap",
                                                             "ToggleLockTransparency",
                                                             "ZoomIn",
                                                             "ZoomOut",
                                                             "ZoomFit",
                                                             "ZoomActual",
                                                             "ViewRegion",
                                                             "RestorePreviousView",
                                                             "ResolvePendingDrafts",
                                                             "ActivateDocument",
                                                             "JumpHistory",
                                                             "DiscardUnsaved",
                                                             "AutoEnhance",
                                                             "CopyAdjustments",
                                                             "PasteAdjustments",
                                                             "DeleteSelection",
                                                             "Group",
                                                             "Ungroup",
                                                             "BrushBigger",
                                                             "BrushSmaller",
                                                             "ShowPanel",
                                                             "SetWorkspace",
                                                             "ToggleCompare",
                                                             "SetViewLayout",
                                                             "SetViewNavigation",
                                                             "SetSplitContent",
                                                             "ToggleOriginalPip",
                                                             "ResetOriginalPip",
                                                             "ToggleFocus",
                                                             "ShowShortcuts",
                                                             "CommandPalette",
                                                             "CloseModal",
                                                             "ShowAbout",
                                                             "ShowDiagnostics",
                                                             "ShowSettings",
                                                             "Quit",
                                                             "Custom"};

// Kinds that start document work, by number; SetWorkspace (Browse only) and
// Custom (by command id) are decided apart.
constexpr bool kStartsWork[Action::kKindCount] = {
    true,  true,  true,  true,  true,  true,  true,  true,  true,  true,   // 0-9
    true,  true,  true,  false, true,  true,  false, false, false, false,  // 10-19
    false, false, true,  true,  true,  false, true,  false, true,  true,   // 20-29
    true,  true,  false, false, false, false, false, true,  true,  false,  // 30-39
    false, false, true,  false, false, false, false, false, false, true,   // 40-49
    false};

// Named commands that start document work.
constexpr std::string_view kWorkCommands[] = {
    // develop
    "develop.raw_denoise_apply", "develop.batch_apply", "develop.wb_auto", "develop.rail_mask",
    "develop.wb_pick.apply", "develop.perspective_set", "develop.perspective_fill",
    "develop.search_value", "develop.apply_look", "develop.reset_all", "develop.plugin_apply",
    "develop.local_masks.open", "develop.set_layer_tone_scope",
    // files
    "files.resume_draft", "files.confirm_exit", "files.close_others", "files.close_right",
    "files.new_dialog", "files.export_dialog", "files.protect_update", "files.collage",
    "files.hdr_create", "files.psd.open_merged_picker", "files.batch_clipboard", "files.restart",
    "files.new_with_size",
    // layers
    "layers.search_select", "layers.transfer", "layers.ai_switch_model", "layers.magic_cut",
    "layers.magic_denoise", "layers.display_effects", "layers.display_effects_reset",
    // selection
    "selection.quick_mask.apply", "selection.all", "selection.deselect", "selection.invert",
    "selection.feather", "selection.shape", "selection.from_mask", "selection.to_mask",
    // shell
    "shell.rotate_left", "shell.rotate_right", "shell.flip_h", "shell.flip_v", "shell.mode_8",
    "shell.mode_16", "shell.mode_32", "shell.screen_mode", "shell.screen_mode.choose",
    // others
    "object_remove.selected", "retouch.skin_area.apply", "retouch.slim_body", "frequency.make",
    "frequency.bake", "frequency.duplicate", "text.add", "tools.mask_paint",
    "tools.layer_transform", "vector.add_rect", "vector.add_ellipse", "vector.blend"};

constexpr std::string_view kExitCommands[] = {"files.restart", "files.confirm_exit",
                                              "files.protect_update"};
constexpr std::string_view kCloseCommands[] = {"files.close_right", "files.close_others"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

template <typename E, std::size_t N>
std::string_view name_of(const std::string_view (&names)[N], E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view("?");
}

}  // namespace

std::string_view debug_name(Tool tool) noexcept { return name_of(kToolNames, tool); }
std::string_view debug_name(Workspace workspace) noexcept {
  return name_of(kWorkspaceNames, workspace);
}
std::string_view workspace_name(Workspace workspace) noexcept {
  return name_of(kWorkspaceNames, workspace);
}
std::string_view workspace_key(Workspace workspace) noexcept {
  return name_of(kWorkspaceKeys, workspace);
}
std::optional<Workspace> workspace_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kWorkspaceNames); ++i) {
    if (kWorkspaceNames[i] == name) return static_cast<Workspace>(i);
  }
  return std::nullopt;
}
std::optional<Workspace> workspace_from_key(std::string_view key) noexcept {
  for (std::size_t i = 0; i < std::size(kWorkspaceKeys); ++i) {
    if (kWorkspaceKeys[i] == key) return static_cast<Workspace>(i);
  }
  return std::nullopt;
}
std::string_view debug_name(DockPanel panel) noexcept { return name_of(kPanelNames, panel); }
std::string_view debug_name(Action::Kind kind) noexcept { return name_of(kKindNames, kind); }

std::optional<DockPanel> dock_panel_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kPanelNames); ++i) {
    const std::string_view upper = kPanelNames[i];
    if (name == upper) return static_cast<DockPanel>(i);
    if (name.size() == upper.size() && !name.empty() &&
        name[0] == static_cast<char>(upper[0] - 'A' + 'a') && name.substr(1) == upper.substr(1)) {
      return static_cast<DockPanel>(i);
    }
  }
  return std::nullopt;
}

std::string_view Action::command_id() const {
  if (kind != Kind::Custom) return {};
  std::string_view t = text;
  const auto nl = t.find('\n');
  return nl == std::string_view::npos ? t : t.substr(0, nl);
}

bool Action::starts_work() const {
  switch (kind) {
    case Kind::SetWorkspace:
      return workspace == Workspace::Browse;
    case Kind::Custom:
      return listed(kWorkCommands, command_id());
    default:
      return kStartsWork[static_cast<std::size_t>(kind)];
  }
}

bool Action::is_exit_request() const {
  if (kind == Kind::Quit) return true;
  return kind == Kind::Custom && listed(kExitCommands, command_id());
}

bool Action::closes_documents() const {
  if (is_exit_request() || kind == Kind::FileClose) return true;
  return kind == Kind::Custom && listed(kCloseCommands, command_id());
}

bool operator==(const Action& a, const Action& b) {
  const bool same_resume = (a.resume == nullptr) == (b.resume == nullptr) &&
                           (a.resume == nullptr || *a.resume == *b.resume);
  return same_resume && a.kind == b.kind && a.text == b.text && a.path == b.path &&
         a.flag == b.flag && a.document == b.document && a.tool == b.tool && a.panel == b.panel &&
         a.workspace == b.workspace && a.layout == b.layout && a.mode == b.mode &&
         a.region == b.region && a.document_ids == b.document_ids;
}

std::string Action::debug() const {
  const std::string_view name = debug_name(kind);
  switch (kind) {
    case Kind::FileOpenPath:
      return fmt::format("{}({}, {})", name, core::debug_quoted(path.string()), flag);
    case Kind::FileClose:
    case Kind::RestorePreviousView:
    case Kind::ActivateDocument:
      return fmt::format("{}({})", name, document);
    case Kind::SelectTool:
      return fmt::format("{}({})", name, debug_name(tool));
    case Kind::ViewRegion:
      return fmt::format("{} {{ target: {}, region: [{}, {}, {}, {}] }}", name, document, region[0],
                         region[1], region[2], region[3]);
    case Kind::ResolvePendingDrafts:
      return fmt::format("{} {{ document_ids: [{}], resume: {} }}", name,
                         fmt::join(document_ids, ", "),
                         resume ? resume->debug() : std::string("None"));
    case Kind::JumpHistory:
    case Kind::Custom:
      return fmt::format("{}({})", name, core::debug_quoted(text));
    case Kind::ShowPanel:
      return fmt::format("{}({})", name, debug_name(panel));
    case Kind::SetWorkspace:
      return fmt::format("{}({})", name, debug_name(workspace));
    case Kind::SetViewLayout:
      return fmt::format("{}({})", name, name_of(kLayoutNames, layout));
    case Kind::SetViewNavigation:
    case Kind::SetSplitContent:
      return fmt::format("{}({})", name, mode);
    default:
      return std::string(name);
  }
}

}  // namespace orvo::ui
