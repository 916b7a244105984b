#include <gtest/gtest.h>
#include <imgui.h>

#include "app_core/i18n/i18n.h"
#include "feat/shell/shell_feature.h"
#include "feat/shell/tab_strip.h"
#include "ui/kit/layer.h"
#include "ui/testing/ui_driver.h"
#include "ui/widgets.h"

namespace orvo::feat::shell {
namespace {

namespace json = core::json;
using ui::Action;
using K = Action::Kind;

struct Frame {
  ui::testing::UiDriver driver;
  ui::Shared shared;
  ShellFeature shell{[] { return 1; }, [] { return std::optional<bool>(true); }};
  float width;

  explicit Frame(float w = 1440) : driver(w, 900), width(w) {
    ImGui::SetCurrentContext(driver.imgui());
    i18n::set_language(i18n::Language::English);
    driver.frame([&](ui::Context& c) { shell.start(c, shared); });
  }
  // One frame drawing the given area over the window's full width.
  std::function<void(ui::Context&)> body(ui::Area area) {
    const float height = area == ui::Area::LeftRail ? 880.0f : 120.0f;
    return [this, area, height](ui::Context& c) {
      shell.update(c, shared);
      ui::begin_access_frame(shared);
      ui::kit::set_access_sink(c, &shared.access_nodes);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, height));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::PopStyleVar();
      ui::Region region{0, 0, width, height};
      EXPECT_TRUE(shell.area_ui(area, region, shared));
      ImGui::End();
    };
  }
  void frame(ui::Area area) { driver.frame(body(area)); }
  const ui::AccessNode* node(std::string_view label) const { return shared.find_node(label); }
  std::vector<std::string> labels(std::string_view role) const {
    std::vector<std::string> out;
    for (const auto& n : shared.access_nodes) {
      if (n.role == role) out.push_back(n.label);
    }
    return out;
  }
  void add_tabs(std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
      ui::DocumentTab tab;
      tab.document = i;
      tab.title = "Photo " + std::to_string(i);
      shared.tabs.push_back(tab);
    }
    shared.active_document = 1;
  }
  std::vector<std::uint64_t> order() const {
    std::vector<std::uint64_t> ids;
    for (const auto& t : shared.tabs) ids.push_back(t.document);
    return ids;
  }
};

TEST(TopBar, WidthBreakpoints) {
  using V = std::vector<std::string>;
  const V all = {"File", "Edit", "View", "Image", "Window", "Help"};
  const V file_help = {"File", "Help"};
  struct Case {
    float width;
    V menus;
    std::string_view open_caption;
    bool more, undo, name;
    float right;
  };
  const Case cases[] = {
      {1280, all, "Open", false, true, true, 100},  {1279, all, "", false, true, true, 100},
      {1230, all, "", false, true, true, 100},      {1229, file_help, "", true, true, true, 100},
      {1100, file_help, "", true, true, true, 100}, {1099, file_help, "", true, true, false, 100},
      {850, file_help, "", true, true, false, 100}, {849, file_help, "", true, false, false, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Frame f(c.width);
    f.frame(ui::Area::TopBar);
    V menus = f.labels("menu");
    std::erase(menus, "More commands");
    EXPECT_EQ(menus, c.menus);
    const ui::AccessNode* open = f.node("Open Image");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->value, c.open_caption);
    const ui::AccessNode* more = f.node("More commands");
    EXPECT_EQ(more != nullptr, c.more);
    const ui::AccessNode* undo = f.node("Undo");
    EXPECT_EQ(undo != nullptr, c.undo);
    EXPECT_EQ(f.node("Redo") != nullptr, c.undo);
    EXPECT_EQ(f.node("Orvo Photo") != nullptr, c.name);
    const ui::AccessNode* right = f.node("top bar right group");
    ASSERT_NE(right, nullptr);
    EXPECT_FLOAT_EQ(right->min_x, c.width - c.right);
    EXPECT_FLOAT_EQ(right->max_x, c.width - 6);
    ASSERT_NE(f.node("Preferences"), nullptr);
    EXPECT_FLOAT_EQ(f.node("Preferences")->max_x, c.width - 6);
    // After More the items follow with no spacing: only the 1-point gap is
    // between More and Undo. Without More they are 1 point apart.
    if (undo && more) {
      EXPECT_FLOAT_EQ(undo->min_x - more->max_x, 1);
    }
    if (undo && !more) {
      EXPECT_FLOAT_EQ(undo->min_x - open->max_x, 3);
    }
  }
}

