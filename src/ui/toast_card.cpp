#include "ui/toast_card.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/widgets.h"

namespace orvo::ui {
namespace {

constexpr float kPadLeft = 15, kPadRight = 6, kPadTop = 8, kPadBottom = 8;
constexpr float kRowHeight = 28;
constexpr float kGap = 8;

}  // namespace

std::uint32_t toast_accent(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::Success:
      return IM_COL32(76, 175, 110, 255);
    case NoticeLevel::Warning:
      return IM_COL32(232, 168, 56, 255);
    case NoticeLevel::Error:
      return IM_COL32(229, 83, 75, 255);
    default:
      return IM_COL32(94, 140, 255, 255);
  }
}

ToastCardResult toast_card(Shared& shared, std::uint64_t id, std::uint32_t accent,
                           std::string_view text, std::string_view close_label, float width) {
  ImGui::PushID("orvo-toast");
  ImGui::PushID(static_cast<int>(id & 0x7fffffff));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const std::string close(close_label);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float close_width = ImGui::CalcTextSize(close.c_str()).x + style.FramePadding.x * 2;
  const float content = width - kPadLeft - kPadRight - 2;
  const float text_width = std::max(40.0f, content - close_width - kGap);

  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 text_size =
      ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, text_width);
  const float row = std::max(kRowHeight, text_size.y);
  const float height = kPadTop + row + kPadBottom;

  ImGui::SetCursorScreenPos(
      ImVec2(origin.x + kPadLeft, origin.y + kPadTop + (row - text_size.y) * 0.5f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  record_last_item(shared, "text", text);

  const float button_height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - kPadRight - close_width,
                                   origin.y + kPadTop + (row - button_height) * 0.5f));
  const bool clicked = ImGui::Button(close.c_str());
  record_last_item(shared, "button", close_label);

  const ImVec2 min = origin;
  const ImVec2 max(origin.x + width, origin.y + height);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_PopupBg), 10.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
  draw->ChannelsMerge();
  if (height >= 12) {
    draw->AddRectFilled(ImVec2(min.x, min.y + 6), ImVec2(min.x + 3, max.y - 6), accent, 2.0f);
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
  ImGui::PopID();
  return {clicked, ImGui::IsMouseHoveringRect(min, max, false), min.x, min.y, max.x, max.y};
}

}  // namespace orvo::ui
