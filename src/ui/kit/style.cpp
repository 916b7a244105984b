#include "ui/kit/style.h"

#include <algorithm>
#include <memory>

#include "ui/context.h"
#include "ui/kit/store.h"

namespace orvo::ui::kit {
namespace {

ImVec4 v4(Colour c) { return ImGui::ColorConvertU32ToFloat4(c.u32()); }

struct Styles {
  std::shared_ptr<KitStyle> dark, light;
};

const Id kStylesKey = hash_id("orvo.kit.styles");

// The pointers are created once; the styles behind them change in place and
// live as long as the context's store.
Styles styles(Context& ctx) {
  return ctx.store().with<Styles>(
      kStylesKey, [](Styles& s) { return s; },
      [] {
        Styles s{std::make_shared<KitStyle>(), std::make_shared<KitStyle>()};
        kit_apply_style(*s.dark, Palette::for_skin(Skin::carbon), false);
        kit_apply_style(*s.light, Palette::for_skin(Skin::riso), false);
        return s;
      });
}

void derive_imgui(KitStyle& s, const Palette& p) {
  ImGuiStyle st;
  if (p.dark) {
    ImGui::StyleColorsDark(&st);
  } else {
    ImGui::StyleColorsLight(&st);
  }
  st.WindowRounding = s.window_rounding;
  st.PopupRounding = s.menu_rounding;
  st.ChildRounding = s.inactive.radius;
  st.FrameRounding = s.inactive.radius;
  st.GrabRounding = s.inactive.radius;
  st.TabRounding = s.inactive.radius;
  st.ScrollbarRounding = s.inactive.radius;
  st.WindowBorderSize = s.window_stroke_width;
  st.PopupBorderSize = s.window_stroke_width;
  st.FrameBorderSize = 0;
  st.ItemSpacing = s.item_spacing;
  st.FramePadding = s.button_padding;
  st.WindowPadding = ImVec2(s.window_margin, s.window_margin);
  st.WindowMinSize = ImVec2(s.interact_size.x, s.interact_size.y);
  st.GrabMinSize = s.slider_rail_height * 3;

  auto& c = st.Colors;
  c[ImGuiCol_Text] = v4(s.noninteractive.fg);
  c[ImGuiCol_TextDisabled] = v4(s.weak_text);
  c[ImGuiCol_WindowBg] = v4(s.window_fill);
  c[ImGuiCol_ChildBg] = v4(Colour::transparent());
  c[ImGuiCol_PopupBg] = v4(s.window_fill);
  c[ImGuiCol_Border] = v4(s.window_stroke);
  c[ImGuiCol_BorderShadow] = v4(Colour::transparent());
  c[ImGuiCol_FrameBg] = v4(s.text_edit_bg);
  c[ImGuiCol_FrameBgHovered] = v4(s.hovered.weak_fill);
  c[ImGuiCol_FrameBgActive] = v4(s.active.weak_fill);
  c[ImGuiCol_TitleBg] = v4(s.window_fill);
  c[ImGuiCol_TitleBgActive] = v4(s.window_fill);
  c[ImGuiCol_TitleBgCollapsed] = v4(s.window_fill);
  c[ImGuiCol_MenuBarBg] = v4(s.panel_fill);
  c[ImGuiCol_ScrollbarBg] = v4(s.extreme_bg);
  c[ImGuiCol_ScrollbarGrab] = v4(s.inactive.fill);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(s.hovered.fill);
  c[ImGuiCol_ScrollbarGrabActive] = v4(s.active.fill);
  c[ImGuiCol_CheckMark] = v4(s.active.fill);
  c[ImGuiCol_SliderGrab] = v4(s.hovered.fill);
  c[ImGuiCol_SliderGrabActive] = v4(s.active.fill);
  c[ImGuiCol_Button] = v4(s.inactive.weak_fill);
  c[ImGuiCol_ButtonHovered] = v4(s.hovered.weak_fill);
  c[ImGuiCol_ButtonActive] = v4(s.active.weak_fill);
  c[ImGuiCol_Header] = v4(s.selection_fill);
  c[ImGuiCol_HeaderHovered] = v4(s.hovered.weak_fill);
  c[ImGuiCol_HeaderActive] = v4(s.active.weak_fill);
  c[ImGuiCol_Separator] = v4(s.noninteractive.outline);
  c[ImGuiCol_SeparatorHovered] = v4(s.hovered.fill);
  c[ImGuiCol_SeparatorActive] = v4(s.active.fill);
  c[ImGuiCol_Tab] = v4(s.inactive.weak_fill);
  c[ImGuiCol_TabHovered] = v4(s.hovered.weak_fill);
  c[ImGuiCol_TabActive] = v4(s.selection_fill);
  c[ImGuiCol_TabUnfocused] = v4(s.inactive.weak_fill);
  c[ImGuiCol_TabUnfocusedActive] = v4(s.selection_fill);
  c[ImGuiCol_TextSelectedBg] = v4(s.selection_fill);
  c[ImGuiCol_NavHighlight] = v4(s.selection_stroke);
  s.imgui = st;
}

}  // namespace

void kit_apply_style(KitStyle& s, const Palette& p, bool reduced_motion) {
  // 1. Visuals back to the defaults; the text styles stay.
  auto text_styles = std::move(s.text_styles);
  s = KitStyle{};
  s.text_styles = std::move(text_styles);
  s.dark = p.dark;

  // 2. Surfaces, texts and widget states.
  s.panel_fill = p[C::panel];
  s.window_fill = p[C::window];
  s.extreme_bg = p[C::inset];
  s.text_edit_bg = p[C::inset];
  s.faint_bg = p[C::card];
  s.weak_text = p[C::text_muted];
  s.hyperlink = p[C::link];
  s.selection_fill = p[C::selected];
  s.selection_stroke = p[C::selection_stroke];
  s.selection_stroke_width = 2;
  s.warning_text = p[C::warning];
  s.error_text = p[C::danger_text];
  s.noninteractive = {p[C::panel], p[C::panel], 1, p[C::window_stroke], 1, p[C::text], 8, 0};
  s.inactive = {p[C::separator], p[C::control], 0, Colour::transparent(), 1.5f,
                p[C::text_secondary], 8, 0};
  s.hovered = {p[C::accent_hover], p[C::control_hover], 0, Colour::transparent(), 1.5f,
               p[C::text], 8, 0};
  s.active = {p[C::accent], p[C::control_pressed], 0, Colour::transparent(), 1.5f, p[C::text], 8,
              0};
  s.open = {p[C::control_hover], p[C::control_hover], 0, Colour::transparent(), 1, p[C::text], 8,
            0};
  const Colour shadow{0, 0, 0, static_cast<std::uint8_t>(p.dark ? 96 : 30)};
  s.window_shadow = {0, 8, 24, 0, shadow};
  s.popup_shadow = s.window_shadow;
  s.window_stroke_width = p.dark ? 1.0f : 0.0f;
  s.window_stroke = p.dark ? p[C::window_stroke] : Colour::transparent();
  s.window_rounding = 12;
  s.menu_rounding = 12;

  // 3. No font or text colour override.
  s.text_colour_override = false;

  // 4. Spacing and animation time.
  s.item_spacing = {8, 8};
  s.button_padding = {10, 6};
  s.interact_size = {28, 28};
  s.window_margin = 24;
  s.menu_margin = 6;
  s.slider_width = 160;
  s.slider_rail_height = 4;
  s.animation_time = reduced_motion ? 0.0f : 0.12f;

  // 5. The fourteen text styles.
  const std::string prop = "proportional", mono = "monospace", semi = "semibold", bold = "bold";
  const std::pair<const char*, TextStyleSpec> named[] = {
      {"small", {12, prop}},       {"body", {14, prop}},        {"monospace", {13, mono}},
      {"button", {13, semi}},      {"heading", {16, semi}},     {"hero", {32, semi}},
      {"modal", {24, bold}},       {"panel_title", {16, semi}}, {"section", {14, semi}},
      {"body_small", {12, prop}},  {"numeric", {13, mono}},     {"rail_caption", {12, prop}},
      {"status", {12, mono}},      {"metadata", {12, mono}},
  };
  for (const auto& [name, desc] : named) s.text_styles[name] = desc;

  derive_imgui(s, p);
}

const TextStyleSpec* text_style(const KitStyle& style, std::string_view name) {
  auto it = style.text_styles.find(name);
  return it == style.text_styles.end() ? nullptr : &it->second;
}

KitStyle& kit_style(Context& ctx, bool dark) {
  const Styles s = styles(ctx);
  return dark ? *s.dark : *s.light;
}

KitStyle& current_style(Context& ctx) { return kit_style(ctx, theme_is_dark(ctx)); }

void restyle(Context& ctx, const Palette& palette, bool reduced_motion) {
  kit_apply_style(kit_style(ctx, true), palette, reduced_motion);
  kit_apply_style(kit_style(ctx, false), palette, reduced_motion);
  make_theme_style_current(ctx);
}

void make_theme_style_current(Context& ctx) {
  if (!ctx.imgui()) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  ImGui::GetStyle() = current_style(ctx).imgui;
  ImGui::SetCurrentContext(previous);
}

float text_scale(Context& ctx) {
  const TextStyleSpec* body = text_style(current_style(ctx), "body");
  if (!body) return 1.0f;
  return std::max(1.0f, body->size / 14.0f);
}

}  // namespace orvo::ui::kit