TEST(FrameAreas, ModalGreysAllFourAreasAndTheSettingsPageTheBarAndRail) {
  struct Case {
    std::optional<json::Value> locked, modal;
    bool page;
    bool bar, tabs, rail;
  };
  const Case cases[] = {
      {std::nullopt, json::Value(true), false, false, false, false},
      {json::Value(true), std::nullopt, false, false, false, false},
      {std::nullopt, std::nullopt, true, false, true, false},
      {json::Value(1), json::Value("yes"), false, true, true, true},
      {std::nullopt, std::nullopt, false, true, true, true},
  };
  for (const auto& c : cases) {
    Frame f;
    f.add_tabs(2);
    f.shared.workspace = ui::Workspace::Studio;
    if (c.locked) f.shared.settings.extra["live.system.locked"] = *c.locked;
    if (c.modal) f.shared.settings.extra["live.system.modal"] = *c.modal;
    if (c.page) f.shell.handle_unclaimed_action(Action::of(K::ShowSettings), f.shared);
    f.frame(ui::Area::TopBar);
    EXPECT_EQ(f.node("File")->enabled, c.bar);
    EXPECT_EQ(f.node("Open Image")->enabled, c.bar);
    EXPECT_EQ(f.node("Studio")->enabled, c.bar);
    // A click opens nothing while greyed.
    f.driver.click_node(f.shared, "Develop", f.body(ui::Area::TopBar));
    EXPECT_EQ(f.shared.actions.empty(), !c.bar);
    f.shared.actions.clear();
    f.frame(ui::Area::DocumentArea);
    ASSERT_NE(f.node("Photo 2"), nullptr);
    f.driver.click_node(f.shared, "Photo 2", f.body(ui::Area::DocumentArea));
    EXPECT_EQ(f.shared.actions.empty(), !c.tabs) << "a click on a tab";
    f.shared.actions.clear();
    f.frame(ui::Area::LeftRail);
    ASSERT_FALSE(f.labels("button").empty());
    EXPECT_EQ(f.node(i18n::translate("tools.select"))->enabled, c.rail) << "the rail's select button";
    f.frame(ui::Area::BottomBar);
  }
}

TEST(TabStrip, ClicksActivateAndMiddleClicksCloseAlsoWhileSwitchingIsLocked) {
  for (bool page : {false, true}) {
    Frame f;
    f.add_tabs(3);
    if (page) f.shell.handle_unclaimed_action(Action::of(K::ShowSettings), f.shared);
    f.frame(ui::Area::DocumentArea);
    ASSERT_TRUE(f.driver.click_node(f.shared, "Photo 2", f.body(ui::Area::DocumentArea)));
    EXPECT_EQ(f.shared.actions, std::vector<Action>{Action::activate(2)});
    f.shared.actions.clear();
    const ui::AccessNode* third = f.node("Photo 3");
    ASSERT_NE(third, nullptr);
    ui::testing::FrameInput press{third->min_x + 10, third->center_y(), true, {}, {}, false, false, 2};
    ui::testing::FrameInput release{third->min_x + 10, third->center_y(), false, {}, {}, false, false, 2};
    f.driver.queue(press);
    f.driver.queue(release);
    f.driver.run(f.body(ui::Area::DocumentArea));
    EXPECT_EQ(f.shared.actions, std::vector<Action>{Action::close(3)});
    f.shared.actions.clear();
    // The close button works only while switching is free.
    f.frame(ui::Area::DocumentArea);
    f.driver.click_node(f.shared, "Close Photo 2", f.body(ui::Area::DocumentArea));
    EXPECT_EQ(f.shared.actions.empty(), page);
  }
}

void drag(Frame& f, const ui::AccessNode from, const ui::AccessNode to) {
  using ui::testing::FrameInput;
  f.driver.queue(FrameInput{from.center_x(), from.center_y(), false, {}, {}});
  f.driver.queue(FrameInput{from.center_x(), from.center_y(), true, {}, {}});
  for (int i = 1; i <= 6; ++i) {
    const float t = i / 6.0f;
    f.driver.queue(FrameInput{from.center_x() + (to.center_x() - from.center_x()) * t, from.center_y(), true, {}, {}});
  }
  f.driver.queue(FrameInput{to.center_x(), to.center_y(), true, {}, {}});
  f.driver.queue(FrameInput{to.center_x(), to.center_y(), false, {}, {}});
  f.driver.run(f.body(ui::Area::DocumentArea));
  f.frame(ui::Area::DocumentArea);
}

