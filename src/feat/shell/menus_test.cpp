#include "feat/shell/menus.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app_core/i18n/i18n.h"
#include "core/json/reader.h"
#include "feat/shell/shell_texts.h"
#include "ui/kit/layer.h"
#include "ui/testing/ui_driver.h"
#include "ui/widgets.h"

namespace orvo::feat::shell {
namespace {

namespace json = core::json;
using ui::Action;
using K = Action::Kind;
using Body = std::function<void(ShellFeature&, ui::Context&, ui::Shared&)>;
using Labels = std::vector<std::string>;

// A window standing in for an open menu, drawing one body per frame.
struct Menu {
  ui::testing::UiDriver driver;
  ui::Shared shared;
  ShellFeature shell{[] { return 1; }, [] { return std::optional<bool>(true); }};
  Body body;

  explicit Menu(Body b) : driver(1200, 1400), body(std::move(b)) {
    ImGui::SetCurrentContext(driver.imgui());
    i18n::set_language(i18n::Language::English);
    register_shell_texts();
    driver.frame([&](ui::Context& c) { shell.start(c, shared); });
  }
  std::function<void(ui::Context&)> draw() {
    return [this](ui::Context& c) {
      shell.update(c, shared);
      ui::begin_access_frame(shared);
      ui::kit::set_access_sink(c, &shared.access_nodes);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(kMenuWidth, 1400));
      ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body(shell, c, shared);
      ImGui::End();
    };
  }
  void frame() { driver.frame(draw()); }
  bool click(std::string_view label) { return driver.click_node(shared, label, draw()); }
  const ui::AccessNode* node(std::string_view label) const { return shared.find_node(label); }
  // The rows in drawing order; separators as "--".
  Labels rows() const {
    Labels out;
    for (const auto& n : shared.access_nodes) {
      if (n.role == "separator") out.push_back("--");
      else out.push_back(n.label);
    }
    return out;
  }
  void open_document(std::uint64_t id, std::string title = "Photo") {
    ui::DocumentTab tab;
    tab.document = id;
    tab.title = std::move(title);
    tab.state.document_id = id;
    shared.tabs.push_back(std::move(tab));
    shared.active_document = id;
  }
};

Body of(void (*f)(ShellFeature&, ui::Context&, ui::Shared&)) { return f; }

// The menus' tables with their English labels; an id the registry lacks is
// left out of the expected list, as the entry draws nothing for it.
Labels commands(std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
  Labels out;
  for (const auto& [id, text] : table) {
    if (id == "--" || find_command(id)) out.push_back(std::string(text));
  }
  return out;
}

TEST(Menus, BodiesListTheirEntriesInOrder) {
  struct Case {
    std::string_view name;
    Body body;
    Labels expected;
  };
  const Labels file = commands({{"file.new", "New document    Ctrl+N"},
                                {"file.newTemplate", "New from Template…"},
                                {"file.open", "Open Image    Ctrl+O"},
                                {"file.importPhotos", "Import photos..."},
                                {"file.hdrMerge", "Merge to HDR..."},
                                {"--", "Recents"},
                                {"--", "--"},
                                {"file.save", "Save document (PSD)    Ctrl+S"},
                                {"file.saveAs", "Save As…    Ctrl+Shift+S"},
                                {"file.quickSave", "Quick Save PNG    Ctrl+Alt+S"},
                                {"file.openProject", "Open Project (.orvo)    Ctrl+Shift+O"},
                                {"file.saveProject", "Save Project (.orvo)"},
                                {"file.export", "Export (Format Selection)    Ctrl+Shift+E"},
                                {"file.batch", "Batch export"},
                                {"file.close", "Close    Ctrl+W"},
                                {"edit.reopenTab", "Reopen Closed Tab (Ctrl+Shift+T)    Ctrl+Shift+T"},
                                {"--", "--"},
                                {"file.quit", "Quit Orvo Photo    Ctrl+Q"}});
  const Labels edit = {"Undo    Ctrl+Z",
                       "Redo    Ctrl+Y",
                       "Copy adjustments    Ctrl+Shift+C",
                       "Paste adjustments    Ctrl+Shift+V",
                       "Delete selected pixels, shapes or layers    Delete",
                       "Select all    Ctrl+A",
                       "Deselect    Ctrl+D",
                       "Invert selection    Ctrl+Shift+I",
                       "Feather…",
                       "Select from layer mask",
                       "Save selection to layer mask",
                       "Remove selected area",
                       "Edit selection area",
                       "Group layers (Ctrl+G)    Ctrl+G",
                       "Ungroup layers (Ctrl+Shift+G)    Ctrl+Shift+G",
                       "All tools",
                       "Customise tools",
                       "Tool presets",
                       "White balance picker",
                       "Free Transform    Ctrl+T",
                       "Preferences"};
  const Labels view = {"Zoom In    Ctrl+=",
                       "Zoom Out    Ctrl+-",
                       "Reset Zoom    Ctrl+0",
                       "Actual pixels (100%)",
                       "Before / After",
                       "Toggle focus mode",
                       "Rulers",
                       "--",
                       "Adjust panel",
                       "Layers panel",
                       "History panel",
                       "Properties panel",
                       "Color panel",
                       "Looks panel",
                       "LUT panel",
                       "Browse folders",
                       "Retouch panel (faces, skin, heal)",
                       "Canvas panel (size and ratio)",
                       "Templates panel (start a layout)",
                       "--",
                       "Single",
                       "Side by side",
                       "Stacked",
                       "2×2 grid",
                       "Original (PIP)",
                       "--",
                       "Soft-proof",
                       "--",
                       "Navigator",
                       "Screen mode"};
  const Labels image = {"Auto enhance", "Rotate left", "Rotate right", "Flip horizontally", "Flip vertically",
                        "Add Text",     "Lighting",    "Reset all adjustments", "--", "Mode"};
  const Labels mode = {"8 bits per channel", "16 bits per channel", "32 bits per channel (float)"};
  const Labels window = {"--", "Plugin manager", "Background tasks", "Errors and recovery"};
  const Labels help = commands({{"ui.commandSearch", "Tovel's Search    Ctrl+K"},
                                {"ui.showShortcuts", "Show Shortcuts Panel    ?"},
                                {"ui.workflowGuide", "Show workflow guide"},
                                {"ui.about", "About"},
                                {"help.community", "Join the Orvo Photo Discord"},
                                {"ui.notices", "Third-Party Notices & Licenses"},
                                {"ui.diagnostics", "Diagnostics"},
                                {"ui.update", "Check for updates"}});
  const Labels more = {"Next: Develop", "Edit", "View", "Image", "Window"};
  Labels more_narrow = more;
  for (std::string_view extra : {"Undo    Ctrl+Z", "Redo    Ctrl+Y", "Zoom Out    Ctrl+-", "Reset Zoom    Ctrl+0",
                                 "Zoom In    Ctrl+=", "Preferences", "Export (Format Selection)    Ctrl+Shift+E"}) {
    more_narrow.emplace_back(extra);
  }
  const Case cases[] = {
      {"file", of(&file_menu_body), file},
      {"edit", of(&edit_menu_ui), edit},
      {"view", of(&view_menu_ui), view},
      {"image", of(&image_menu_ui), image},
      {"mode", of(&sample_depth_menu_ui), mode},
      {"window", of(&window_menu_ui), window},
      {"help", of(&help_menu_body), help},
      {"more", [](ShellFeature& s, ui::Context& c, ui::Shared& sh) { more_menu_body(s, c, sh, false); }, more},
      {"more narrow", [](ShellFeature& s, ui::Context& c, ui::Shared& sh) { more_menu_body(s, c, sh, true); },
       more_narrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Menu m(c.body);
    m.frame();
    EXPECT_EQ(m.rows(), c.expected);
  }
}

TEST(CommandMenuItem, ShowsLabelShortcutAndBindingsOfTheFrame) {
  Menu m([](ShellFeature& s, ui::Context& c, ui::Shared& sh) {
    command_menu_item(s, c, "edit.undo", sh);
    command_menu_item(s, c, "no.such.command", sh);
    command_menu_item(s, c, "edit.redo", sh);
  });
  m.frame();
  // The unknown id draws nothing; its neighbours are unaffected.
  EXPECT_EQ(m.rows(), (Labels{"Undo    Ctrl+Z", "Redo    Ctrl+Y"}));
  const CommandSpec* redo = find_command("edit.redo");
  ASSERT_NE(redo, nullptr);
  EXPECT_TRUE(command_hover_text(*redo, m.shared.settings.extra).ends_with("Ctrl+Y / Ctrl+Shift+Z"));
  // A user binding shows in the very next frame.
  m.shared.settings.extra["shell.shortcuts.v1"] = *json::parse(
      R"({"version":1,"bindings":{"edit.undo":[{"key":"U","command":true}]}})");
  m.frame();
  EXPECT_EQ(m.rows()[0], "Undo    Ctrl+U");
}

TEST(CommandMenuItem, RefusedEntryIgnoresClicksAndRunnableOneQueues) {
  Menu m([](ShellFeature& s, ui::Context& c, ui::Shared& sh) {
    command_menu_item(s, c, "view.zoomIn", sh);
    command_menu_item(s, c, "view.focus", sh);
  });
  m.frame();
  const ui::AccessNode* zoom = m.node("Zoom In    Ctrl+=");
  ASSERT_NE(zoom, nullptr);
  EXPECT_FALSE(zoom->enabled);
  // The reason is not part of the row.
  EXPECT_EQ(zoom->label.find("Open or create"), std::string::npos);
  ASSERT_TRUE(m.click("Zoom In    Ctrl+="));
  EXPECT_TRUE(m.shared.actions.empty());
  ASSERT_TRUE(m.click("Toggle focus mode"));
  ASSERT_EQ(m.shared.actions.size(), 1u);
  EXPECT_EQ(m.shared.actions[0].kind, K::ToggleFocus);
}

TEST(CommandMenuItem, HighlightsActiveRailCommandsButNeverCanvasTools) {
  Menu m([](ShellFeature& s, ui::Context& c, ui::Shared& sh) {
    command_menu_item(s, c, "tools.tool_presets", sh);
    command_menu_item(s, c, "tool.brush", sh);
  });
  m.open_document(1);
  m.shared.workspace = ui::Workspace::Studio;
  m.shared.current_tool = ui::Tool::Brush;
  for (bool active : {false, true}) {
    m.shared.rail_status[static_cast<std::uint8_t>(ui::RailTool::Kind::ToolPresets)] =
        ui::RailToolState{std::nullopt, true, active};
    m.frame();
    ASSERT_EQ(m.shared.access_nodes.size(), 2u);
    EXPECT_EQ(m.shared.access_nodes[0].selected, active);
    EXPECT_FALSE(m.shared.access_nodes[1].selected);
  }
}

TEST(MenuRows, ElideCutsAtWordsAndEndsWithEllipsis) {
  Menu m([](ShellFeature&, ui::Context&, ui::Shared&) {});
  m.frame();
  const ui::kit::FontId font = ui::kit::font_id(m.driver.context(), 12, "semibold");
  ImFont* face = font.face ? font.face : ImGui::GetFont();
  auto width = [&](std::string_view t) {
    return face->CalcTextSizeA(font.size, FLT_MAX, 0, t.data(), t.data() + t.size()).x;
  };
  const std::string words = "Customise the tools of this rail";
  const std::string one_word = "Supercalifragilisticexpialidocious";
  const std::string ellipsis = "…";
  struct Case {
    std::string text;
    float width;
    std::string expected;
  };
  const Case cases[] = {
      {words, width(words), words},
      // A box sized from the text itself may come back a rounding error short.
      {"Open", width("Open") - 0.005f, "Open"},
      // Room for "Customise the to…" cuts after "the".
      {words, width("Customise the to…"), "Customise the…"},
      {one_word, width("Supercali…") + 0.5f, "Supercali…"},
      {words, width(ellipsis), ellipsis},
      {words, width(ellipsis) - 1, ""},
      {words, 0, ""},
      {words, -5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string out = elide_to_width(font, c.text, c.width);
    EXPECT_EQ(out, c.expected);
    EXPECT_LE(width(out), std::max(c.width, 0.0f) + 0.01f);
  }
}

TEST(MenuRows, HoverColourIsTheMostContrastingWithTiesInOrder) {
  using ui::kit::Colour;
  struct Case {
    Colour c1, c26, c27;
    std::size_t expected;
  };
  const Colour black = Colour::rgb(0x000000), grey = Colour::rgb(0x808080), white = Colour::rgb(0xffffff);
  const Case cases[] = {
      {black, grey, grey, 1},
      {grey, black, grey, 26},
      {grey, grey, black, 27},
      {black, black, black, 27},
      {black, black, grey, 1},
  };
  for (const auto& c : cases) {
    ui::kit::Palette p;
    p.colours[32] = white;
    p.colours[1] = c.c1;
    p.colours[26] = c.c26;
    p.colours[27] = c.c27;
    // Make the three distinguishable by alpha, which the ratio ignores.
    p.colours[1].a = 1;
    p.colours[26].a = 26;
    p.colours[27].a = 27;
    EXPECT_EQ(menu_hover_colour(p).a, c.expected);
  }
}

TEST(FreeTransform, RefusalsInOrderThenTheLaunchRecord) {
  auto layer = [](std::uint64_t id, bool locked) {
    engine::LayerState l;
    l.id = id;
    l.source_asset_id = 12;
    l.locked = locked;
    return l;
  };
  struct Case {
    std::string_view name;
    std::function<void(ui::Shared&)> setup;
    std::string_view refusal;
  };
  auto with_doc = [&](std::optional<std::uint64_t> selected, std::vector<engine::LayerState> layers) {
    return [=](ui::Shared& s) {
      ui::DocumentTab tab;
      tab.document = 3;
      tab.selected_layer = selected;
      tab.state.layers = layers;
      s.tabs.push_back(tab);
      s.active_document = 3;
    };
  };
  const Case cases[] = {
      {"no document", [](ui::Shared&) {}, "shell.ft.noDoc"},
      {"active document without a tab", [](ui::Shared& s) { s.active_document = 9; }, "shell.ft.noDoc"},
      {"no layer", with_doc(std::nullopt, {layer(7, false)}), "shell.ft.noLayer"},
      {"layer missing", with_doc(8, {layer(7, false)}), "shell.ft.noLayer"},
      {"locked", with_doc(7, {layer(7, true)}), "shell.ft.locked"},
      {"locked while busy",
       [&](ui::Shared& s) {
         with_doc(7, {layer(7, true)})(s);
         s.leases[1] = "drag";
       },
       "shell.ft.locked"},
      {"busy",
       [&](ui::Shared& s) {
         with_doc(7, {layer(7, false)})(s);
         s.switch_hold = true;
       },
       "shell.ft.busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Shared shared;
    c.setup(shared);
    const auto action = free_transform_action(shared);
    ASSERT_FALSE(action.has_value());
    EXPECT_EQ(action.error(), c.refusal);
  }
  ui::Shared shared;
  with_doc(7, {layer(5, true), layer(7, false)})(shared);
  const auto action = free_transform_action(shared);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->kind, K::Custom);
  EXPECT_EQ(action->text, "tools.layer_transform\n{\"document_id\":3,\"layer_id\":7,\"source_asset_id\":12}");
}

TEST(EditMenu, FreeTransformDispatchesOnceAndAlwaysShowsCtrlT) {
  Menu m(of(&edit_menu_ui));
  m.open_document(3);
  engine::LayerState l;
  l.id = 7;
  l.source_asset_id = 12;
  m.shared.tabs[0].state.layers = {l};
  m.shared.tabs[0].selected_layer = 7;
  // A user binding on another command's Ctrl+T leaves the row alone.
  m.shared.settings.extra["shell.shortcuts.v1"] = *json::parse(
      R"({"version":1,"bindings":{"edit.undo":[{"key":"T","command":true}]}})");
  m.frame();
  ASSERT_NE(m.node("Free Transform    Ctrl+T"), nullptr);
  EXPECT_TRUE(m.node("Free Transform    Ctrl+T")->enabled);
  ASSERT_TRUE(m.click("Free Transform    Ctrl+T"));
  ASSERT_EQ(m.shared.actions.size(), 1u);
  EXPECT_EQ(m.shared.actions[0].text,
            "tools.layer_transform\n{\"document_id\":3,\"layer_id\":7,\"source_asset_id\":12}");
}

TEST(EditMenu, AllToolsFollowsTheWorkspaceAndCustomiseOnlyStoresTheRequest) {
  Menu m(of(&all_tools_menu_ui));
  m.open_document(1);
  m.frame();
  EXPECT_TRUE(m.rows().empty());
  m.shared.workspace = ui::Workspace::Develop;
  m.frame();
  const Labels rows = m.rows();
  Labels expected;
  for (ui::RailTool tool : ui::rail_tools(ui::Workspace::Develop, ui::RailTool(m.shared.current_tool))) {
    expected.push_back(i18n::translate(tool.title_key()));
  }
  EXPECT_EQ(rows, expected);
  // Canvas tools first, then the develop tools.
  const auto tools = ui::rail_tools(ui::Workspace::Develop, ui::RailTool(m.shared.current_tool));
  const auto first_command = std::find_if(tools.begin(), tools.end(), [](ui::RailTool t) { return !t.is_canvas_tool(); });
  EXPECT_TRUE(std::all_of(first_command, tools.end(), [](ui::RailTool t) { return !t.is_canvas_tool(); }));
  EXPECT_NE(std::find(tools.begin(), tools.end(), ui::RailTool(ui::RailTool::Kind::WbPick)), tools.end());

  const std::string customise = i18n::translate(ui::RailTool(ui::RailTool::Kind::RailCustomise).title_key());
  if (m.node(customise)) {
    ASSERT_TRUE(m.click(customise));
    EXPECT_TRUE(m.shared.actions.empty());
    const auto request = rail_customise_request(m.driver.context());
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->open);
    EXPECT_EQ(request->workspace, ui::Workspace::Develop);
  }
}

TEST(ViewMenu, LayoutEntriesFollowSplitAndPip) {
  struct Case {
    bool split, pip, pip_shown;
    ui::ViewLayout stored;
    std::string_view selected;
  };
  const Case cases[] = {
      {false, false, false, ui::ViewLayout::LeftRight, "Single"},
      {true, false, false, ui::ViewLayout::LeftRight, "Side by side"},
      {true, false, false, ui::ViewLayout::TopBottom, "Stacked"},
      {false, true, true, ui::ViewLayout::TopBottom, "Single"},
      {false, false, true, ui::ViewLayout::Single, "Single"},
  };
  for (const auto& c : cases) {
    Menu m(of(&view_menu_ui));
    m.shared.split_available = c.split;
    m.shared.pip_available = c.pip;
    m.shared.original_pip = c.pip_shown;
    m.shared.view_layout = c.stored;
    m.frame();
    for (std::string_view label : {"Single", "Side by side", "Stacked", "2×2 grid", "Original (PIP)"}) {
      SCOPED_TRACE(label);
      const ui::AccessNode* n = m.node(label);
      ASSERT_NE(n, nullptr);
      const bool selected_expected =
          label == c.selected || (label == "Original (PIP)" && c.pip && c.pip_shown);
      EXPECT_EQ(n->selected, selected_expected);
      const bool enabled = label == "Single" || (label == "Original (PIP)" ? c.pip : label != "2×2 grid" && c.split);
      EXPECT_EQ(n->enabled, enabled);
    }
    // Clicking a refused layout does nothing; an available one dispatches.
    m.click("2×2 grid");
    m.click("Side by side");
    if (c.split) {
      ASSERT_EQ(m.shared.actions.size(), 1u);
      EXPECT_EQ(m.shared.actions[0].kind, K::SetViewLayout);
      EXPECT_EQ(m.shared.actions[0].layout, ui::ViewLayout::LeftRight);
    } else {
      EXPECT_TRUE(m.shared.actions.empty());
    }
  }
}

TEST(ViewMenu, WithoutDocumentZoomAndCompareAreRefusedAndPanelsStayUsable) {
  Menu m(of(&view_menu_ui));
  m.frame();
  for (std::string_view label : {"Zoom In    Ctrl+=", "Zoom Out    Ctrl+-", "Reset Zoom    Ctrl+0",
                                 "Actual pixels (100%)", "Before / After"}) {
    ASSERT_NE(m.node(label), nullptr) << label;
    EXPECT_FALSE(m.node(label)->enabled) << label;
  }
  for (std::string_view label : {"Toggle focus mode", "Rulers", "Adjust panel", "Templates panel (start a layout)"}) {
    ASSERT_NE(m.node(label), nullptr) << label;
    EXPECT_TRUE(m.node(label)->enabled) << label;
  }
  m.open_document(1);
  m.frame();
  EXPECT_TRUE(m.node("Zoom In    Ctrl+=")->enabled);
}

TEST(ImageMenu, ModeEntriesWaitForTheNativeAnswer) {
  Menu m(of(&sample_depth_menu_ui));
  m.open_document(4);
  m.shared.tabs[0].state.revision = 2;
  struct Case {
    std::uint64_t document, revision;
    NativeLayer native;
    bool enabled;
  };
  const Case cases[] = {
      {4, 2, NativeLayer::Unknown, false},
      {4, 2, NativeLayer::No, false},
      {4, 1, NativeLayer::Yes, false},
      {5, 2, NativeLayer::Yes, false},
      {4, 2, NativeLayer::Yes, true},
  };
  for (const auto& c : cases) {
    m.shell.set_document_info({c.document, c.revision, 1, c.native});
    m.frame();
    ASSERT_EQ(m.shared.access_nodes.size(), 3u);
    for (const auto& n : m.shared.access_nodes) EXPECT_EQ(n.enabled, c.enabled) << n.label;
  }
}

TEST(WindowMenu, TabsWithTheSameTitleActivateTheirOwnDocuments) {
  Menu m(of(&window_menu_ui));
  m.open_document(1, "Same");
  m.open_document(2, "Same");
  m.frame();
  ASSERT_EQ(m.rows(), (Labels{"Same", "Same", "--", "Plugin manager", "Background tasks", "Errors and recovery"}));
  EXPECT_FALSE(m.shared.access_nodes[0].selected);
  EXPECT_TRUE(m.shared.access_nodes[1].selected);
  for (std::size_t i : {0u, 1u}) {
    const ui::AccessNode n = m.shared.access_nodes[i];
    m.shared.actions.clear();
    m.driver.queue_click(n.center_x(), n.center_y());
    m.driver.run(m.draw());
    ASSERT_EQ(m.shared.actions.size(), 1u);
    EXPECT_EQ(m.shared.actions[0].kind, K::ActivateDocument);
    EXPECT_EQ(m.shared.actions[0].document, i + 1);
  }
  m.shared.switch_hold = true;
  m.frame();
  EXPECT_FALSE(m.shared.access_nodes[0].enabled);
  EXPECT_FALSE(m.shared.access_nodes[1].enabled);
  EXPECT_TRUE(m.node("Plugin manager")->enabled);
}

TEST(RecentsMenu, EmptyListClearAndOpening) {
  Menu m(of(&recent_files_menu_body));
  m.frame();
  EXPECT_EQ(m.rows(), (Labels{"No recent files", "--", "Clear recent files"}));
  EXPECT_TRUE(m.node("Clear recent files")->enabled);
  ASSERT_TRUE(m.click("Clear recent files"));
  ASSERT_EQ(m.shared.actions.size(), 1u);
  EXPECT_EQ(m.shared.actions[0].kind, K::Custom);
  EXPECT_EQ(m.shared.actions[0].text, "files.recent_clear");

  m.shared.actions.clear();
  m.shared.settings.recent_files = {"/photos/a b.jpg", std::string("/photos/bad\xff.png")};
  m.frame();
  EXPECT_EQ(m.rows(), (Labels{"a b.jpg", "bad\xEF\xBF\xBD.png", "--", "Clear recent files"}));
  EXPECT_EQ(m.node("a b.jpg")->value, "/photos/a b.jpg");
  ASSERT_TRUE(m.click("a b.jpg"));
  ASSERT_EQ(m.shared.actions.size(), 1u);
  EXPECT_EQ(m.shared.actions[0].kind, K::FileOpenPath);
  EXPECT_EQ(m.shared.actions[0].path, std::filesystem::path("/photos/a b.jpg"));
  // Busy: the choice is dropped.
  m.shared.actions.clear();
  m.shared.switch_hold = true;
  ASSERT_TRUE(m.click("a b.jpg"));
  EXPECT_TRUE(m.shared.actions.empty());
}

TEST(RecentsMenu, HoverTextDropsVerbatimPrefixes) {
  EXPECT_EQ(recent_file_hover(std::string("\\\\?\\UNC\\server\\share\\a.jpg")), "\\\\server\\share\\a.jpg");
  EXPECT_EQ(recent_file_hover(std::string("\\\\?\\C:\\a.jpg")), "C:\\a.jpg");
  EXPECT_EQ(recent_file_caption("/"), "/");
}

TEST(NextStep, CaptionHoverAndSwitch) {
  ui::Shared shared;
  i18n::set_language(i18n::Language::English);
  register_shell_texts();
  shared.workspace = ui::Workspace::Design;
  EXPECT_FALSE(workflow_next_step(shared).has_value());
  shared.workspace = ui::Workspace::Browse;
  auto next = workflow_next_step(shared);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->caption, "Next: Develop");
  EXPECT_TRUE(next->hover.ends_with(" · Ctrl+2")) << next->hover;
  // Without a shortcut the hover text is the caption alone.
  shared.settings.extra["shell.shortcuts.v1"] =
      *json::parse(R"({"version":1,"bindings":{"workspace.develop":[]}})");
  EXPECT_EQ(workflow_next_step(shared)->hover, "Next: Develop");

  Menu m([](ShellFeature& s, ui::Context& c, ui::Shared& sh) { workflow_next_button(s, c, sh); });
  m.shared.workspace = ui::Workspace::Retouch;
  m.frame();
  ASSERT_TRUE(m.click("Next: Studio"));
  // Run as the workspace command: the switch, then the workspace's panel.
  ASSERT_FALSE(m.shared.actions.empty());
  EXPECT_EQ(m.shared.actions[0].kind, K::SetWorkspace);
  EXPECT_EQ(m.shared.actions[0].workspace, ui::Workspace::Studio);
}

}  // namespace
}  // namespace orvo::feat::shell
