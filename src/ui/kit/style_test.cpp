#include "ui/kit/style.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

TEST(KitStyle, DarkAndLightPalettesDifferInOutlineAndShadow) {
  struct Case {
    Skin skin;
    float outline;
    std::uint8_t shadow_alpha;
  };
  for (const Case& c : {Case{Skin::carbon, 1, 96}, Case{Skin::sumi, 1, 96}, Case{Skin::riso, 0, 30}}) {
    SCOPED_TRACE(skin_name(c.skin));
    const Palette p = Palette::for_skin(c.skin);
    KitStyle s;
    kit_apply_style(s, p, false);
    EXPECT_EQ(s.window_stroke_width, c.outline);
    EXPECT_EQ(s.imgui.WindowBorderSize, c.outline);
    if (c.outline > 0) {
      EXPECT_EQ(s.window_stroke, p[C::window_stroke]);
    }
    for (const Shadow* sh : {&s.window_shadow, &s.popup_shadow}) {
      EXPECT_EQ(sh->colour, (Colour{0, 0, 0, c.shadow_alpha}));
      EXPECT_EQ(sh->offset_x, 0);
      EXPECT_EQ(sh->offset_y, 8);
      EXPECT_EQ(sh->blur, 24);
      EXPECT_EQ(sh->spread, 0);
    }
    EXPECT_EQ(s.window_fill, p[C::window]);
    EXPECT_EQ(s.text_edit_bg, p[C::inset]);
    EXPECT_EQ(s.weak_text, p[C::text_muted]);
  }
}

TEST(KitStyle, AnimationTimeFollowsReducedMotion) {
  KitStyle s;
  kit_apply_style(s, Palette::for_skin(Skin::carbon), true);
  EXPECT_EQ(s.animation_time, 0.0f);
  kit_apply_style(s, Palette::for_skin(Skin::carbon), false);
  EXPECT_FLOAT_EQ(s.animation_time, 0.12f);
}

TEST(KitStyle, TextStyles) {
  KitStyle s;
  s.text_styles["caller_style"] = {18, "bold"};
  s.text_styles["body"] = {21, "proportional"};
  kit_apply_style(s, Palette::for_skin(Skin::riso), false);
  struct Case {
    const char* name;
    float size;
    const char* family;
  };
  const Case cases[] = {
      {"small", 12, "proportional"},      {"body", 14, "proportional"},
      {"monospace", 13, "monospace"},     {"button", 13, "semibold"},
      {"heading", 16, "semibold"},        {"hero", 32, "semibold"},
      {"modal", 24, "bold"},              {"panel_title", 16, "semibold"},
      {"section", 14, "semibold"},        {"body_small", 12, "proportional"},
      {"numeric", 13, "monospace"},       {"rail_caption", 12, "proportional"},
      {"status", 12, "monospace"},        {"metadata", 12, "monospace"},
      {"caller_style", 18, "bold"},  // an earlier style of another name stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextStyleSpec* desc = text_style(s, c.name);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->size, c.size);
    EXPECT_EQ(desc->family, c.family);
  }
  EXPECT_FALSE(text_style(s, "Hero"));
}

TEST(KitStyle, WidgetStates) {
  const Palette p = Palette::for_skin(Skin::carbon);
  KitStyle s;
  kit_apply_style(s, p, false);
  struct Case {
    const char* name;
    const WidgetVisuals* v;
    int fill, weak_fill, fg;
    float outline, fg_width;
  };
  const Case cases[] = {
      {"noninteractive", &s.noninteractive, C::panel, C::panel, C::text, 1, 1},
      {"inactive", &s.inactive, C::separator, C::control, C::text_secondary, 0, 1.5f},
      {"hovered", &s.hovered, C::accent_hover, C::control_hover, C::text, 0, 1.5f},
      {"active", &s.active, C::accent, C::control_pressed, C::text, 0, 1.5f},
      {"open", &s.open, C::control_hover, C::control_hover, C::text, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v->radius, 8);
    EXPECT_EQ(c.v->expansion, 0);
    EXPECT_EQ(c.v->fill, p[c.fill]);
    EXPECT_EQ(c.v->weak_fill, p[c.weak_fill]);
    EXPECT_EQ(c.v->fg, p[c.fg]);
    EXPECT_EQ(c.v->outline_width, c.outline);
    EXPECT_EQ(c.v->fg_width, c.fg_width);
  }
  EXPECT_EQ(s.noninteractive.outline, p[C::window_stroke]);
  EXPECT_EQ(s.imgui.FrameRounding, 8);
  EXPECT_EQ(s.imgui.WindowRounding, 12);
  EXPECT_EQ(s.imgui.PopupRounding, 12);
}

TEST(KitStyle, ApplyingTwiceGivesTheSameStyle) {
  KitStyle once, twice;
  const Palette p = Palette::for_skin(Skin::sumi);
  kit_apply_style(once, p, true);
  kit_apply_style(twice, Palette::for_skin(Skin::riso), false);
  kit_apply_style(twice, p, true);
  kit_apply_style(twice, p, true);
  EXPECT_EQ(0, std::memcmp(&once.imgui, &twice.imgui, sizeof(ImGuiStyle)));
  EXPECT_EQ(once.text_styles, twice.text_styles);
  EXPECT_EQ(once.window_stroke, twice.window_stroke);
  EXPECT_EQ(once.animation_time, twice.animation_time);
}

TEST(KitStyle, InstallRestylesBothStylesAndTheTextScaleFollowsTheBody) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  install_palette(ctx, Palette::for_skin(Skin::riso), true);
  // Both styles carry the installed palette.
  EXPECT_EQ(kit_style(ctx, true).window_fill.rgb24(), 0xf8f4e8u);
  EXPECT_EQ(kit_style(ctx, false).window_fill.rgb24(), 0xf8f4e8u);
  EXPECT_EQ(kit_style(ctx, true).animation_time, 0.0f);
  const float scales[][2] = {{14, 1}, {12, 1}, {21, 1.5f}, {28, 2}};
  for (const auto& [body, scale] : scales) {
    current_style(ctx).text_styles["body"].size = body;
    EXPECT_FLOAT_EQ(text_scale(ctx), scale) << body;
  }
  current_style(ctx).text_styles.erase("body");
  EXPECT_EQ(text_scale(ctx), 1.0f);
}

}  // namespace
}  // namespace orvo::ui::kit