TEST(TabStrip, DraggingATabReorders) {
  Frame f;
  f.add_tabs(4);
  f.frame(ui::Area::DocumentArea);
  drag(f, *f.node("Photo 1"), *f.node("Photo 3"));
  EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2, 3, 1, 4}));
  drag(f, *f.node("Photo 4"), *f.node("Photo 3"));
  EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2, 4, 3, 1}));
  // Onto itself: nothing (the press still activates the tab).
  f.shared.actions.clear();
  drag(f, *f.node("Photo 4"), *f.node("Photo 4"));
  EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2, 4, 3, 1}));
  EXPECT_EQ(f.shared.actions, std::vector<Action>{Action::activate(4)});
  // While switching is locked a drag moves nothing.
  f.shell.handle_unclaimed_action(Action::of(K::ShowSettings), f.shared);
  f.frame(ui::Area::DocumentArea);
  drag(f, *f.node("Photo 2"), *f.node("Photo 1"));
  EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2, 4, 3, 1}));
}

TEST(TabStrip, NewDocumentButtonAndTheTwelveDocumentCap) {
  struct Case {
    std::size_t tabs;
    bool busy;
    bool enabled;
  };
  for (const auto& c : {Case{3, false, true}, Case{11, false, true}, Case{12, false, false}, Case{3, true, false}}) {
    Frame f;
    f.add_tabs(c.tabs);
    if (c.busy) f.shared.settings.extra["live.files.busy"] = json::Value(true);
    f.frame(ui::Area::DocumentArea);
    const ui::AccessNode* add = f.node("New document");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->enabled, c.enabled) << c.tabs;
    EXPECT_EQ(add->value, c.enabled ? "" : "You can keep up to 12 photos open at once.");
    f.driver.click_node(f.shared, "New document", f.body(ui::Area::DocumentArea));
    EXPECT_EQ(f.shared.actions.size(), c.enabled ? 1u : 0u);
  }
}

TEST(TabStrip, KeysOnAFocusedTab) {
  using ui::testing::FrameInput;
  Frame f;
  const int tab = ImGui::GetKeyIndex(ImGuiKey_Tab);
  f.add_tabs(3);
  f.shared.active_document = 3;
  f.frame(ui::Area::DocumentArea);
  // Tab gives the keyboard focus to the first tab.
  f.driver.queue_key(tab);
  f.driver.run(f.body(ui::Area::DocumentArea));
  f.driver.queue(FrameInput{-1, -1, false, {tab}, {}, false, true});
  f.driver.queue(FrameInput{-1, -1, false, {}, {}, false, true});
  f.driver.run(f.body(ui::Area::DocumentArea));
  ASSERT_EQ(f.shared.actions, std::vector<Action>{Action::activate(1)}) << "Ctrl+Tab wraps from the last";
  f.shared.actions.clear();
  f.shared.active_document = 1;
  f.driver.queue(FrameInput{-1, -1, false, {tab}, {}, true, true});
  f.driver.queue(FrameInput{-1, -1, false, {}, {}, true, true});
  f.driver.run(f.body(ui::Area::DocumentArea));
  EXPECT_EQ(f.shared.actions, std::vector<Action>{Action::activate(3)}) << "Ctrl+Shift+Tab wraps from the first";
  f.shared.actions.clear();
  // Delete closes the focused tab, which is not the active one.
  f.shared.active_document = 2;
  f.driver.queue_key(ImGui::GetKeyIndex(ImGuiKey_Delete));
  f.driver.run(f.body(ui::Area::DocumentArea));
  ASSERT_EQ(f.shared.actions.size(), 1u);
  EXPECT_EQ(f.shared.actions[0].kind, K::FileClose);
  EXPECT_NE(f.shared.actions[0].document, 2u);
  // While switching is locked the keys do nothing.
  f.shared.actions.clear();
  f.shell.handle_unclaimed_action(Action::of(K::ShowSettings), f.shared);
  f.driver.queue_key(ImGui::GetKeyIndex(ImGuiKey_Delete));
  f.driver.run(f.body(ui::Area::DocumentArea));
  EXPECT_TRUE(f.shared.actions.empty());
}

