#include "ui/feature_module.h"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

namespace orvo::ui {

void dock_panel_contents(std::span<const std::unique_ptr<FeatureModule>> features,
                         std::uint8_t panel, const Region& ui, Shared& shared) {
  const ImVec2 size(std::max(ui.max_x - ui.min_x, 1.0f), std::max(ui.max_y - ui.min_y, 1.0f));
  ImGui::SetCursorScreenPos(ImVec2(ui.min_x, ui.min_y));
  const std::string id = fmt::format("##dock_panel_{}", panel);
  if (ImGui::BeginChild(id.c_str(), size, false)) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    Region child{at.x, at.y, at.x + ImGui::GetContentRegionAvail().x,
                 at.y + ImGui::GetContentRegionAvail().y};
    for (const auto& feature : features) {
      const auto listed = feature->panels();
      if (std::find(listed.begin(), listed.end(), panel) != listed.end())
        feature->panel_ui(panel, child, shared);
    }
  }
  ImGui::EndChild();
}

void collect_available_tools(std::span<const std::unique_ptr<FeatureModule>> features, Shared& shared) {
  std::set<Tool> tools;
  for (const auto& feature : features) {
    for (Tool tool : feature->tools()) {
      if (feature->owns_tool(tool)) tools.insert(tool);
    }
  }
  shared.enabled_feature_tools = std::move(tools);
}

}  // namespace orvo::ui
