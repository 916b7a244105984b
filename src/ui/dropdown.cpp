#include "ui/dropdown.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/context.h"
#include "ui/kit/layer.h"

namespace orvo::ui {

kit::Response kit_dropdown_plain(Context& ctx, const kit::Palette& p, std::string_view label,
                                 std::size_t& selected, std::span<const std::string> options) {
  using kit::C::border;
  const std::string id(label);
  const std::string current = selected < options.size() ? options[selected] : std::string();

  // The field as wide as the longest option, the arrow and the padding.
  const ImGuiStyle& style = ImGui::GetStyle();
  float widest = 0;
  for (const auto& o : options) widest = std::max(widest, ImGui::CalcTextSize(o.c_str()).x);
  const float padding_y = std::max(style.FramePadding.y, (28.0f - ImGui::GetFontSize()) * 0.5f);
  const float arrow = ImGui::GetFontSize() + padding_y * 2;
  ImGui::SetNextItemWidth(widest + style.FramePadding.x * 2 + arrow);

  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, padding_y));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p[kit::C::control].u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p[kit::C::control_hover].u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p[kit::C::control_pressed].u32());
  ImGui::PushStyleColor(ImGuiCol_Button, p[kit::C::control].u32());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p[kit::C::control_hover].u32());
  ImGui::PushStyleColor(ImGuiCol_Text, p[kit::C::text].u32());
  ImGui::PushStyleColor(ImGuiCol_PopupBg, p[kit::C::window].u32());
  ImGui::PushStyleColor(ImGuiCol_Border, p[border].u32());
  ImGui::PushStyleColor(ImGuiCol_Header, p[kit::C::selected].u32());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, p[kit::C::hover].u32());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, p[kit::C::control_pressed].u32());

  const std::string combo_id = "##" + id;
  const bool open = ImGui::BeginCombo(combo_id.c_str(), current.c_str());
  kit::Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered();
  r.clicked = ImGui::IsItemClicked();
  r.held = ImGui::IsItemActive();
  r.enabled = !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
  r.focused = kit::focus::item(ctx, r.id, r.enabled);
  kit::record_access(ctx, "combobox", label, r.enabled, false, current);
  if (open) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      const bool is_selected = i == selected;
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(options[i].c_str(), is_selected)) selected = i;
      kit::record_access(ctx, "option", options[i], true, is_selected);
      if (is_selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(3);
  kit::paint_focus_ring(p, r);
  return r;
}

}  // namespace orvo::ui