TEST(TabStrip, TitlesPathsAndHoverTexts) {
  Frame f;
  const std::string long_title(80, 'W');
  ui::DocumentTab tab;
  tab.document = 1;
  tab.title = long_title;
  tab.path = "\\\\?\\UNC\\server\\share\\a.jpg";
  tab.state.dirty = true;
  f.shared.tabs.push_back(tab);
  f.shared.active_document = 1;
  f.frame(ui::Area::DocumentArea);
  const std::string label = long_title + " · \\\\server\\share\\a.jpg";
  const ui::AccessNode* node = f.node(label);
  ASSERT_NE(node, nullptr);
  EXPECT_FLOAT_EQ(node->max_x - node->min_x, 8 + 14 + 160 + 6 + 28 + 8);
  const std::string cut = elided_tab_title(f.driver.context(), long_title);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_LT(cut.size(), long_title.size());
  EXPECT_EQ(elided_tab_title(f.driver.context(), "Short"), "Short");
  TabStripEntry entry{long_title, "\\\\?\\C:\\photos\\b.tif", 1, true, false};
  EXPECT_EQ(tab_hover_text(entry), long_title + " • Unsaved\nC:\\photos\\b.tif");
  entry.dirty = false;
  entry.path.reset();
  EXPECT_EQ(tab_hover_text(entry), long_title);
  EXPECT_EQ(tab_accessible_label(TabStripEntry{"a\tb", std::nullopt, 1, false, false}), "ab");
}

TEST(TabRow, NoTabsNoStripAndReordersApply) {
  Frame f;
  f.frame(ui::Area::DocumentArea);
  EXPECT_EQ(f.node("New document"), nullptr);
  std::vector<ui::DocumentTab> tabs(4);
  for (std::size_t i = 0; i < 4; ++i) tabs[i].document = i + 1;
  apply_tab_reorder(tabs, {4, 2});
  std::vector<std::uint64_t> ids;
  for (const auto& t : tabs) ids.push_back(t.document);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 4, 2, 3}));
  apply_tab_reorder(tabs, {9, 2});
  apply_tab_reorder(tabs, {2, 2});
  ids.clear();
  for (const auto& t : tabs) ids.push_back(t.document);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 4, 2, 3}));
}

TEST(RailColumn, FocusModeShowsOnlyTheFocusNote) {
  Frame f;
  f.add_tabs(1);
  f.shared.workspace = ui::Workspace::Studio;
  f.frame(ui::Area::LeftRail);  // the shell takes the workspace (which ends focus mode)
  f.shell.handle_unclaimed_action(Action::of(K::ToggleFocus), f.shared);
  f.frame(ui::Area::LeftRail);
  const ui::AccessNode* focus = f.node("Focus");
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->value, i18n::translate("shell.focus_partial"));
  EXPECT_TRUE(f.labels("button").empty());
  EXPECT_TRUE(f.shared.actions.empty());
  // Out of focus mode the rail's buttons launch through dispatch.
  f.shell.handle_unclaimed_action(Action::of(K::ToggleFocus), f.shared);
  f.frame(ui::Area::LeftRail);
  const ui::AccessNode* crop = f.node(i18n::translate("tools.crop"));
  ASSERT_NE(crop, nullptr);
  EXPECT_TRUE(crop->enabled);
  ASSERT_TRUE(f.driver.click_node(f.shared, i18n::translate("tools.crop"), f.body(ui::Area::LeftRail)));
  EXPECT_EQ(f.shared.actions, std::vector<Action>{Action::select_tool(ui::Tool::Crop)});
}

TEST(RailColumn, ColourSectionFollowsTheToolAndKeepsTheEditedPair) {
  Frame f(96);
  f.add_tabs(1);
  f.shared.workspace = ui::Workspace::Develop;
  f.shared.current_tool = ui::Tool::Crop;
  f.frame(ui::Area::LeftRail);
  EXPECT_EQ(f.node("Primary color"), nullptr);
  f.shared.current_tool = ui::Tool::Brush;
  f.frame(ui::Area::LeftRail);
  ASSERT_NE(f.node("Primary color"), nullptr);
  EXPECT_EQ(f.node("Primary color")->value, "0, 0, 0");
  ASSERT_TRUE(f.driver.click_node(f.shared, "Swap colors", f.body(ui::Area::LeftRail)));
  EXPECT_EQ(f.shell.rail_colours(), (RailColours{{255, 255, 255}, {0, 0, 0}}));
  f.frame(ui::Area::LeftRail);
  EXPECT_EQ(f.node("Primary color")->value, "255, 255, 255");
}

}  // namespace
}  // namespace orvo::feat::shell
