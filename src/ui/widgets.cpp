#include "ui/widgets.h"

#include <imgui.h>

#include <string>

namespace orvo::ui {

void begin_access_frame(Shared& shared) { shared.access_nodes.clear(); }

void record_last_item(Shared& shared, std::string_view role, std::string_view label, bool enabled) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  shared.access_nodes.push_back(
      {std::string(role), std::string(label), min.x, min.y, max.x, max.y, enabled, {}, false});
}

bool button(Shared& shared, std::string_view label) {
  const std::string l(label);
  const bool pressed = ImGui::Button(l.c_str());
  record_last_item(shared, "button", label);
  return pressed;
}

void text(Shared& shared, std::string_view label) {
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  record_last_item(shared, "text", label);
}

}  // namespace orvo::ui
