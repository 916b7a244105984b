// The rail's colour section.

#include "feat/shell/rail_colours.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app_core/i18n/i18n.h"
#include "ui/kit/controls.h"
#include "ui/kit/layer.h"
#include "ui/kit/store.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;

constexpr float kSquare = 28;

kit::Colour to_kit(RgbColour c) { return {c.r, c.g, c.b, 255}; }

ImU32 u32(RgbColour c) { return to_kit(c).u32(); }

kit::Id popup_key(std::uint8_t index) {
  return kit::hash_id("shell.rail.color.popup" + std::to_string(index));
}

RgbColour& swatch(RailColours& colours, std::uint8_t index) {
  return index == 0 ? colours.primary : colours.secondary;
}

void tooltip(const std::string& text) { ImGui::SetTooltip("%s", text.c_str()); }

void close_popup(ui::Context& ctx, std::uint8_t index) { ctx.store().remove(popup_key(index)); }

std::optional<ColourPopupState> popup_state(ui::Context& ctx, std::uint8_t index) {
  return ctx.store().get<ColourPopupState>(popup_key(index));
}

// A 28-point square clickable under `id`; reports hover, focus and clicks.
kit::Response square_button(ui::Context& ctx, ImVec2 at, std::string_view id, std::string_view role,
                            std::string_view label, std::string_view value = {}) {
  kit::Response r;
  ImGui::SetCursorScreenPos(at);
  ImGui::PushID(id.data(), id.data() + id.size());
  r.clicked = ImGui::InvisibleButton("square", ImVec2(kSquare, kSquare));
  ImGui::PopID();
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered();
  r.held = ImGui::IsItemActive();
  kit::record_access(ctx, role, label, true, false, value);
  r.focused = kit::focus::item(ctx, r.id, true);
  if (r.focused) {
    // Enter or Space press the focused square.
    for (int key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space}) {
      const int index = kit::key_index(key);
      if (kit::key_pressed(index)) {
        kit::consume_key(index);
        r.clicked = true;
      }
    }
  }
  return r;
}

}  // namespace

float rail_colour_section_height(float available_width) { return available_width >= 84 ? 60.0f : 124.0f; }

RgbColour contrast_ink(RgbColour colour) {
  const kit::Colour c = to_kit(colour);
  const double white = kit::contrast_ratio(c, kit::Colour::rgb(0xffffff));
  const double black = kit::contrast_ratio(c, kit::Colour::rgb(0x000000));
  return white >= black ? RgbColour{255, 255, 255} : RgbColour{0, 0, 0};
}

std::string colour_values_text(RgbColour c) { return fmt::format("{}, {}, {}", c.r, c.g, c.b); }

