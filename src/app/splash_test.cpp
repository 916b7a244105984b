#include "app/splash.h"

#include <gtest/gtest.h>

#include "app/splash_image.h"
#include "app_core/i18n/i18n.h"

namespace orvo::app {
namespace {

using i18n::Language;

class SplashTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(i18n::register_extra_table(startup_table_json()).has_value());
  }
};

TEST(SplashGeometry, SizesFollowTheScreen) {
  struct Case {
    int sw, sh;
    double s;
    SplashGeometry expected;
  };
  const Case cases[] = {
      {1920, 1080, 1.0, {520, 505, 700, 287}},
      {1280, 720, 1.0, {520, 505, 380, 107}},
      {1024, 600, 1.0, {520, 505, 252, 47}},
      {800, 480, 1.0, {352, 400, 224, 40}},
      {1920, 1080, 1.5, {780, 758, 570, 161}},
      {1920, 1080, 0.5, {520, 505, 700, 287}},  // below 96 DPI counts as 96
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splash_geometry(c.sw, c.sh, c.s), c.expected) << c.sw << "x" << c.sh << " s=" << c.s;
  }
}

TEST(SplashLayout, ButtonsAndPictureBand) {
  const auto loading = layout_splash_buttons(520, 505, StartupPhase::Loading);
  EXPECT_EQ(loading.cancel, (LogicalRect{336, 465, 488, 493}));
  EXPECT_FALSE(loading.diagnostics_visible);
  EXPECT_EQ(loading.cancel_key, "startup.cancel");
  const auto failed = layout_splash_buttons(520, 650, StartupPhase::Failed);
  EXPECT_TRUE(failed.diagnostics_visible);
  EXPECT_EQ(failed.cancel_key, "startup.quit");
  EXPECT_EQ(failed.diagnostics, (LogicalRect{32, 574, 272, 602}));

  EXPECT_DOUBLE_EQ(picture_band_height(520, 505, StartupPhase::Loading), 325);
  EXPECT_DOUBLE_EQ(picture_band_height(520, 650, StartupPhase::Fallback), 275);
  EXPECT_DOUBLE_EQ(picture_band_height(520, 300, StartupPhase::Failed), 0);
}

TEST_F(SplashTexts, StageKeysAndFallbacks) {
  const std::pair<const char*, const char*> cases[] = {
      {"loading.timeout", "Taking longer than expected…"},
      {"loading.stage.fontInit", "The tovel is preparing fonts…"},
      {"loading.stage.fontReady", "Fonts are ready."},
      {"loading.stage.webglReady", "GPU ready — claws out."},
      {"startup.cancel", "Cancel startup"},
      {"no.such.key", "Starting…"},
  };
  for (auto [key, text] : cases) EXPECT_EQ(splash_text(Language::English, key), text) << key;
  EXPECT_EQ(splash_text(Language::SimplifiedChinese, "startup.quit"), "退出");
}

TEST_F(SplashTexts, CauseTextsAndDiagnostics) {
  EXPECT_EQ(failure_cause_text(Language::English, StartupCause::Graphics),
            "Graphics could not start. Update your graphics driver, then try again. Support code: "
            "OVS-101.");
  EXPECT_NE(failure_cause_text(Language::Malay, StartupCause::Dx12Compiler).find("OVS-104"),
            std::string::npos);
  EXPECT_EQ(diagnostics_text(StartupCause::Graphics), "Orvo Photo 0.1.9 | OVS-101");
  EXPECT_EQ(diagnostics_text(StartupCause::Dx12Compiler), "Orvo Photo 0.1.9 | OVS-104");
  EXPECT_EQ(diagnostics_text(cause_from_byte(7)), "Orvo Photo 0.1.9 | OVS-000");
}

TEST_F(SplashTexts, TheBadgeFollowsTheSplashLanguageNotTheProcessLanguage) {
  // Only the running application sets the process's language: during start-up
  // it is still English, while the splash speaks the settings' language.
  ASSERT_TRUE(i18n::register_extra_table(
                  R"({"en": {"app.releaseAlpha": "Alpha"}, "zh": {"app.releaseAlpha": "内测"},
                       "zh-Hant": {"app.releaseAlpha": "Alpha"}, "ms": {"app.releaseAlpha": "Alpha"},
                       "ta": {"app.releaseAlpha": "Alpha"}})")
                  .has_value());
  ASSERT_EQ(i18n::current_language(), Language::English);
  EXPECT_EQ(splash_badge_text(Language::SimplifiedChinese), "v0.1.9 内测");
  EXPECT_EQ(splash_badge_text(Language::English), "v0.1.9 Alpha");
}

TEST(SplashPicture, StoredPictureDecodesAndOddSizesAreRefused) {
  auto picture = decode_splash_image(splash_image_bytes());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1040u);
  EXPECT_EQ(picture->height, 650u);
  EXPECT_FALSE(decode_splash_image(logo_image_bytes())) << "64 x 64 is not the splash size";
  EXPECT_FALSE(decode_splash_image("not an image"));
}

TEST(SplashPicture, BottomRowsFadeIntoTheBackground) {
  SplashPicture p{1040, 650, std::vector<std::uint8_t>(1040 * 650 * 4, 200)};
  const auto out = blend_splash_picture(p, 0x102030);
  auto px = [&](std::uint32_t row) { return &out[std::size_t{row} * 1040 * 4]; };
  EXPECT_EQ(px(458)[0], 200);
  EXPECT_EQ(px(459)[0], 199);  // f = 1/191: round(16/191 + 200 * 190/191)
  EXPECT_EQ(px(649)[0], 0x10);
  EXPECT_EQ(px(649)[1], 0x20);
  EXPECT_EQ(px(649)[2], 0x30);
  EXPECT_EQ(px(649)[3], 255);
}

TEST(SplashSkin, ChosenFromTheSettings) {
  Settings s;
  EXPECT_EQ(skin_from_settings(s), Skin::Carbon);
  s.skin = "riso";
  EXPECT_EQ(skin_from_settings(s), Skin::Riso);
  s.extra[std::string(kSkinModeKey)] = core::json::Value("Sumi");
  EXPECT_EQ(skin_from_settings(s), Skin::Sumi);
  s.extra[std::string(kSkinModeKey)] = core::json::Value("neon");
  EXPECT_EQ(skin_from_settings(s), Skin::Riso);
}

}  // namespace
}  // namespace orvo::app
