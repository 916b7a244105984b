#include "feat/shell/quick_button.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app_core/i18n/i18n.h"
#include "feat/shell/shell_texts.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/testing/ui_driver.h"
#include "ui/widgets.h"

namespace orvo::feat::shell {
namespace {

using ui::Action;
using K = Action::Kind;

// A window drawing a row of quick buttons: a spacer, then the buttons, then
// a marker node that shows where the row ended.
struct Row {
  ui::testing::UiDriver driver{800, 200};
  ui::Shared shared;
  ShellFeature shell{[] { return 1; }, [] { return std::optional<bool>(true); }};
  std::vector<std::pair<std::string, std::string>> buttons;  // id, caption

  Row() {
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
      ImGui::SetNextWindowSize(ImVec2(800, 200));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      for (const auto& [id, caption] : buttons) {
        quick_command_button(shell, c, id, "x", caption, shared);
        ImGui::SameLine();
      }
      ImGui::Dummy(ImVec2(1, 1));
      ui::kit::record_access(c, "text", "end", true);
      ImGui::End();
      ImGui::PopStyleVar(2);
    };
  }
  void frame() { driver.frame(draw()); }
};

TEST(QuickButton, SizeFollowsTheCaptionAndUnknownIdsTakeNoSpace) {
  Row r;
  r.buttons = {{"no.such.command", ""}, {"edit.redo", ""}, {"file.open", "Open"}};
  r.frame();
  const ui::AccessNode* redo = r.shared.find_node("Redo");
  const ui::AccessNode* open = r.shared.find_node("Open Image");
  ASSERT_NE(redo, nullptr);
  ASSERT_NE(open, nullptr);
  EXPECT_FLOAT_EQ(redo->min_x, 0);  // the unknown id took nothing
  EXPECT_FLOAT_EQ(redo->max_x - redo->min_x, 40);
  EXPECT_FLOAT_EQ(redo->max_y - redo->min_y, 40);
  const ui::kit::FontId font = ui::kit::font_id(r.driver.context(), 12, "semibold");
  ImFont* face = font.face ? font.face : ImGui::GetFont();
  EXPECT_FLOAT_EQ(open->max_x - open->min_x, face->CalcTextSizeA(font.size, FLT_MAX, 0, "Open").x + 46);
  EXPECT_EQ(open->value, "Open");
}

TEST(QuickButton, RefusedButtonIgnoresClicksAndEnabledOneRuns) {
  Row r;
  r.buttons = {{"edit.undo", ""}, {"view.focus", ""}};
  r.frame();
  const ui::AccessNode* undo = r.shared.find_node("Undo");
  ASSERT_NE(undo, nullptr);
  EXPECT_FALSE(undo->enabled);
  ASSERT_TRUE(r.driver.click_node(r.shared, "Undo", r.draw()));
  EXPECT_TRUE(r.shared.actions.empty());
  ASSERT_TRUE(r.driver.click_node(r.shared, "Toggle focus mode", r.draw()));
  ASSERT_EQ(r.shared.actions.size(), 1u);
  EXPECT_EQ(r.shared.actions[0].kind, K::ToggleFocus);
}

TEST(QuickButton, SettingsIsActiveOnlyWhileItsPageIsOpen) {
  Row r;
  r.buttons = {{"ui.settings", ""}, {"view.focus", ""}};
  r.frame();
  EXPECT_FALSE(r.shared.find_node("Preferences")->selected);
  r.shell.open_page(ShellPage::Settings, r.shared);
  r.frame();
  EXPECT_TRUE(r.shared.find_node("Preferences")->selected);
  EXPECT_FALSE(r.shared.find_node("Toggle focus mode")->selected);
}

TEST(QuickButton, MarkerIsInsetByAQuarterOfTheHeightAtMostSix) {
  struct Case {
    float height, marker;
  };
  for (const Case c : {Case{40, 28}, Case{20, 10}, Case{16, 8}}) {
    const MarkerRect m = quick_button_marker(10, 0, 50, c.height);
    EXPECT_FLOAT_EQ(m.max_y - m.min_y, c.marker) << c.height;
    EXPECT_FLOAT_EQ(m.min_x, 12);
    EXPECT_FLOAT_EQ(m.max_x, 15);
  }
}

TEST(CommandForTool, FindsTheToolCommand) {
  const CommandSpec* brush = CommandSpec::for_tool(ui::Tool::Brush);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->id, "tool.brush");
  const CommandSpec* crop = CommandSpec::for_tool(ui::Tool::Crop);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->id, "tool.crop");
}

}  // namespace
}  // namespace orvo::feat::shell
