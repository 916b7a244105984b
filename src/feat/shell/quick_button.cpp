// The top bar's quick command buttons.

#include "feat/shell/quick_button.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app_core/i18n/i18n.h"
#include "feat/shell/menus.h"
#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/kit/palette.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;

ImFont* face_of(const kit::FontId& font) { return font.face ? font.face : ImGui::GetFont(); }

ImVec2 text_size(const kit::FontId& font, std::string_view text) {
  return face_of(font)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace

MarkerRect quick_button_marker(float min_x, float min_y, float, float max_y) {
  const float inset = std::min((max_y - min_y) / 4, 6.0f);
  return {min_x + 2, min_y + inset, min_x + 5, max_y - inset};
}

void quick_button_hover_ui(std::string_view hover, std::optional<std::string_view> second) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
  if (second) ImGui::TextUnformatted(second->data(), second->data() + second->size());
  ImGui::EndTooltip();
}

bool quick_command_button(ShellFeature& shell, ui::Context& ctx, std::string_view id, std::string_view glyph,
                          std::string_view caption, ui::Shared& shared) {
  const CommandSpec* command = find_command(id);
  if (!command) return false;
  const auto reason = disabled_reason(*command, shared, shell.native_layer_state(shared));
  // A button inside a greyed area is refused as well.
  const bool enabled = !reason && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  const bool active = command->id == "ui.settings" && shell.page() == ShellPage::Settings;
  const std::string label = i18n::translate(command->label_key);
  const kit::FontId caption_font = kit::font_id(ctx, 12, "semibold");
  const float width = caption.empty() ? 40.0f : text_size(caption_font, caption).x + 46;
  const kit::Palette p = kit::Palette::for_mode(ctx, kit::Palette::current(ctx).dark);

  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(width, 40);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID("shell.quick");
  ImGui::PushID(command->id.data(), command->id.data() + command->id.size());
  const bool clicked = ImGui::InvisibleButton("button", size) && enabled;
  ImGui::PopID();
  ImGui::PopID();
  ImGui::EndDisabled();
  const ImGuiID item = ImGui::GetItemID();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool held = ImGui::IsItemActive();
  kit::record_access(ctx, "button", label, enabled, active, caption);
  kit::focus::item(ctx, item, enabled);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  if (ImGui::IsItemVisible()) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (active) {
      dl->AddRectFilled(min, max, p[C::selected].u32(), 8);
    } else if (enabled && (hovered || held)) {
      dl->AddRectFilled(min, max, p[C::hover].u32(), 8);
    }
    const kit::Colour content = !enabled                     ? p[C::text_muted]
                                : active || hovered || held ? p[C::text]
                                                            : p[C::text_secondary];
    if (active) {
      const MarkerRect m = quick_button_marker(min.x, min.y, max.x, max.y);
      dl->AddRectFilled(ImVec2(m.min_x, m.min_y), ImVec2(m.max_x, m.max_y), p[C::marker].u32(), 2);
    }
    const kit::FontId icons = kit::font_id(ctx, 16, "icons");
    const ImVec2 glyph_size = text_size(icons, glyph);
    const float cx = caption.empty() ? (min.x + max.x) * 0.5f : min.x + 19;
    const float cy = (min.y + max.y) * 0.5f;
    dl->AddText(face_of(icons), icons.size, ImVec2(cx - glyph_size.x / 2, cy - glyph_size.y / 2),
                ImGui::GetColorU32(content.u32()), glyph.data(), glyph.data() + glyph.size());
    if (!caption.empty()) {
      elided_label_galley(ctx, ImVec2(min.x + 35, min.y), ImVec2(max.x - 11, max.y), caption, 12, "semibold", content);
    }
    if (kit::focus::has_focus(ctx, item)) {
      dl->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), p[C::text].u32(), 8, 0, 2);
    }
  }
  if (hovered) {
    const std::string hover = command_hover_text(*command, shared.settings.extra);
    if (reason) {
      quick_button_hover_ui(hover, std::string_view(*reason));
    } else {
      ImGui::SetTooltip("%s", hover.c_str());
    }
  }
  if (clicked) shell.run_command(*command, shared);
  return clicked;
}

}  // namespace orvo::feat::shell
