#include "ui/kit/palette.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "ui/kit/style.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

std::uint32_t rgb(const Palette& p, int i) { return p[i].rgb24(); }

TEST(Palette, EveryPaletteKeepsItsSharedTones) {
  // Indices that take the same tone in every skin.
  const std::vector<std::vector<int>> same = {
      {C::deep, C::deep_alt, C::inset}, {C::line, C::separator},
      {C::border, C::window_stroke},    {C::accent, C::selection_stroke, C::focus_outline},
      {C::surface, C::card},            {C::panel, C::focus_gap},
  };
  for (std::uint8_t skin : {0, 1, 2}) {
    SCOPED_TRACE(int{skin});
    const Palette p = Palette::for_skin(skin);
    for (const auto& group : same) {
      for (int i : group) EXPECT_EQ(p[i], p[group.front()]) << "index " << i;
    }
    EXPECT_EQ(rgb(p, C::on_danger), 0xffffffu);
    for (const Colour& c : p.colours) EXPECT_EQ(c.a, 255);
  }
}

TEST(Palette, SkinsAndTheirDarkFlags) {
  struct Case {
    std::uint8_t skin;
    bool dark;
    std::uint32_t panel, text, accent, marker;
  };
  const Case cases[] = {
      {0, true, 0x1e1f24, 0xf4f4f5, 0x5e8cff, 0x5e8cff},
      {1, false, 0xf4eedf, 0x2a2622, 0x00606f, 0xd23a5c},
      {2, true, 0x1a1817, 0xf4f1ee, 0x5fc0b2, 0x5fc0b2},
      {9, true, 0x1e1f24, 0xf4f4f5, 0x5e8cff, 0x5e8cff},  // out of range: carbon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.skin});
    const Palette p = Palette::for_skin(c.skin);
    EXPECT_EQ(p.dark, c.dark);
    EXPECT_EQ(rgb(p, C::panel), c.panel);
    EXPECT_EQ(rgb(p, C::text), c.text);
    EXPECT_EQ(rgb(p, C::accent), c.accent);
    EXPECT_EQ(rgb(p, C::marker), c.marker);
  }
  for (Skin s : {Skin::carbon, Skin::riso, Skin::sumi})
    EXPECT_EQ(skin_from_name(skin_name(s)), s);
  EXPECT_FALSE(skin_from_name("Carbon"));
  EXPECT_FALSE(skin_from_name(""));
}

// The built-in dark and light palettes, colour by colour, as the panels
// that predate the skins know them: they are carbon and riso.
TEST(Palette, BuiltInDarkAndLightAreCarbonAndRiso) {
  const std::uint32_t dark[36] = {
      0x1E1F24, 0x2A2C33, 0x15161A, 0x2A2C33, 0x33353D, 0x7A7E8D, 0xF4F4F5, 0xC6C7D1, 0x9B9DAB,
      0x5E8CFF, 0x769EFF, 0x8AAEFF, 0x101216, 0x8AAEFF, 0x15161A, 0x7A7E8D, 0x25324F, 0x5E8CFF,
      0x5E8CFF, 0x1E1F24, 0xFF9A92, 0xB3261E, 0xFFFFFF, 0xE8B44F, 0x72C69E, 0x2A2C33, 0x343640,
      0x3D404B, 0x353841, 0x40444F, 0x4A4E5A, 0x15161A, 0x25272D, 0x484B57, 0x5E8CFF, 0x33353D};
  const std::uint32_t light[36] = {
      0xF4EEDF, 0xEAE3D0, 0xE8DFCA, 0xFFFFFF, 0xE3DAC5, 0x7A7060, 0x2A2622, 0x564C42, 0x62584D,
      0x00606F, 0x005160, 0x00434F, 0xFFFFFF, 0x00606F, 0xE8DFCA, 0x7A7060, 0xD5E9E6, 0x00606F,
      0x00606F, 0xF4EEDF, 0xA32C25, 0xA32C25, 0xFFFFFF, 0x765000, 0x216747, 0xFFFFFF, 0xF7F3E8,
      0xECE5D2, 0xDCE4DC, 0xCFD9D0, 0xC2CDC4, 0xE8DFCA, 0xF8F4E8, 0xB5AB97, 0xD23A5C, 0xE3DAC5};
  testing::UiDriver driver;
  const Palette d = Palette::for_mode(driver.context(), true);
  const Palette l = Palette::for_mode(driver.context(), false);
  EXPECT_TRUE(d.dark);
  EXPECT_FALSE(l.dark);
  for (int i = 0; i < C::count; ++i) {
    EXPECT_EQ(rgb(d, i), dark[i]) << "dark " << i;
    EXPECT_EQ(rgb(l, i), light[i]) << "light " << i;
  }
}

