#pragma once
// Application actions: what a button press, a shortcut or a feature asks the
// application to do. User-interface code never acts on a press directly; it
// appends an action to the shared queue and the action loop carries it out.
//
// An action is one of 51 kinds in a fixed order (the numbers are part of the
// interface: other code names kinds by number), with the payload its kind
// carries. Two actions are equal when kind and payload are equal; a named
// command (`Custom`) compares its whole text.
//
// The classification tells which actions start document work (a feature that
// holds unsettled state settles it or holds the action back first), which are
// exit requests and which close documents.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::ui {

// The 37 canvas tools, by number.
enum class Tool : std::uint8_t {
  Crop = 0,
  Hand,
  Zoom,
  Pen,
  Brush,
  Eraser,
  Stamp,
  Warp,
  Healing,
  SpotHeal,
  ObjectRemove,
  Rect,
  Ellipse,
  Polygon,
  Line,
  Arrow,
  Text,
  Fill,
  Gradient,
  Eyedropper,
  Lasso,
  MarqueeRect,
  MarqueeEllipse,
  PixelLasso,
  MagicWand,
  Layers,
  RedEye,
  Dodge,
  Burn,
  Blur,
  Sharpen,
  Smudge,
  Ruler,
  ColorSampler,
  Star,
  SpeechBubble,
  Select = 36,
};
inline constexpr std::size_t kToolCount = 37;
std::string_view debug_name(Tool tool) noexcept;

enum class Workspace : std::uint8_t {
  Browse = 0,
  Develop = 1,
  Retouch = 2,
  Studio = 3,
  Design = 4
};
std::string_view debug_name(Workspace workspace) noexcept;
// The two text forms of a workspace: its capitalised name ("Develop"), as
// launch envelopes and records write it, and its lower-case key ("develop"),
// as stored rail preferences write it. Both read back case-sensitively.
std::string_view workspace_name(Workspace workspace) noexcept;
std::string_view workspace_key(Workspace workspace) noexcept;
std::optional<Workspace> workspace_from_name(std::string_view name) noexcept;
std::optional<Workspace> workspace_from_key(std::string_view key) noexcept;
inline constexpr std::array<Workspace, 5> kWorkspaces = {
    Workspace::Browse, Workspace::Develop, Workspace::Retouch, Workspace::Studio, Workspace::Design};

// The panels of the dock.
enum class DockPanel : std::uint8_t {
  Adjust = 0,
  Layers = 1,
  History = 2,
  Properties = 3,
  Color = 4,
  Looks = 5,
  Lut = 6,
  Browse = 7,
  Retouch = 8,
  Canvas = 9,
  Templates = 10,
};
std::string_view debug_name(DockPanel panel) noexcept;
// Reads a panel name as stored in the settings: "adjust", "layers", ... or
// the same with its first letter upper case ("Adjust", "Lut"); nothing else.
std::optional<DockPanel> dock_panel_from_name(std::string_view name) noexcept;

enum class ViewLayout : std::uint8_t { Single = 0, LeftRight = 1, TopBottom = 2 };
// How the two panes of a split view move (the `mode` of SetViewNavigation).
enum class ViewNavigation : std::uint8_t { Linked = 0, Independent = 1 };
// What the second pane shows (the `mode` of SetSplitContent).
enum class SplitContent : std::uint8_t { Edited = 0, BeforeAdjustments = 1 };

