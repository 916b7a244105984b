#include "ui/action.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvo::ui {
namespace {

using K = Action::Kind;

// Every kind with its classification: starts work, exit request.
struct KindCase {
  K kind;
  bool starts_work;
  bool exit_request;
};

const KindCase kKinds[] = {
    {K::FileNew, true, false},
    {K::FileOpen, true, false},
    {K::FileOpenPath, true, false},
    {K::FileSave, true, false},
    {K::FileSaveAs, true, false},
    {K::FileExport, true, false},
    {K::FileBatch, true, false},
    {K::FileOpenProject, true, false},
    {K::FileSaveProject, true, false},
    {K::FileClose, true, false},
    {K::ReopenClosedTab, true, false},
    {K::Undo, true, false},
    {K::Redo, true, false},
    {K::SelectTool, false, false},
    {K::PasteBitmap, true, false},
    {K::ToggleLockTransparency, true, false},
    {K::ZoomIn, false, false},
    {K::ZoomOut, false, false},
    {K::ZoomFit, false, false},
    {K::ZoomActual, false, false},
    {K::ViewRegion, false, false},
    {K::RestorePreviousView, false, false},
    {K::ResolvePendingDrafts, true, false},
    {K::ActivateDocument, true, false},
    {K::JumpHistory, true, false},
    {K::DiscardUnsaved, false, false},
    {K::AutoEnhance, true, false},
    {K::CopyAdjustments, false, false},
    {K::PasteAdjustments, true, false},
    {K::DeleteSelection, true, false},
    {K::Group, true, false},
    {K::Ungroup, true, false},
    {K::BrushBigger, false, false},
    {K::BrushSmaller, false, false},
    {K::ShowPanel, false, false},
    {K::SetWorkspace, true, false},  // payload Browse
    {K::ToggleCompare, false, false},
    {K::SetViewLayout, true, false},
    {K::SetViewNavigation, true, false},
    {K::SetSplitContent, false, false},
    {K::ToggleOriginalPip, false, false},
    {K::ResetOriginalPip, false, false},
    {K::ToggleFocus, true, false},
    {K::ShowShortcuts, false, false},
    {K::CommandPalette, false, false},
    {K::CloseModal, false, false},
    {K::ShowAbout, false, false},
    {K::ShowDiagnostics, false, false},
    {K::ShowSettings, false, false},
    {K::Quit, true, true},
    {K::Custom, false, false},  // an empty named command
};

TEST(ActionClassification, EveryKindInItsFixedPlace) {
  ASSERT_EQ(std::size(kKinds), Action::kKindCount);
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const KindCase& c = kKinds[i];
    SCOPED_TRACE(std::string(debug_name(c.kind)));
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
    const Action a = Action::of(c.kind);
    EXPECT_EQ(a.starts_work(), c.starts_work);
    EXPECT_EQ(a.is_exit_request(), c.exit_request);
    EXPECT_EQ(a.closes_documents(), c.exit_request || c.kind == K::FileClose);
  }
  EXPECT_EQ(static_cast<int>(K::ResolvePendingDrafts), 22);
  EXPECT_EQ(static_cast<int>(K::ActivateDocument), 23);
  EXPECT_EQ(static_cast<int>(K::SelectTool), 13);
}

TEST(ActionClassification, OnlyTheBrowseWorkspaceStartsWork) {
  for (Workspace w : {Workspace::Browse, Workspace::Develop, Workspace::Retouch, Workspace::Studio,
                      Workspace::Design}) {
    EXPECT_EQ(Action::set_workspace(w).starts_work(), w == Workspace::Browse) << debug_name(w);
  }
}

const char* const kWorkCommands[] = {
    "develop.raw_denoise_apply",
    "develop.batch_apply",
    "develop.wb_auto",
    "develop.rail_mask",
    "develop.wb_pick.apply",
    "develop.perspective_set",
    "develop.perspective_fill",
    "develop.search_value",
    "develop.apply_look",
    "develop.reset_all",
    "develop.plugin_apply",
    "develop.local_masks.open",
    "develop.set_layer_tone_scope",
    "files.resume_draft",
    "files.confirm_exit",
    "files.close_others",
    "files.close_right",
    "files.new_dialog",
    "files.export_dialog",
    "files.protect_update",
    "files.collage",
    "files.hdr_create",
    "files.psd.open_merged_picker",
    "files.batch_clipboard",
    "files.restart",
    "files.new_with_size",
    "layers.search_select",
    "layers.transfer",
    "layers.ai_switch_model",
    "layers.magic_cut",
    "layers.magic_denoise",
    "layers.display_effects",
    "layers.display_effects_reset",
    "selection.quick_mask.apply",
    "selection.all",
    "selection.deselect",
    "selection.invert",
    "selection.feather",
    "selection.shape",
    "selection.from_mask",
    "selection.to_mask",
    "shell.rotate_left",
    "shell.rotate_right",
    "shell.flip_h",
    "shell.flip_v",
    "shell.mode_8",
    "shell.mode_16",
    "shell.mode_32",
    "object_remove.selected",
    "retouch.skin_area.apply",
    "retouch.slim_body",
    "frequency.make",
    "frequency.bake",
    "frequency.duplicate",
    "text.add",
    "tools.mask_paint",
    "tools.layer_transform",
    "vector.add_rect",
    "vector.add_ellipse",
    "vector.blend",
    "shell.screen_mode",
    "shell.screen_mode.choose",
};

