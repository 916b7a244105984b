#include "ui/dropdown.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "ui/kit/layer.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui {
namespace {

TEST(KitDropdownPlain, ShowsTheChoiceAndTakesAnOption) {
  testing::UiDriver driver(800, 600);
  Shared shared;
  const std::vector<std::string> options = {"Linear", "Radial", "Brush mask"};
  std::size_t selected = 1;
  kit::Response response;
  auto body = [&](Context& ctx) {
    shared.access_nodes.clear();
    kit::set_access_sink(ctx, &shared.access_nodes);
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
    response = kit_dropdown_plain(ctx, kit::Palette::for_skin(kit::Skin::carbon), "Mask kind",
                                  selected, options);
    ImGui::End();
  };
  driver.frame(body);
  const AccessNode* field = shared.find_node("Mask kind");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, "combobox");
  EXPECT_EQ(field->value, "Radial");
  EXPECT_GE(response.height(), 28.0f);
  // As wide as the longest option needs, not the window.
  EXPECT_GT(response.width(), ImGui::CalcTextSize("Brush mask").x);
  EXPECT_LT(response.width(), 300.0f);
  EXPECT_EQ(shared.find_node("Linear"), nullptr);  // closed

  ASSERT_TRUE(driver.click_node(shared, "Mask kind", body));
  driver.frame(body);
  const AccessNode* option = shared.find_node("Brush mask");
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->role, "option");
  EXPECT_TRUE(shared.find_node("Radial")->selected);
  ASSERT_TRUE(driver.click_node(shared, "Brush mask", body));
  EXPECT_EQ(selected, 2u);
  driver.frame(body);
  EXPECT_EQ(shared.find_node("Mask kind")->value, "Brush mask");
  EXPECT_EQ(shared.find_node("Linear"), nullptr);  // closed again
}

TEST(KitDropdownPlain, AnIndexPastTheOptionsShowsAnEmptyField) {
  testing::UiDriver driver;
  Shared shared;
  const std::vector<std::string> options = {"One"};
  std::size_t selected = 5;
  driver.frame([&](Context& ctx) {
    kit::set_access_sink(ctx, &shared.access_nodes);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
    kit_dropdown_plain(ctx, kit::Palette::for_skin(kit::Skin::riso), "Choice", selected, options);
    ImGui::End();
  });
  ASSERT_NE(shared.find_node("Choice"), nullptr);
  EXPECT_EQ(shared.find_node("Choice")->value, "");
  EXPECT_EQ(selected, 5u);
}

}  // namespace
}  // namespace orvo::ui