bool rail_colour_section_ui(ui::Context& ctx, const kit::Palette& p, RailColours& colours) {
  bool changed = false;
  // 1. Escape puts the open popup's colour back and closes it.
  std::optional<std::uint8_t> open;
  for (std::uint8_t i : {0, 1}) {
    if (!open && popup_state(ctx, i)) open = i;
  }
  const int escape = kit::key_index(ImGuiKey_Escape);
  if (open && kit::key_pressed(escape) && !ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyShift &&
      !ImGui::GetIO().KeyAlt) {
    kit::consume_key(escape);
    const auto state = popup_state(ctx, *open);
    RgbColour& colour = swatch(colours, *open);
    if (state && state->index == *open && state->before != colour) {
      colour = state->before;
      changed = true;
    }
    close_popup(ctx, *open);
  }
  // 2. Layout.
  const float available = ImGui::GetContentRegionAvail().x;
  const float w = std::min(available, 84.0f);
  const bool grid = available >= 84;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 at[4];
  if (grid) {
    at[0] = origin;
    at[1] = ImVec2(origin.x + 36, origin.y);
    at[2] = ImVec2(origin.x, origin.y + 32);
    at[3] = ImVec2(origin.x + 36, origin.y + 32);
  } else {
    const float x = origin.x + (w - kSquare) / 2;
    for (int i = 0; i < 4; ++i) at[i] = ImVec2(x, origin.y + 32.0f * i);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // 3.-6. The swatches and their popups.
  const char* label_keys[] = {"tools.color.primary", "tools.color.secondary"};
  kit::Response swatches[2];
  for (std::uint8_t i : {0, 1}) {
    const std::string label = i18n::translate(label_keys[i]);
    RgbColour& colour = swatch(colours, i);
    const std::string values = colour_values_text(colour);
    swatches[i] = square_button(ctx, at[i], "shell.rail.color" + std::to_string(i), "colour button", label, values);
    const kit::Response& r = swatches[i];
    if (r.clicked) {
      if (popup_state(ctx, i)) {
        close_popup(ctx, i);
      } else {
        close_popup(ctx, static_cast<std::uint8_t>(1 - i));
        ctx.store().insert(popup_key(i), ColourPopupState{i, colour});
      }
    }
    dl->AddRectFilled(r.min, r.max, p[C::separator].u32());
    dl->AddRectFilled(ImVec2(r.min.x + 2, r.min.y + 2), ImVec2(r.max.x - 2, r.max.y - 2), u32(contrast_ink(colour)));
    dl->AddRectFilled(ImVec2(r.min.x + 3, r.min.y + 3), ImVec2(r.max.x - 3, r.max.y - 3), u32(colour));
    if (kit::holds_keyboard_focus(r)) kit::paint_focus_ring(p, r);
    if (!popup_state(ctx, i) && r.hovered) tooltip(label + ": " + values);
  }
  for (std::uint8_t i : {0, 1}) {
    if (!popup_state(ctx, i)) continue;
    RgbColour& colour = swatch(colours, i);
    const std::string name = "##shell.rail.color.popup" + std::to_string(i);
    // Beside the section, so that it never covers the other swatch.
    ImGui::SetNextWindowPos(ImVec2(origin.x + w + 8, swatches[i].min.y));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    kit::register_motion_surface(ctx, ImGui::GetID("surface"));
    float rgb[3] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
    ImGui::SetNextItemWidth(180);
    if (ImGui::ColorPicker3("##picker", rgb, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview |
                                                 ImGuiColorEditFlags_NoInputs)) {
      auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v * 255.0f)), 0, 255));
      };
      const RgbColour picked{channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
      if (picked != colour) {
        colour = picked;
        changed = true;
      }
    }
    kit::record_access(ctx, "colour picker", i18n::translate(label_keys[i]), true, false, colour_values_text(colour));
    const bool inside = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImGui::End();
    // A click outside the popup and its swatch closes it; the edit stays.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !inside &&
        !ImGui::IsMouseHoveringRect(swatches[i].min, swatches[i].max)) {
      close_popup(ctx, i);
    }
  }
  // 7. Swap and reset.
  struct ButtonSpec {
    std::string_view id, key, shortcut;
  };
  const ButtonSpec buttons[] = {{"shell.rail.color.swap", "tools.color.swap", "X"},
                                {"shell.rail.color.reset", "tools.color.reset", "D"}};
  for (int b = 0; b < 2; ++b) {
    const std::string label = i18n::translate(buttons[b].key);
    const kit::Response r = square_button(ctx, at[2 + b], buttons[b].id, "button", label);
    const bool lit = r.hovered || r.focused;
    if (lit) dl->AddRectFilled(r.min, r.max, p[C::hover].u32(), 6);
    if (r.focused) dl->AddRect(r.min, r.max, p[C::link].u32(), 6, 0, 2);
    const ImU32 ink = (lit ? p[C::text] : p[C::text_secondary]).u32();
    const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    auto pt = [&](float x, float y) { return ImVec2(c.x + x, c.y + y); };
    if (b == 0) {
      dl->AddLine(pt(-6, -3.5f), pt(6, -3.5f), ink, 1.5f);
      dl->AddLine(pt(6, -3.5f), pt(3, -6.5f), ink, 1.5f);
      dl->AddLine(pt(6, -3.5f), pt(3, -0.5f), ink, 1.5f);
      dl->AddLine(pt(6, 3.5f), pt(-6, 3.5f), ink, 1.5f);
      dl->AddLine(pt(-6, 3.5f), pt(-3, 0.5f), ink, 1.5f);
      dl->AddLine(pt(-6, 3.5f), pt(-3, 6.5f), ink, 1.5f);
    } else {
      dl->AddRectFilled(pt(-2, -2), pt(7, 7), IM_COL32_WHITE, 1);
      dl->AddRect(pt(-2, -2), pt(7, 7), ink, 1, 0, 1);
      dl->AddRectFilled(pt(-7, -7), pt(2, 2), IM_COL32_BLACK, 1);
      dl->AddRect(pt(-7, -7), pt(2, 2), ink, 1, 0, 1);
    }
    if (r.hovered) tooltip(label + " \xC2\xB7 " + std::string(buttons[b].shortcut));
    if (r.clicked) {
      if (b == 0) {
        std::swap(colours.primary, colours.secondary);
      } else {
        colours.primary = {0, 0, 0};
        colours.secondary = {255, 255, 255};
      }
      changed = true;
    }
  }
  // The section's own space.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(w, rail_colour_section_height(available)));
  return changed;
}

}  // namespace orvo::feat::shell
