#include "ui/toast_card.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/context.h"
#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/style.h"
#include "ui/widgets.h"

namespace orvo::ui {
namespace {

constexpr float kPadLeft = 15, kPadRight = 6, kPadTop = 8, kPadBottom = 8;
constexpr float kRowHeight = 28;
constexpr float kGap = 8;
constexpr float kIconSize = 16;

}  // namespace

kit::Colour toast_accent(const kit::Palette& p, NoticeLevel level) {
  switch (level) {
    case NoticeLevel::Success:
      return p[kit::C::success];
    case NoticeLevel::Warning:
      return p[kit::C::warning];
    case NoticeLevel::Error:
      return p[kit::C::danger];
    default:
      return p[kit::C::accent];
  }
}

char32_t toast_icon(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::Info:
      return U'\uE2CE';
    case NoticeLevel::Success:
      return U'\uE184';
    default:
      return U'\uE4E2';
  }
}

ToastCardResult toast_card(Context& ctx, Shared& shared, const kit::Palette& p, std::uint64_t id,
                           char32_t icon, kit::Colour accent, std::string_view text,
                           std::string_view close_label, float width) {
  ImGui::PushID("orvo-toast");
  ImGui::PushID(static_cast<int>(id & 0x7fffffff));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const std::string close(close_label);
  const float close_width = std::max(
      28.0f, ImGui::CalcTextSize(close.c_str()).x + kit::current_style(ctx).button_padding.x * 2);
  const float content = width - kPadLeft - kPadRight - 2;
  const float text_width = std::max(40.0f, content - kIconSize - kGap - close_width - kGap);

  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 text_size =
      ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, text_width);
  const float row = std::max(kRowHeight, text_size.y);
  const float height = kPadTop + row + kPadBottom;
  const float mid = origin.y + kPadTop + row * 0.5f;

  {
    const kit::FontId font = kit::font_id(ctx, kIconSize, kit::kIcons);
    kit::ScopedFont scoped(font);
    const std::string glyph = kit::icon_text(icon);
    const ImVec2 size = ImGui::CalcTextSize(glyph.c_str());
    draw->AddText(ImVec2(origin.x + kPadLeft, mid - size.y * 0.5f), accent.u32(), glyph.c_str());
  }

  ImGui::SetCursorScreenPos(
      ImVec2(origin.x + kPadLeft + kIconSize + kGap, mid - text_size.y * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, p[kit::C::text].u32());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  record_last_item(shared, "text", text);

  const float button_height = 32;
  ImGui::SetCursorScreenPos(
      ImVec2(origin.x + width - kPadRight - close_width, mid - button_height * 0.5f));
  const bool clicked =
      kit::kit_button(ctx, p, kit::ButtonVariant::Quiet, close_label, true).clicked;

  const ImVec2 min = origin;
  const ImVec2 max(origin.x + width, origin.y + height);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(min, max, p[kit::C::window].u32(), 10.0f);
  if (p.dark) draw->AddRect(min, max, p[kit::C::window_stroke].u32(), 10.0f);
  draw->ChannelsMerge();
  if (height >= 12) {
    draw->AddRectFilled(ImVec2(min.x, min.y + 6), ImVec2(min.x + 3, max.y - 6), accent.u32(), 2.0f);
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
  ImGui::PopID();
  return {clicked, ImGui::IsMouseHoveringRect(min, max, false), min.x, min.y, max.x, max.y};
}

}  // namespace orvo::ui