struct Action {
  enum class Kind : std::uint8_t {
    FileNew = 0,
    FileOpen = 1,
    FileOpenPath = 2,  // `path`, `flag`
    FileSave = 3,
    FileSaveAs = 4,
    FileExport = 5,
    FileBatch = 6,
    FileOpenProject = 7,
    FileSaveProject = 8,
    FileClose = 9,  // `document`
    ReopenClosedTab = 10,
    Undo = 11,
    Redo = 12,
    SelectTool = 13,  // `tool`
    PasteBitmap = 14,
    ToggleLockTransparency = 15,
    ZoomIn = 16,
    ZoomOut = 17,
    ZoomFit = 18,
    ZoomActual = 19,
    ViewRegion = 20,            // `document` (the target), `region`
    RestorePreviousView = 21,   // `document`
    ResolvePendingDrafts = 22,  // `document_ids`, `resume`
    ActivateDocument = 23,      // `document`
    JumpHistory = 24,           // `text`: the history entry
    DiscardUnsaved = 25,
    AutoEnhance = 26,
    CopyAdjustments = 27,
    PasteAdjustments = 28,
    DeleteSelection = 29,
    Group = 30,
    Ungroup = 31,
    BrushBigger = 32,
    BrushSmaller = 33,
    ShowPanel = 34,     // `panel`
    SetWorkspace = 35,  // `workspace`
    ToggleCompare = 36,
    SetViewLayout = 37,      // `layout`
    SetViewNavigation = 38,  // `mode`: the navigation mode
    SetSplitContent = 39,    // `mode`: the split content
    ToggleOriginalPip = 40,
    ResetOriginalPip = 41,
    ToggleFocus = 42,
    ShowShortcuts = 43,
    CommandPalette = 44,
    CloseModal = 45,
    ShowAbout = 46,
    ShowDiagnostics = 47,
    ShowSettings = 48,
    Quit = 49,
    Custom = 50,  // `text`: a named command, its id, a line feed, a JSON argument
  };
  static constexpr std::size_t kKindCount = 51;

  Kind kind = Kind::Custom;
  std::string text;
  std::filesystem::path path;
  bool flag = false;
  std::uint64_t document = 0;
  Tool tool = Tool::Crop;
  DockPanel panel = DockPanel::Adjust;
  Workspace workspace = Workspace::Browse;
  ViewLayout layout = ViewLayout::Single;
  std::uint8_t mode = 0;
  std::array<float, 4> region{};  // min x, min y, max x, max y
  std::vector<std::uint64_t> document_ids;
  std::shared_ptr<const Action> resume;  // compared by value

  // An action of a kind without payload (or with its payload at defaults).
  static Action of(Kind kind) {
    Action a;
    a.kind = kind;
    return a;
  }
  static Action quit() { return of(Kind::Quit); }
  static Action custom(std::string text) {
    Action a = of(Kind::Custom);
    a.text = std::move(text);
    return a;
  }
  static Action open_path(std::filesystem::path p, bool f = false) {
    Action a = of(Kind::FileOpenPath);
    a.path = std::move(p);
    a.flag = f;
    return a;
  }
  static Action close(std::uint64_t document) {
    Action a = of(Kind::FileClose);
    a.document = document;
    return a;
  }
  static Action activate(std::uint64_t document) {
    Action a = of(Kind::ActivateDocument);
    a.document = document;
    return a;
  }
  static Action select_tool(Tool tool) {
    Action a = of(Kind::SelectTool);
    a.tool = tool;
    return a;
  }
  static Action show_panel(DockPanel panel) {
    Action a = of(Kind::ShowPanel);
    a.panel = panel;
    return a;
  }
  static Action set_workspace(Workspace workspace) {
    Action a = of(Kind::SetWorkspace);
    a.workspace = workspace;
    return a;
  }
  static Action jump_history(std::string entry) {
    Action a = of(Kind::JumpHistory);
    a.text = std::move(entry);
    return a;
  }
  static Action resolve_pending_drafts(std::vector<std::uint64_t> ids, Action resume) {
    Action a = of(Kind::ResolvePendingDrafts);
    a.document_ids = std::move(ids);
    a.resume = std::make_shared<const Action>(std::move(resume));
    return a;
  }

  // The command id of a named command: the text up to the first line feed
  // (all of it when there is none). Empty for the other kinds.
  std::string_view command_id() const;

  // Whether the action starts document work (or a modal flow).
  bool starts_work() const;
  // Quit, and the named commands "files.restart", "files.confirm_exit" and
  // "files.protect_update".
  bool is_exit_request() const;
  // Exit requests, FileClose, and the named commands "files.close_right" and
  // "files.close_others".
  bool closes_documents() const;

  // The debug form for log lines, e.g. `SelectTool(Crop)` or
  // `Custom("files.restart\n{}")`.
  std::string debug() const;

  friend bool operator==(const Action& a, const Action& b);
};

std::string_view debug_name(Action::Kind kind) noexcept;

}  // namespace orvo::ui
