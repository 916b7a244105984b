#include "ui/kit/controls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "ui/context.h"
#include "ui/kit/layer.h"
#include "ui/kit/style.h"

namespace orvo::ui::kit {
namespace {

constexpr float kRadius = 8;

float snap(float v) { return std::round(v * 32.0f) / 32.0f; }
ImVec2 snap(ImVec2 v) { return ImVec2(snap(v.x), snap(v.y)); }

bool ui_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

ImVec2 text_size(const FontId& font, std::string_view text) {
  if (!font.face) return ImVec2(0, font.size);
  return font.face->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

// Takes Enter or Space for the focused control.
bool keyboard_activation() {
  for (int key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space}) {
    const int index = key_index(key);
    if (key_pressed(index)) {
      consume_key(index);
      return true;
    }
  }
  return false;
}

struct ButtonSpec {
  ImGuiID id = 0;
  std::string_view text;
  FontId font;
  ImVec2 min_size;
  ImVec2 padding{10, 6};
  ButtonStates states;
  bool enabled = true;
};

// One button through ImGui's button machinery: an item of the current
// window, drawn in the state colours, registered with the focus manager.
Response draw_button(Context& ctx, const ButtonSpec& desc) {
  Response r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  r.id = desc.id;
  r.enabled = desc.enabled && !ui_disabled();
  const ImVec2 label = text_size(desc.font, desc.text);
  const ImVec2 size(std::max(desc.min_size.x, label.x + desc.padding.x * 2),
                    std::max(desc.min_size.y, label.y + desc.padding.y * 2));
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(snap(pos), snap(ImVec2(pos.x + size.x, pos.y + size.y)));
  ImGui::ItemSize(bb.GetSize());
  r.min = bb.Min;
  r.max = bb.Max;
  if (!r.enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  const bool visible = ImGui::ItemAdd(bb, desc.id);
  bool hovered = false, held = false;
  if (visible) {
    r.clicked = ImGui::ButtonBehavior(bb, desc.id, &hovered, &held);
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  if (!r.enabled) ImGui::PopItemFlag();
  // Clipped items stay in the Tab order and can scroll themselves into view.
  r.focused = focus::item(ctx, desc.id, r.enabled);
  if (!visible) return r;
  r.held = held && r.enabled;
  if (r.focused && keyboard_activation()) r.clicked = true;

  const StateColours& c = !r.enabled                 ? desc.states.noninteractive
                          : r.held                   ? desc.states.pressed
                          : (hovered && r.enabled)   ? desc.states.hovered
                                                     : desc.states.inactive;
  ImDrawList* dl = window->DrawList;
  if (c.fill.a) dl->AddRectFilled(bb.Min, bb.Max, c.fill.u32(), kRadius);
  if (desc.font.face && !desc.text.empty()) {
    const ImVec2 at(snap(bb.Min.x + (bb.GetWidth() - label.x) * 0.5f),
                    snap(bb.Min.y + (bb.GetHeight() - label.y) * 0.5f));
    dl->AddText(desc.font.face, desc.font.size, at, c.text.u32(), desc.text.data(),
                desc.text.data() + desc.text.size());
  }
  return r;
}

// A control's id: its label within the current id scope, salted so that an
// empty label never takes the window's own id.
ImGuiID label_id(std::string_view label) {
  const ImGuiID seed = hash_id("kit", ImGui::GetCurrentWindow()->IDStack.back());
  return ImGui::GetIDWithSeed(label.data(), label.data() + label.size(), seed);
}

}  // namespace

ButtonStates apply_button_variant(const Palette& p, ButtonVariant variant) {
  switch (variant) {
    case ButtonVariant::Primary:
      return {{p[C::accent], p[C::on_accent]},
              {p[C::accent], p[C::on_accent]},
              {p[C::accent_hover], p.text_on(p[C::accent_hover])},
              {p[C::accent_pressed], p.text_on(p[C::accent_pressed])}};
    case ButtonVariant::Secondary:
      return {{p[C::control], p[C::text]},
              {p[C::control], p[C::text]},
              {p[C::control_hover], p[C::text]},
              {p[C::control_pressed], p[C::text]}};
    default:
      return {{Colour::transparent(), p[C::text_secondary]},
              {Colour::transparent(), p[C::text_secondary]},
              {p[C::hover], p[C::text]},
              {p[C::control_pressed], p[C::text]}};
  }
}

ButtonStates segment_states(const Palette& p, bool selected) {
  if (selected) {
    const StateColours s{p[C::selected], p[C::text]};
    return {s, s, s, s};
  }
  return {{Colour::transparent(), p[C::text_secondary]},
          {Colour::transparent(), p[C::text_secondary]},
          {p[C::hover], p[C::text]},
          {p[C::control_pressed], p[C::text]}};
}

ButtonStates disabled_states(const Palette& p) {
  const StateColours s{p[C::card], p[C::text_muted]};
  return {s, s, s, s};
}

ButtonStates icon_button_states(const Palette& p, bool selected, bool enabled) {
  if (!enabled) return disabled_states(p);
  return segment_states(p, selected);  // the same colours as a segment
}

bool holds_keyboard_focus(const Response& r) { return r.enabled && r.focused; }

void paint_focus_ring(const Palette& p, const Response& r) {
  if (!holds_keyboard_focus(r)) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImRect widget(r.min, r.max);
  if (!widget.Overlaps(window->ClipRect)) return;
  // The ring may leave a scroll area that cuts the widget, but not the
  // screen: the clip rectangle joined with the grown widget, within the
  // viewport's work area.
  ImRect clip = window->ClipRect;
  ImRect grown = widget;
  grown.Expand(4);
  clip.Add(grown);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect screen(snap(viewport->WorkPos),
                      snap(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                  viewport->WorkPos.y + viewport->WorkSize.y)));
  clip.ClipWithFull(screen);
  dl->PushClipRect(clip.Min, clip.Max, false);
  // Each outline is 2 points wide and lies wholly outside its rectangle.
  auto ring = [&](float grow, Colour c) {
    const ImVec2 a = snap(ImVec2(r.min.x - grow - 1, r.min.y - grow - 1));
    const ImVec2 b = snap(ImVec2(r.max.x + grow + 1, r.max.y + grow + 1));
    dl->PathRect(a, b, kRadius + grow + 1);
    dl->PathStroke(c.u32(), ImDrawFlags_Closed, 2.0f);
  };
  ring(0, p[C::focus_gap]);
  ring(2, p[C::focus_outline]);
  dl->PopClipRect();
}

FontId button_label_font(Context& ctx) { return font_id(ctx, 13 * text_scale(ctx), kSemibold); }

Response kit_button(Context& ctx, const Palette& p, ButtonVariant variant, std::string_view label,
                    bool enabled, float min_width, float min_height) {
  ButtonSpec desc;
  desc.id = label_id(label);
  desc.text = label;
  desc.font = button_label_font(ctx);
  desc.min_size = ImVec2(std::max(min_width, 28.0f), std::max(min_height, 32.0f));
  desc.padding = current_style(ctx).button_padding;
  desc.enabled = enabled;
  desc.states = enabled && !ui_disabled() ? apply_button_variant(p, variant) : disabled_states(p);
  Response r = draw_button(ctx, desc);
  record_access(ctx, "button", label, r.enabled);
  paint_focus_ring(p, r);
  return r;
}

Response kit_segment_button(Context& ctx, const Palette& p, std::string_view label,
                            std::string_view hover_text, bool selected, bool enabled,
                            float min_width, float min_height) {
  ButtonSpec desc;
  desc.id = label_id(label);
  desc.text = label;
  desc.font = button_label_font(ctx);
  desc.min_size = ImVec2(std::max(min_width, 28.0f), std::max(min_height, 28.0f));
  desc.padding = current_style(ctx).button_padding;
  desc.enabled = enabled;
  desc.states = segment_states(p, selected);
  Response r = draw_button(ctx, desc);
  record_access(ctx, "button", label, r.enabled, selected);
  if (selected) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(r.min.x + 8, r.max.y - 2),
                                        ImVec2(r.max.x - 8, r.max.y - 2), p[C::link].u32(), 2.0f);
  }
  paint_focus_ring(p, r);
  kit_hover_text(ctx, r, hover_text);
  return r;
}

