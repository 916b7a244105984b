#include "feat/shell/tab_strip.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app_core/i18n/i18n.h"
#include "feat/shell/shell_texts.h"
#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;
using ui::Action;

constexpr const char* kPayload = "orvo.document";
constexpr char32_t kPlusGlyph = 0xE3D4;
constexpr char32_t kCloseGlyph = 0xE4F6;

bool ui_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

ImU32 scaled(kit::Colour c, float f) {
  auto ch = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255.0f, std::round(v * f))); };
  return kit::Colour{ch(c.r), ch(c.g), ch(c.b), ch(c.a)}.u32();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string without_controls(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080 to U+009F are C2 80 .. C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

float text_width(const kit::FontId& font, std::string_view text) {
  ImFont* face = font.face ? font.face : ImGui::GetFont();
  return face->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// The text cut to `max_width` and ended with "…" when it does not fit.
std::string elided(const kit::FontId& font, std::string_view text, float max_width) {
  if (text_width(font, text) <= max_width) return std::string(text);
  const std::string ellipsis = "…";
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string cut = std::string(text.substr(0, end)) + ellipsis;
    if (text_width(font, cut) <= max_width) return cut;
  }
  return ellipsis;
}

void record(ui::Context& ctx, std::string_view role, std::string_view label, bool enabled, bool selected = false,
            std::string_view value = {}) {
  kit::record_access(ctx, role, label, enabled, selected, value);
}

void document_tab(ui::Context& ctx, TabStripArgs& args, std::size_t index) {
  const TabStripEntry& entry = args.entries[index];
  const kit::Palette& p = args.palette;
  const std::size_t n = args.entries.size();
  const bool active = args.active == entry.document_id;
  const kit::FontId font = kit::font_id(ctx, 13, "semibold");
  const float w = std::min(kTabTitleWidth, std::ceil(text_width(font, entry.title)));
  const float width = 8 + (entry.dirty ? 14.0f : 0.0f) + w + 6 + 28 + 8;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + kTabRowHeight);
  const float cy = (min.y + max.y) * 0.5f + 1;
  const ImRect close_rect(ImVec2(max.x - 22 - 14, cy - 14), ImVec2(max.x - 22 + 14, cy + 14));
  const bool enabled = !ui_disabled();

  // The tab.
  ImGui::InvisibleButton("tab", ImVec2(width, kTabRowHeight),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle |
                             ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  const ImGuiID tab_id = ImGui::GetItemID();
  const bool tab_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                ImGuiHoveredFlags_AllowWhenOverlapped);
  const bool over_close = close_rect.Contains(ImGui::GetIO().MousePos);
  const std::string label = tab_accessible_label(entry);
  record(ctx, "tab", label, enabled && !args.locked, active);
  const bool focused = kit::focus::item(ctx, tab_id, enabled);
  args.widget_ids.push_back(tab_id);
  if (enabled && tab_hovered && !over_close) {
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !active) {
      args.events.emplace_back(Action::activate(entry.document_id));
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) args.events.emplace_back(Action::close(entry.document_id));
  }
  // Dragging onto another tab reorders.
  if (!args.locked && enabled) {
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
      ImGui::SetDragDropPayload(kPayload, &entry.document_id, sizeof(entry.document_id));
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayload)) {
        std::uint64_t dragged = 0;
        std::memcpy(&dragged, payload->Data, sizeof(dragged));
        if (dragged != entry.document_id) args.events.emplace_back(TabReorder{dragged, entry.document_id});
      }
      ImGui::EndDragDropTarget();
    }
  }
  const ImGuiPayload* dragging = ImGui::GetDragDropPayload();
  const bool drop_marker = dragging && dragging->IsDataType(kPayload) && ImRect(min, max).Contains(ImGui::GetIO().MousePos);

  // Keys on the focused tab.
  if (focused && !args.locked && !args.ime_busy) {
    const ImGuiIO& io = ImGui::GetIO();
    const int tab_key = kit::key_index(ImGuiKey_Tab);
    if ((io.KeyCtrl || io.KeySuper) && !io.KeyAlt && kit::key_pressed(tab_key)) {
      kit::consume_key(tab_key);
      std::size_t base = index;
      for (std::size_t i = 0; i < n; ++i) {
        if (args.active == args.entries[i].document_id) base = i;
      }
      const std::size_t next = io.KeyShift ? (base + n - 1) % n : (base + 1) % n;
      args.events.emplace_back(Action::activate(args.entries[next].document_id));
      args.focus_request = next;
    }
    const bool plain = !io.KeyCtrl && !io.KeyAlt && !io.KeyShift && !io.KeySuper;
    auto pressed = [&](ImGuiKey key) {
      const int k = kit::key_index(key);
      if (!plain || !kit::key_pressed(k)) return false;
      kit::consume_key(k);
      return true;
    };
    if (pressed(ImGuiKey_LeftArrow)) args.focus_request = (index + n - 1) % n;
    if (pressed(ImGuiKey_RightArrow)) args.focus_request = (index + 1) % n;
    if (pressed(ImGuiKey_Home)) args.focus_request = 0;
    if (pressed(ImGuiKey_End)) args.focus_request = n - 1;
    if (pressed(ImGuiKey_Delete)) args.events.emplace_back(Action::close(entry.document_id));
    if (pressed(ImGuiKey_Backspace)) args.events.emplace_back(Action::close(entry.document_id));
    if (pressed(ImGuiKey_Space) && !active) args.events.emplace_back(Action::activate(entry.document_id));
  }

  // The tab's menu.
  if (ImGui::BeginPopupContextItem("tab_menu")) {
    const bool usable = !args.locked;
    auto document_command = [&](std::string_view id) {
      return Action::custom(std::string(id) + "\n{\"document_id\":" + std::to_string(entry.document_id) + "}");
    };
    if (ImGui::MenuItem(i18n::translate("tab.menu.close").c_str(), nullptr, false, usable)) {
      args.events.emplace_back(Action::close(entry.document_id));
    }
    if (ImGui::MenuItem(i18n::translate("tab.menu.closeOthers").c_str(), nullptr, false, usable)) {
      args.events.emplace_back(document_command("files.close_others"));
    }
    if (ImGui::MenuItem(i18n::translate("tab.menu.closeRight").c_str(), nullptr, false, usable)) {
      args.events.emplace_back(document_command("files.close_right"));
    }
    if (ImGui::MenuItem(i18n::translate("tab.menu.reopen").c_str(), nullptr, false, usable && args.reopen_available)) {
      args.events.emplace_back(Action::of(Action::Kind::ReopenClosedTab));
    }
    if (!args.reopen_available && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("%s", i18n::translate("app.history.reopenUnavailable").c_str());
    }
    ImGui::EndPopup();
  }
  if (tab_hovered && !over_close) ImGui::SetTooltip("%s", tab_hover_text(entry).c_str());

  // The close button.
  ImGui::SetCursorScreenPos(close_rect.Min);
  const bool close_clicked = ImGui::InvisibleButton("close", close_rect.GetSize());
  const bool close_hovered = ImGui::IsItemHovered();
  const std::string close_text = i18n::fill_placeholders(i18n::translate("shell.close_tab"), {{"name", label}});
  record(ctx, "button", close_text, enabled && !args.locked);
  const bool close_focused = kit::focus::item(ctx, ImGui::GetItemID(), enabled && !args.locked);
  if (close_hovered) ImGui::SetTooltip("%s", close_text.c_str());
  if (close_clicked && !args.locked) args.events.emplace_back(Action::close(entry.document_id));
  ImGui::SetCursorScreenPos(ImVec2(max.x, min.y));
  ImGui::Dummy(ImVec2(0, kTabRowHeight));

  // Painting.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool hovered = tab_hovered || close_hovered;
  dl->AddRectFilled(min, max, active ? p[C::panel].u32() : hovered ? p[C::hover].u32() : scaled(p[C::hover], 0.3f));
  if (active) dl->AddRectFilled(min, ImVec2(max.x, min.y + 2), p[C::accent].u32());
  if (focused) dl->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), p[C::accent].u32(), 0, 0, 1);
  if (entry.dirty) dl->AddCircleFilled(ImVec2(min.x + 12, cy), 4, p[C::accent].u32());
  {
    const std::string title = elided(font, entry.title, kTabTitleWidth);
    ImFont* face = font.face ? font.face : ImGui::GetFont();
    const float x = min.x + (entry.dirty ? 22.0f : 8.0f);
    dl->PushClipRect(ImVec2(x, min.y + 2), ImVec2(x + w, max.y), true);
    dl->AddText(face, font.size, ImVec2(x, cy - font.size * 0.5f),
                ImGui::GetColorU32(active ? p[C::text].u32() : p[C::text_secondary].u32()), title.c_str());
    dl->PopClipRect();
  }
  if (active || hovered || close_focused) {
    const kit::FontId icons = kit::font_id(ctx, 12, "icons");
    ImFont* face = icons.face ? icons.face : ImGui::GetFont();
    ImU32 colour = p[C::text_muted].u32();
    if (close_hovered) {
      dl->AddRectFilled(close_rect.Min, close_rect.Max, p[C::hover].u32(), 3);
      colour = p[C::text].u32();
    }
    const std::string glyph = kit::icon_text(kCloseGlyph);
    const ImVec2 size = face->CalcTextSizeA(icons.size, FLT_MAX, 0, glyph.c_str());
    dl->AddText(face, icons.size, ImVec2(close_rect.GetCenter().x - size.x / 2, close_rect.GetCenter().y - size.y / 2),
                colour, glyph.c_str());
  }
  if (drop_marker) dl->AddLine(ImVec2(min.x + 1, min.y), ImVec2(min.x + 1, max.y), p[C::accent].u32(), 2.0f);
}

}  // namespace