TEST(Palette, TextOnAFill) {
  Palette white_on = Palette::for_skin(Skin::carbon);
  white_on.colours[C::on_accent] = Colour::rgb(0xffffff);
  struct Case {
    const char* name;
    Palette palette;
    std::uint32_t fill;
    double ratio;  // of on_accent and the fill
    std::uint32_t text;
  };
  const Case cases[] = {
      {"carbon accent", Palette::for_skin(Skin::carbon), 0x5e8cff, 5.96, 0x101216},
      {"white on #767676", white_on, 0x767676, 4.54, 0xffffff},
      {"white on #808080 falls to near-black", white_on, 0x808080, 3.95, 0x141416},
      {"dark on_accent on a dark fill falls to near-white", Palette::for_skin(Skin::carbon),
       0x303030, 1.42, 0xf4f4f5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Colour fill = Colour::rgb(c.fill);
    EXPECT_NEAR(contrast_ratio(c.palette[C::on_accent], fill), c.ratio, 0.01);
    const Colour text = c.palette.text_on(fill);
    EXPECT_EQ(text.rgb24(), c.text);
    EXPECT_EQ(text.a, 255);
  }
  EXPECT_NEAR(contrast_ratio(Colour::rgb(0), Colour::rgb(0xffffff)), 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(contrast_ratio(Colour{0, 0, 0, 0}, Colour::rgb(0)), 1.0);  // alpha ignored
}

TEST(Palette, TheLastInstallWinsOverBothBuiltIns) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  install_palette(ctx, Palette::for_skin(Skin::sumi), false);
  install_palette(ctx, Palette::for_skin(Skin::riso), false);
  // The installed light palette answers a dark request, its flag unchanged.
  const Palette got = Palette::for_mode(ctx, true);
  EXPECT_EQ(got, Palette::for_skin(Skin::riso));
  EXPECT_FALSE(got.dark);
  EXPECT_EQ(Palette::for_mode(ctx, false), Palette::for_skin(Skin::riso));
  EXPECT_EQ(Palette::current(ctx), Palette::for_skin(Skin::riso));
}

TEST(Palette, AnotherTypeUnderThePaletteKeyCountsAsAbsent) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  ctx.store().insert(palette_key(), std::string("not a palette"));
  EXPECT_EQ(Palette::for_mode(ctx, true), Palette::for_skin(Skin::carbon));
  EXPECT_EQ(Palette::for_mode(ctx, false), Palette::for_skin(Skin::riso));
}

TEST(Palette, CurrentFollowsTheThemePreference) {
  struct Case {
    ThemePreference preference;
    std::optional<bool> system;
    bool dark;
  };
  const Case cases[] = {
      {ThemePreference::dark, false, true},     {ThemePreference::light, true, false},
      {ThemePreference::system, false, false},  {ThemePreference::system, true, true},
      {ThemePreference::system, std::nullopt, true},  // nothing reported: the fallback, dark
  };
  for (const auto& c : cases) {
    testing::UiDriver driver;
    Context& ctx = driver.context();
    set_system_theme(ctx, c.system);
    set_theme_preference(ctx, c.preference);
    EXPECT_EQ(theme_is_dark(ctx), c.dark);
    EXPECT_EQ(Palette::current(ctx), Palette::for_skin(c.dark ? Skin::carbon : Skin::riso));
    // ImGui's style is the theme's: its window fill is the palette's.
    ImGui::SetCurrentContext(driver.imgui());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]),
              Palette::current(ctx)[C::window].u32());
  }
}

}  // namespace
}  // namespace orvo::ui::kit