Response kit_icon_button(Context& ctx, const Palette& p, std::uint64_t id_value,
                         std::string_view glyph, std::string_view label,
                         std::string_view hover_text, bool selected, bool enabled, float width,
                         float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::PushOverrideID(hash_id(id_value, window->IDStack.back()));
  ButtonSpec desc;
  desc.id = ImGui::GetID("icon");
  desc.text = glyph;
  desc.font = font_id(ctx, 20, kIcons);  // not scaled with the text
  desc.min_size = ImVec2(std::max(width, 28.0f), std::max(height, 28.0f));
  desc.padding = ImVec2(0, 0);
  desc.enabled = enabled;
  desc.states = icon_button_states(p, selected, enabled && !ui_disabled());
  Response r = draw_button(ctx, desc);
  ImGui::PopID();
  record_access(ctx, "button", label, r.enabled, selected);
  if (selected) {
    const float inset = std::min(r.height() * 0.25f, 6.0f);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.min.x + 2, r.min.y + inset),
                                              ImVec2(r.min.x + 5, r.max.y - inset),
                                              p[C::marker].u32(), 2.0f);
  }
  paint_focus_ring(p, r);
  kit_hover_text(ctx, r, hover_text);
  return r;
}

std::uint64_t kit_icon_row(Context& ctx, const Palette& p, const std::vector<IconItem>& items,
                           float item_width, float item_height) {
  std::uint64_t clicked = 0;
  const float w = std::max(item_width, 28.0f), h = std::max(item_height, 28.0f);
  const float row_height = std::max(h, current_style(ctx).interact_size.y);
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x;
  for (const auto& item : items) {
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row_height - h) * 0.5f));
    const Response r = kit_icon_button(ctx, p, item.id_value, item.glyph, item.label, item.label,
                                       item.selected, item.enabled, w, h);
    if (r.clicked) clicked = item.id_value;
    x = r.max.x + ImGui::GetStyle().ItemSpacing.x;
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(0.0f, x - start.x - ImGui::GetStyle().ItemSpacing.x), row_height));
  ImGui::EndGroup();
  return clicked;
}

