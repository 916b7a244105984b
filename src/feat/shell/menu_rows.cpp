// The row widgets of the shell's menus.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app_core/i18n/i18n.h"
#include "feat/shell/menus.h"
#include "ui/kit/layer.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

ImFont* face_of(const kit::FontId& font) { return font.face ? font.face : ImGui::GetFont(); }

float text_width(const kit::FontId& font, std::string_view text) {
  return face_of(font)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace

std::string elide_to_width(const kit::FontId& font, std::string_view text, float width) {
  if (width <= 0) return {};
  // A hair of slack: a rectangle sized from the text's own width may come
  // back a rounding error narrower.
  if (text_width(font, text) <= width + 0.01f) return std::string(text);
  const float ellipsis = text_width(font, kEllipsis);
  if (ellipsis > width) return {};
  const float room = width - ellipsis;
  ImFont* face = face_of(font);
  const float scale = font.size / face->FontSize;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The wrap position breaks after a word when one fits, else inside it.
  const char* cut = face->CalcWordWrapPositionA(scale, begin, end, room);
  // It may still lean over by the glyph it stopped on; step back until it fits.
  while (cut > begin && face->CalcTextSizeA(font.size, FLT_MAX, 0.0f, begin, cut).x > room) {
    --cut;
    while (cut > begin && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) --cut;
  }
  while (cut > begin && cut[-1] == ' ') --cut;
  std::string out(begin, cut);
  out += kEllipsis;
  return out;
}

void elided_label_galley(ui::Context& ctx, ImVec2 min, ImVec2 max, std::string_view text, float size,
                         std::string_view family, kit::Colour colour) {
  const kit::FontId font = kit::font_id(ctx, size, family);
  const std::string line = elide_to_width(font, text, std::max(0.0f, max.x - min.x));
  if (line.empty()) return;
  ImFont* face = face_of(font);
  const float height = face->CalcTextSizeA(font.size, FLT_MAX, 0.0f, line.c_str()).y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(min, max, true);
  dl->AddText(face, font.size, ImVec2(min.x, (min.y + max.y) * 0.5f - 0.5f * height), colour.u32(), line.c_str());
  dl->PopClipRect();
}

kit::Colour menu_hover_colour(const kit::Palette& p) {
  const kit::Colour against = p[C::window];
  std::size_t best = C::card_pressed;
  double best_ratio = kit::contrast_ratio(p[best], against);
  for (std::size_t index : {std::size_t{C::hover}, std::size_t{C::card_hover}}) {
    const double ratio = kit::contrast_ratio(p[index], against);
    if (ratio > best_ratio) {
      best = index;
      best_ratio = ratio;
    }
  }
  return p[best];
}

kit::Response command_menu_row(ui::Context& ctx, const kit::Palette& p, std::string_view label,
                               std::string_view secondary, std::string_view identity, bool enabled, float width,
                               float height) {
  kit::Response r;
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(identity.data(), identity.data() + identity.size());
  r.clicked = ImGui::InvisibleButton("row", ImVec2(width, height));
  ImGui::PopID();
  ImGui::EndDisabled();
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  r.held = ImGui::IsItemActive();
  r.enabled = enabled;
  r.clicked = r.clicked && enabled;
  kit::record_access(ctx, "button", identity, enabled);
  if (!ImGui::IsItemVisible()) return r;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (enabled && (r.hovered || r.held)) dl->AddRectFilled(r.min, r.max, menu_hover_colour(p).u32(), 8);
  const kit::Colour text = enabled ? p[C::text] : p[C::text_muted];
  float w = 0;
  if (!secondary.empty()) {
    const kit::FontId mono = kit::font_id(ctx, 12, "monospace");
    w = text_width(mono, secondary);
    const float line = face_of(mono)->CalcTextSizeA(mono.size, FLT_MAX, 0.0f, secondary.data(),
                                                    secondary.data() + secondary.size()).y;
    dl->AddText(face_of(mono), mono.size, ImVec2(r.max.x - 10 - w, (r.min.y + r.max.y) * 0.5f - 0.5f * line),
                p[C::text_muted].u32(), secondary.data(), secondary.data() + secondary.size());
  }
  const float right = r.max.x - (w + 10) - (w > 0 ? 12.0f : 0.0f);
  elided_label_galley(ctx, ImVec2(r.min.x + 10, r.min.y), ImVec2(right, r.max.y), label, 12, "proportional", text);
  return r;
}

void menu_separator(ui::Context& ctx) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 11));
  kit::record_access(ctx, "separator", {}, true);
  const float centre = min.y + 5.5f;
  const kit::Palette p = kit::Palette::current(ctx);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x + 8, centre - 0.5f), ImVec2(min.x + width - 8, centre + 0.5f),
                                            p[C::border].u32());
}

std::string menu_title_text(std::string_view key) { return i18n::translate(key); }

bool begin_submenu(ui::Context& ctx, std::string_view key, std::string_view hover_text) {
  const std::string title = menu_title_text(key);
  ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
  const kit::FontId font = kit::font_id(ctx, 12, "semibold");
  bool open = false;
  {
    kit::ScopedFont scoped(font);
    open = ImGui::BeginMenu((title + "##" + std::string(key)).c_str());
  }
  // While open the submenu's window is current, so the node is recorded
  // there (its rectangle is then the submenu's).
  kit::record_access(ctx, "menu", title, (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0);
  if (!open && !hover_text.empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%.*s", static_cast<int>(hover_text.size()), hover_text.data());
  }
  return open;
}

}  // namespace orvo::feat::shell