std::string clean_tab_path(std::string_view path) {
  return replace_all(replace_all(std::string(path), "\\\\?\\UNC\\", "\\\\"), "\\\\?\\", "");
}

std::string tab_accessible_label(const TabStripEntry& entry) {
  std::string label = entry.title;
  if (entry.path) label += " · " + clean_tab_path(*entry.path);
  return without_controls(label);
}

std::string tab_hover_text(const TabStripEntry& entry) {
  register_shell_texts();
  std::string text = entry.title;
  if (entry.dirty) text += i18n::translate("tab.tooltip.dirty");
  if (entry.path) text += "\n" + clean_tab_path(*entry.path);
  return text;
}

std::string elided_tab_title(ui::Context& ctx, std::string_view title) {
  return elided(kit::font_id(ctx, 13, "semibold"), title, kTabTitleWidth);
}

void apply_tab_reorder(std::vector<ui::DocumentTab>& tabs, const TabReorder& reorder) {
  auto find = [&](std::uint64_t id) {
    return std::find_if(tabs.begin(), tabs.end(), [&](const ui::DocumentTab& t) { return t.document == id; });
  };
  auto dragged = find(reorder.dragged);
  auto target = find(reorder.target);
  if (dragged == tabs.end() || target == tabs.end() || dragged == target) return;
  const auto target_index = target - tabs.begin();
  ui::DocumentTab moved = std::move(*dragged);
  tabs.erase(dragged);
  tabs.insert(tabs.begin() + target_index, std::move(moved));
}