const Response& kit_hover_text(Context&, const Response& r, std::string_view text) {
  if (text.empty()) return r;
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const std::string copy(text);
  if (holds_keyboard_focus(r) && !popup_open) {
    ImGui::SetNextWindowPos(ImVec2(r.min.x, r.max.y + 4));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24);
    ImGui::TextUnformatted(copy.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    return r;
  }
  if (r.hovered) ImGui::SetTooltip("%s", copy.c_str());
  return r;
}

std::optional<std::size_t> kit_tile_grid(Context& ctx, const Palette& p,
                                         const std::vector<std::string>& texts, std::size_t count,
                                         std::size_t columns) {
  count = std::min(count, texts.size());
  columns = std::max<std::size_t>(1, columns);
  const std::size_t rows = (count + columns - 1) / columns;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float height = rows ? rows * 28.0f + (rows - 1) * 6.0f : 0.0f;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(avail, height));
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const float w = std::max(0.0f, (avail - (columns - 1) * 6.0f) / columns);
  const FontId font = font_id(ctx, 13, kSemibold);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < count; ++i) {
    const float col = static_cast<float>(i % columns), row = static_cast<float>(i / columns);
    const ImVec2 min(origin.x + col * (w + 6), origin.y + row * 34);
    const ImRect bb(snap(min), snap(ImVec2(min.x + w, min.y + 28)));
    const ImGuiID id = ImGui::GetID(reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
    if (!ImGui::ItemAdd(bb, id)) continue;
    bool hovered = false, held = false;
    Response r;
    r.id = id;
    r.min = bb.Min;
    r.max = bb.Max;
    r.enabled = !ui_disabled();
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = hovered;
    r.held = held;
    r.focused = focus::item(ctx, id, r.enabled);
    if (r.focused && keyboard_activation()) r.clicked = true;
    const Colour fill = held ? p[C::control_pressed] : hovered ? p[C::control_hover] : p[C::control];
    window->DrawList->AddRectFilled(bb.Min, bb.Max, fill.u32(), kRadius);
    const std::string& t = texts[i];
    const ImVec2 ts = text_size(font, t);
    ImRect clip(bb.Min.x + 4, bb.Min.y, bb.Max.x - 4, bb.Max.y);
    clip.ClipWith(window->ClipRect);
    window->DrawList->PushClipRect(clip.Min, clip.Max, false);
    if (font.face) {
      window->DrawList->AddText(font.face, font.size,
                                snap(ImVec2(bb.Min.x + (w - ts.x) * 0.5f,
                                            bb.Min.y + (28 - ts.y) * 0.5f)),
                                p[C::text].u32(), t.data(), t.data() + t.size());
    }
    window->DrawList->PopClipRect();
    record_access(ctx, "button", t, r.enabled);
    paint_focus_ring(p, r);
    if (r.clicked) clicked = i;
  }
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

Response kit_card_frame(Context& ctx, const Palette& p, std::string_view text) {
  const FontId font = font_id(ctx, 12, kMonospace);
  const ImVec2 ts = text_size(font, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect bb(snap(pos), snap(ImVec2(pos.x + ts.x + 12, pos.y + ts.y + 8)));
  ImGui::ItemSize(bb.GetSize());
  Response r;
  r.min = bb.Min;
  r.max = bb.Max;
  r.id = ImGui::GetID(text.data(), text.data() + text.size());
  if (!ImGui::ItemAdd(bb, 0)) return r;
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, p[C::inset].u32(), 6.0f);
  if (font.face) {
    dl->AddText(font.face, font.size, ImVec2(bb.Min.x + 6, bb.Min.y + 4), p[C::text_muted].u32(),
                text.data(), text.data() + text.size());
  }
  record_access(ctx, "text", text, true);
  return r;
}

}  // namespace orvo::ui::kit
