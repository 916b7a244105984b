#include "feat/shell/rail_colours.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app_core/i18n/i18n.h"
#include "feat/shell/shell_texts.h"
#include "ui/kit/layer.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"
#include "ui/widgets.h"

namespace orvo::feat::shell {
namespace {

using ui::testing::FrameInput;

// The section in a window of the given width at (0, 0).
struct Section {
  ui::testing::UiDriver driver{800, 600};
  ui::Shared shared;
  RailColours colours;
  float width;
  bool changed = false;

  explicit Section(float w = 84) : width(w) {
    ImGui::SetCurrentContext(driver.imgui());
    i18n::set_language(i18n::Language::English);
    register_shell_texts();
  }
  std::function<void(ui::Context&)> draw() {
    return [this](ui::Context& c) {
      ui::begin_access_frame(shared);
      ui::kit::set_access_sink(c, &shared.access_nodes);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 400));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("rail", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::PopStyleVar();
      changed = rail_colour_section_ui(c, ui::kit::Palette::current(c), colours) || changed;
      ImGui::End();
    };
  }
  void frame() { driver.frame(draw()); }
  void run() { driver.run(draw()); }
  bool click(std::string_view label) { return driver.click_node(shared, label, draw()); }
  const ui::AccessNode* node(std::string_view label, std::string_view role = {}) const {
    for (const auto& n : shared.access_nodes) {
      if (n.label == label && (role.empty() || n.role == role)) return &n;
    }
    return nullptr;
  }
};

TEST(RailColours, LayoutByWidth) {
  struct Case {
    float width;
    float secondary_x, swap_y, reset_x, reset_y;
  };
  // Positions relative to the primary swatch.
  const Case cases[] = {{84, 36, 32, 36, 32}, {83, 0, 64, 0, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Section s(c.width);
    s.frame();
    const auto* primary = s.node("Primary color");
    const auto* secondary = s.node("Secondary color");
    const auto* swap = s.node("Swap colors");
    const auto* reset = s.node("Default colors (black and white)");
    ASSERT_TRUE(primary && secondary && swap && reset);
    EXPECT_FLOAT_EQ(primary->max_x - primary->min_x, 28);
    EXPECT_FLOAT_EQ(secondary->min_x - primary->min_x, c.secondary_x);
    EXPECT_FLOAT_EQ(swap->min_y - primary->min_y, c.swap_y);
    EXPECT_FLOAT_EQ(reset->min_x - primary->min_x, c.reset_x);
    EXPECT_FLOAT_EQ(reset->min_y - primary->min_y, c.reset_y);
  }
  EXPECT_EQ(rail_colour_section_height(84), 60);
  EXPECT_EQ(rail_colour_section_height(83), 124);
}

TEST(RailColours, SwapTwiceAndReset) {
  Section s;
  s.colours = {{255, 0, 0}, {0, 0, 255}};
  s.frame();
  EXPECT_EQ(s.node("Primary color")->value, "255, 0, 0");
  ASSERT_TRUE(s.click("Swap colors"));
  EXPECT_EQ(s.colours, (RailColours{{0, 0, 255}, {255, 0, 0}}));
  EXPECT_TRUE(s.changed);
  ASSERT_TRUE(s.click("Swap colors"));
  EXPECT_EQ(s.colours, (RailColours{{255, 0, 0}, {0, 0, 255}}));
  ASSERT_TRUE(s.click("Default colors (black and white)"));
  EXPECT_EQ(s.colours, (RailColours{{0, 0, 0}, {255, 255, 255}}));
}

TEST(RailColours, InkContrastsWithTheSwatch) {
  struct Case {
    RgbColour colour, ink;
  };
  const Case cases[] = {{{0, 0, 0}, {255, 255, 255}}, {{255, 255, 255}, {0, 0, 0}}, {{255, 255, 0}, {0, 0, 0}},
                        {{0, 0, 128}, {255, 255, 255}}};
  for (const auto& c : cases) EXPECT_EQ(contrast_ink(c.colour), c.ink);
  EXPECT_EQ(colour_values_text({255, 0, 0}), "255, 0, 0");
  EXPECT_EQ(colour_values_text({7, 80, 0}), "7, 80, 0");
}

// Opens the primary popup and drags across its picker; returns the picker.
ui::AccessNode open_and_drag(Section& s) {
  s.frame();
  EXPECT_TRUE(s.click("Primary color"));
  s.frame();
  const ui::AccessNode* picker = s.node("Primary color", "colour picker");
  EXPECT_NE(picker, nullptr);
  if (!picker) return {};
  const ui::AccessNode p = *picker;
  const float x0 = p.min_x + 20, y0 = p.min_y + 20;
  auto at = [](float x, float y, bool down) {
    FrameInput in;
    in.mouse_x = x;
    in.mouse_y = y;
    in.mouse_down = down;
    return in;
  };
  s.driver.queue(at(x0, y0, false));
  s.driver.queue(at(x0, y0, true));
  s.driver.queue(at(x0 + 60, y0 + 50, true));
  s.driver.queue(at(x0 + 60, y0 + 50, false));
  s.run();
  return p;
}

TEST(RailColours, EscapeRestoresTheColourAndAnOutsideClickKeepsTheEdit) {
  {
    Section s;
    s.colours.primary = {40, 120, 200};
    open_and_drag(s);
    EXPECT_NE(s.colours.primary, (RgbColour{40, 120, 200}));
    s.driver.queue_key(ui::kit::key_index(ImGuiKey_Escape));
    s.run();
    EXPECT_EQ(s.colours.primary, (RgbColour{40, 120, 200}));
    EXPECT_EQ(s.node("Primary color", "colour picker"), nullptr);
  }
  {
    Section s;
    s.colours.primary = {40, 120, 200};
    open_and_drag(s);
    const RgbColour edited = s.colours.primary;
    EXPECT_NE(edited, (RgbColour{40, 120, 200}));
    s.driver.queue_click(700, 550);
    s.run();
    s.frame();
    EXPECT_EQ(s.node("Primary color", "colour picker"), nullptr);
    EXPECT_EQ(s.colours.primary, edited);
  }
}

TEST(RailColours, TheOtherSwatchTakesOverThePopup) {
  Section s;
  s.frame();
  ASSERT_TRUE(s.click("Primary color"));
  s.frame();
  ASSERT_NE(s.node("Primary color", "colour picker"), nullptr);
  ASSERT_TRUE(s.click("Secondary color"));
  s.frame();
  EXPECT_EQ(s.node("Primary color", "colour picker"), nullptr);
  EXPECT_NE(s.node("Secondary color", "colour picker"), nullptr);
  // A second click on its swatch closes it.
  ASSERT_TRUE(s.click("Secondary color"));
  s.frame();
  EXPECT_EQ(s.node("Secondary color", "colour picker"), nullptr);
}

}  // namespace
}  // namespace orvo::feat::shell