void document_tab_strip(ui::Context& ctx, ui::Shared& shared, TabStripArgs& args) {
  (void)shared;
  register_shell_texts();
  const kit::Palette& p = args.palette;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  for (std::size_t i = 0; i < args.entries.size(); ++i) {
    ImGui::PushID(static_cast<int>(args.entries[i].document_id & 0x7fffffff));
    ImGui::PushID(static_cast<int>(args.entries[i].document_id >> 31));
    document_tab(ctx, args, i);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::SameLine();
  }
  ImGui::Dummy(ImVec2(2, kTabRowHeight));
  ImGui::SameLine();
  // The new-document button.
  const bool can_add = args.entries.size() < kMaxOpenDocuments && !args.locked;
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  const ImRect button(ImVec2(cell.x, cell.y + 2), ImVec2(cell.x + 28, cell.y + 30));
  ImGui::SetCursorScreenPos(button.Min);
  const bool enabled = can_add && !ui_disabled();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton("new_document", button.GetSize());
  ImGui::EndDisabled();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const std::string new_label = i18n::translate("shell.new_tab");
  record(ctx, "button", new_label, enabled, false,
         enabled ? std::string_view() : std::string_view(i18n::translate("shell.tab_cap")));
  kit::focus::item(ctx, ImGui::GetItemID(), enabled);
  if (hovered) ImGui::SetTooltip("%s", i18n::translate(enabled ? "shell.new_tab" : "shell.tab_cap").c_str());
  if (clicked && enabled) args.events.emplace_back(Action::of(Action::Kind::FileNew));
  {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (enabled && hovered) dl->AddRectFilled(button.Min, button.Max, p[C::hover].u32(), 4);
    const kit::FontId icons = kit::font_id(ctx, 16, "icons");
    ImFont* face = icons.face ? icons.face : ImGui::GetFont();
    const std::string glyph = kit::icon_text(kPlusGlyph);
    const ImVec2 size = face->CalcTextSizeA(icons.size, FLT_MAX, 0, glyph.c_str());
    dl->AddText(face, icons.size, ImVec2(button.GetCenter().x - size.x / 2, button.GetCenter().y - size.y / 2),
                enabled ? p[C::text_secondary].u32() : p[C::text_muted].u32(), glyph.c_str());
  }
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(button.Max.x, cell.y));
  // The rest of the row.
  const float rest = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::InvisibleButton("rest", ImVec2(rest, kTabRowHeight));
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", i18n::translate("shell.tab_cycle").c_str());
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && can_add && !ui_disabled()) {
      args.events.emplace_back(Action::of(Action::Kind::FileNew));
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace orvo::feat::shell