TEST(ActionClassification, NamedCommandsByExactId) {
  const std::set<std::string> exits = {"files.restart", "files.confirm_exit",
                                       "files.protect_update"};
  const std::set<std::string> closes = {"files.close_right", "files.close_others"};
  std::set<std::string> seen;
  for (const char* id : kWorkCommands) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(seen.insert(id).second);
    const bool exit = exits.contains(id);
    const bool close = exit || closes.contains(id);
    // Bare id, and with a JSON argument after the line feed.
    for (const std::string& text : {std::string(id), std::string(id) + "\n{\"x\":1}"}) {
      const Action a = Action::custom(text);
      EXPECT_EQ(a.command_id(), id);
      EXPECT_TRUE(a.starts_work());
      EXPECT_EQ(a.is_exit_request(), exit);
      EXPECT_EQ(a.closes_documents(), close);
    }
    // Near misses classify as nothing.
    for (const std::string& near :
         {std::string(id) + " \n{}", std::string(id) + "x", std::string(" ") + id,
          std::string(id).substr(0, std::string(id).size() - 1)}) {
      const Action a = Action::custom(near);
      EXPECT_FALSE(a.starts_work()) << near;
      EXPECT_FALSE(a.is_exit_request()) << near;
      EXPECT_FALSE(a.closes_documents()) << near;
    }
  }
  EXPECT_EQ(seen.size(), std::size(kWorkCommands));
  // Upper case is another id; so is an empty text.
  EXPECT_FALSE(Action::custom("Files.Restart").starts_work());
  EXPECT_EQ(Action::custom("").command_id(), "");
  EXPECT_FALSE(Action::custom("").starts_work());
  EXPECT_FALSE(Action::custom("shell.other").starts_work());
}

TEST(ActionEquality, KindAndPayload) {
  EXPECT_EQ(Action::custom("a\n{}"), Action::custom("a\n{}"));
  EXPECT_NE(Action::custom("a\n{}"), Action::custom("a\n{ }"));  // the whole text counts
  EXPECT_NE(Action::select_tool(Tool::Crop), Action::select_tool(Tool::Select));
  EXPECT_NE(Action::of(K::Undo), Action::of(K::Redo));
  EXPECT_EQ(Action::activate(4), Action::activate(4));
  EXPECT_NE(Action::activate(4), Action::close(4));
  // The action to resume is compared by value, not by pointer.
  EXPECT_EQ(Action::resolve_pending_drafts({1, 2}, Action::quit()),
            Action::resolve_pending_drafts({1, 2}, Action::quit()));
  EXPECT_NE(Action::resolve_pending_drafts({1, 2}, Action::quit()),
            Action::resolve_pending_drafts({1, 2}, Action::of(K::FileSave)));
  EXPECT_NE(Action::resolve_pending_drafts({1}, Action::quit()),
            Action::resolve_pending_drafts({1, 2}, Action::quit()));
}

TEST(ActionDebug, NamesKindAndPayload) {
  EXPECT_EQ(Action::quit().debug(), "Quit");
  EXPECT_EQ(Action::select_tool(Tool::SpotHeal).debug(), "SelectTool(SpotHeal)");
  EXPECT_EQ(Action::custom("files.restart\n{}").debug(), "Custom(\"files.restart\\n{}\")");
  EXPECT_EQ(Action::show_panel(DockPanel::Lut).debug(), "ShowPanel(Lut)");
  EXPECT_EQ(Action::resolve_pending_drafts({3, 9}, Action::close(3)).debug(),
            "ResolvePendingDrafts { document_ids: [3, 9], resume: FileClose(3) }");
}

TEST(ToolNumbers, CropFirstSelectLast) {
  EXPECT_EQ(static_cast<int>(Tool::Crop), 0);
  EXPECT_EQ(static_cast<int>(Tool::SpotHeal), 9);
  EXPECT_EQ(static_cast<int>(Tool::Layers), 25);
  EXPECT_EQ(static_cast<int>(Tool::RedEye), 26);
  EXPECT_EQ(static_cast<int>(Tool::SpeechBubble), 35);
  EXPECT_EQ(static_cast<int>(Tool::Select), 36);
  EXPECT_EQ(debug_name(Tool::ColorSampler), "ColorSampler");
}

TEST(DockPanelFromName, LowerOrCapitalisedNamesOnly) {
  const std::pair<const char*, DockPanel> names[] = {{"adjust", DockPanel::Adjust},
                                                     {"layers", DockPanel::Layers},
                                                     {"history", DockPanel::History},
                                                     {"properties", DockPanel::Properties},
                                                     {"color", DockPanel::Color},
                                                     {"looks", DockPanel::Looks},
                                                     {"lut", DockPanel::Lut},
                                                     {"browse", DockPanel::Browse},
                                                     {"retouch", DockPanel::Retouch},
                                                     {"canvas", DockPanel::Canvas},
                                                     {"templates", DockPanel::Templates}};
  for (const auto& [name, panel] : names) {
    std::string capital = name;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(dock_panel_from_name(name), panel) << name;
    EXPECT_EQ(dock_panel_from_name(capital), panel) << capital;
  }
  for (const char* other : {"LUT", "aDjust", "ADJUST", "", "colour", "layers ", "Layer"}) {
    EXPECT_EQ(dock_panel_from_name(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace orvo::ui
