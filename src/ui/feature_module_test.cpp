#include "ui/feature_module.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ui/testing/ui_driver.h"

namespace orvo::ui {
namespace {

// A feature that lists some dock panels and notes every panel body it draws.
class PanelFeature final : public FeatureModule {
 public:
  PanelFeature(std::string id, std::vector<std::uint8_t> panels, std::vector<std::string>* log)
      : id_(std::move(id)), panels_(std::move(panels)), log_(log) {}
  std::string_view id() const override { return id_; }
  void start(Context&, Shared&) override {}
  void update(Context&, Shared&) override {}
  std::span<const std::uint8_t> panels() const override { return panels_; }
  void panel_ui(std::uint8_t panel, Region& ui, Shared&) override {
    log_->push_back(id_ + ":" + std::to_string(panel));
    last_width = ui.max_x - ui.min_x;
  }
  float last_width = 0;

 private:
  std::string id_;
  std::vector<std::uint8_t> panels_;
  std::vector<std::string>* log_;
};

TEST(DockPanelContents, EveryFeatureListingThePanelDrawsItInFeatureOrder) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<FeatureModule>> features;
  features.push_back(std::make_unique<PanelFeature>("files", std::vector<std::uint8_t>{10}, &log));
  features.push_back(std::make_unique<PanelFeature>("vector", std::vector<std::uint8_t>{1, 3}, &log));
  features.push_back(std::make_unique<PanelFeature>("tools", std::vector<std::uint8_t>{3, 9}, &log));
  features.push_back(std::make_unique<PanelFeature>("tone", std::vector<std::uint8_t>{}, &log));
  features.push_back(
      std::make_unique<PanelFeature>("layers", std::vector<std::uint8_t>{1, 2, 3}, &log));
  features.push_back(
      std::make_unique<PanelFeature>("develop", std::vector<std::uint8_t>{0, 4, 5, 6, 3}, &log));

  struct Case {
    std::uint8_t panel;
    std::vector<std::string> drawn;
  };
  const Case cases[] = {
      {3, {"vector:3", "tools:3", "layers:3", "develop:3"}},
      {1, {"vector:1", "layers:1"}},
      {10, {"files:10"}},
      {7, {}},  // no feature lists it: the panel stays empty
  };
  testing::UiDriver driver;
  Shared shared;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.panel));
    log.clear();
    driver.frame([&](Context&) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 600));
      ImGui::Begin("dock", nullptr, ImGuiWindowFlags_NoSavedSettings);
      dock_panel_contents(features, c.panel, Region{100, 50, 420, 550}, shared);
      ImGui::End();
    });
    EXPECT_EQ(log, c.drawn);
  }
  // The bodies draw inside the panel's own region, not the whole window.
  const auto& develop = static_cast<const PanelFeature&>(*features.back());
  EXPECT_GT(develop.last_width, 0.0f);
  EXPECT_LE(develop.last_width, 320.0f);
}

// A feature that lists tools and owns some of them.
class ToolFeature final : public FeatureModule {
 public:
  ToolFeature(std::vector<Tool> listed, std::vector<Tool> owned) : listed_(std::move(listed)), owned_(std::move(owned)) {}
  std::string_view id() const override { return "tools"; }
  void start(Context&, Shared&) override {}
  void update(Context&, Shared&) override {}
  std::span<const Tool> tools() const override { return listed_; }
  bool owns_tool(Tool t) const override { return std::find(owned_.begin(), owned_.end(), t) != owned_.end(); }

 private:
  std::vector<Tool> listed_, owned_;
};

TEST(CollectAvailableTools, ListedAndOwnedToolsReplaceTheSet) {
  std::vector<std::unique_ptr<FeatureModule>> features;
  features.push_back(std::make_unique<ToolFeature>(std::vector{Tool::Ruler, Tool::ColorSampler},
                                                   std::vector{Tool::Ruler}));
  // Owning a tool it does not list adds nothing.
  features.push_back(std::make_unique<ToolFeature>(std::vector{Tool::Dodge}, std::vector{Tool::Dodge, Tool::Burn}));
  Shared shared;
  shared.enabled_feature_tools = {Tool::RedEye};
  collect_available_tools(features, shared);
  EXPECT_EQ(shared.enabled_feature_tools, (std::set<Tool>{Tool::Ruler, Tool::Dodge}));
  EXPECT_TRUE(shared.feature_tool_enabled(Tool::Ruler));
  EXPECT_FALSE(shared.feature_tool_enabled(Tool::ColorSampler));
  EXPECT_FALSE(shared.feature_tool_enabled(Tool::RedEye));
}

}  // namespace
}  // namespace orvo::ui
