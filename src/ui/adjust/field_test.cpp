#include "ui/adjust/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "app_core/i18n/i18n.h"
#include "core/json/record.h"

namespace orvo::ui::adjust {
namespace {

namespace json = core::json;
namespace rc = engine::render_contract;
using K = FieldKind;
using HC = HslComponent;

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language(i18n::Language::English); }
};

TEST_F(FieldTest, EveryKind) {
  struct Row {
    Field field;
    float min, max;
    double step;
    float neutral;
    const char* label_key;
    const char* id_text;
    const char* display;
    const char* json;
  };
  const Row rows[] = {
      {K::Exposure, -3, 3, 0.1, 0, "adjust.exposure", "adjust.exposure", "Exposure", R"("Exposure")"},
      {K::Brightness, -1, 1, 0.01, 0, "adjust.brightness", "adjust.brightness", "Brightness", R"("Brightness")"},
      {K::Contrast, -1, 1, 0.01, 0, "adjust.contrast", "adjust.contrast", "Contrast", R"("Contrast")"},
      {K::Saturation, -1, 1, 0.01, 0, "adjust.saturation", "adjust.saturation", "Saturation", R"("Saturation")"},
      {K::Blur, 0, 1, 0.01, 0, "adjust.blur", "adjust.blur", "Blur", R"("Blur")"},
      {K::Temperature, -100, 100, 1, 0, "develop.temperature", "develop.temperature", "Temperature", R"("Temperature")"},
      {K::Tint, -100, 100, 1, 0, "develop.tint", "develop.tint", "Tint", R"("Tint")"},
      {K::InBlack, 0, 255, 1, 0, "levels.inBlack", "levels.inBlack", "Input Black", R"("InBlack")"},
      {K::Gamma, 0.1f, 3, 0.01, 1, "levels.inGamma", "levels.inGamma", "Input Gamma", R"("Gamma")"},
      {K::InWhite, 0, 255, 1, 255, "levels.inWhite", "levels.inWhite", "Input White", R"("InWhite")"},
      {K::OutBlack, 0, 255, 1, 0, "levels.outBlack", "levels.outBlack", "Output Black", R"("OutBlack")"},
      {K::OutWhite, 0, 255, 1, 255, "levels.outWhite", "levels.outWhite", "Output White", R"("OutWhite")"},
      {K::ShadowAmount, -100, 100, 1, 0, "sh.shadowAmount", "sh.shadowAmount", "Shadow Amount", R"("ShadowAmount")"},
      {K::ShadowWidth, 0, 100, 1, 50, "sh.shadowWidth", "sh.shadowWidth", "Shadow Width", R"("ShadowWidth")"},
      {K::HighlightAmount, -100, 100, 1, 0, "sh.highlightAmount", "sh.highlightAmount", "Highlight Amount", R"("HighlightAmount")"},
      {K::HighlightWidth, 0, 100, 1, 50, "sh.highlightWidth", "sh.highlightWidth", "Highlight Width", R"("HighlightWidth")"},
      {K::Distortion, -100, 100, 1, 0, "develop.distortion", "develop.distortion", "Lens Distortion", R"("Distortion")"},
      {K::ChromaticAberration, 0, 100, 1, 0, "develop.chromaticAberration", "develop.chromaticAberration", "Chromatic Aberration", R"("ChromaticAberration")"},
      {K::Sharpen, 0, 100, 1, 0, "develop.sharpen", "develop.sharpen", "Sharpen", R"("Sharpen")"},
      {K::NoiseReduction, 0, 100, 1, 0, "develop.noiseReduction", "develop.noiseReduction", "Noise reduction", R"("NoiseReduction")"},
      {K::Vignette, -100, 100, 1, 0, "develop.vignette", "develop.vignette", "Vignette", R"("Vignette")"},
      {K::Grain, 0, 100, 1, 0, "develop.grain", "develop.grain", "Grain", R"("Grain")"},
      {Field::hsl(4, HC::Saturation), -100, 100, 1, 0, "hsl.saturation", "hsl.aqua.saturation", "Aqua \u00b7 Saturation", R"({"Hsl":[4,"Saturation"]})"},
      {Field::hsl(0, HC::Hue), -100, 100, 1, 0, "hsl.hue", "hsl.red.hue", "Red \u00b7 Hue", R"({"Hsl":[0,"Hue"]})"},
      {Field::hsl(9, HC::Hue), -100, 100, 1, 0, "hsl.hue", "hsl.invalid.hue", "HSL / Color Mixer \u00b7 Hue", R"({"Hsl":[9,"Hue"]})"},
      {Field::hsl(7, HC::Luminance), -100, 100, 1, 0, "hsl.luminance", "hsl.magenta.luminance", "Magenta \u00b7 Luminance", R"({"Hsl":[7,"Luminance"]})"},
      {K::LutStrength, 0, 1, 0.01, 1, "lut.strength", "lut.strength", "Strength", R"("LutStrength")"},
      {K::Dehaze, -100, 100, 1, 0, "hazeDetail.dehaze", "hazeDetail.dehaze", "Dehaze", R"("Dehaze")"},
      {K::Clarity, -100, 100, 1, 0, "hazeDetail.clarity", "hazeDetail.clarity", "Clarity", R"("Clarity")"},
      {K::Texture, -100, 100, 1, 0, "hazeDetail.texture", "hazeDetail.texture", "Texture", R"("Texture")"},
      {K::LightingAmbient, -3, 1, 0.1, 0, "lighting.ambient", "lighting.ambient", "Ambient (EV)", R"("LightingAmbient")"},
      {K::LightingRelief, 0, 1, 0.01, 0.5f, "lighting.relief", "lighting.relief", "Surface relief (%)", R"("LightingRelief")"},
      {K::LightingSmoothness, 0, 1, 0.01, 0.5f, "lighting.smoothness", "lighting.smoothness", "Relief smoothness (%)", R"("LightingSmoothness")"},
      {K::LightingProtect, 0, 1, 0.01, 1, "lighting.protect", "lighting.protect", "Protect highlights (%)", R"("LightingProtect")"},
      {Field::bw_mix(3), -100, 100, 1, 0, "monoMix.green", "monoMix.green", "Green", R"({"BwMix":3})"},
      {Field::bw_mix(8), -100, 100, 1, 0, "monoMix.bwTitle", "monoMix.bwTitle", "Black & White", R"({"BwMix":8})"},
      {Field::mixer(0, 3), -1, 1, 0.01, 0, "monoMix.constant", "monoMix.matrix.0.3", "Output Red \u00b7 Constant", R"({"MixerCoefficient":[0,3]})"},
      {Field::mixer(2, 3), -1, 1, 0.01, 0, "monoMix.constant", "monoMix.matrix.2.3", "Output Blue \u00b7 Constant", R"({"MixerCoefficient":[2,3]})"},
      {Field::mixer(1, 1), -2, 2, 0.01, 1, "monoMix.inputG", "monoMix.matrix.1.1", "Output Green \u00b7 Green contribution", R"({"MixerCoefficient":[1,1]})"},
      {Field::mixer(1, 2), -2, 2, 0.01, 0, "monoMix.inputB", "monoMix.matrix.1.2", "Output Green \u00b7 Blue contribution", R"({"MixerCoefficient":[1,2]})"},
      {Field::mixer(3, 4), -2, 2, 0.01, 0, "monoMix.mixerTitle", "monoMix.matrix.3.4", "Channel Mixer \u00b7 Channel Mixer", R"({"MixerCoefficient":[3,4]})"},
      {K::LensBlurAmount, 0, 1, 0.01, 0, "lensBlur.amount", "lensBlur.amount", "Amount (%)", R"("LensBlurAmount")"},
      {K::LensBlurHighlights, 0, 1, 0.01, 0, "lensBlur.highlightBoost", "lensBlur.highlightBoost", "Highlight boost (%)", R"("LensBlurHighlights")"},
      {K::LensBlurGrain, 0, 1, 0.01, 0, "lensBlur.grainMatch", "lensBlur.grainMatch", "Matching grain (%)", R"("LensBlurGrain")"},
  };
  std::set<K> kinds;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    kinds.insert(r.field.kind);
    EXPECT_EQ(r.field.range(), std::make_pair(r.min, r.max));
    EXPECT_EQ(r.field.step(), r.step);
    EXPECT_EQ(r.field.neutral_value(), r.neutral);
    EXPECT_EQ(r.field.label_key(), r.label_key);
    EXPECT_EQ(r.field.id_text(), r.id_text);
    EXPECT_EQ(r.field.display_label(), r.display);
    EXPECT_EQ(json::write_text(r.field), r.json);
    const auto back = json::read_text<Field>(r.json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, r.field);
    EXPECT_EQ(percent_probe_field(r.field), r.field.kind == K::LutStrength);
  }
  EXPECT_EQ(kinds.size(), kFieldKindCount);  // the table covers every kind
}

TEST_F(FieldTest, JsonFormsItRefuses) {
  const char* texts[] = {R"("Nope")",          R"("Hsl")",                 R"({"BwMix":-1})",
                         R"({"Hsl":[0,"Tone"]})", R"({"Hsl":[0]})",        R"({"Exposure":1})",
                         R"({"BwMix":1,"Hsl":[0,"Hue"]})", R"(3)",         R"({"MixerCoefficient":[1]})"};
  for (const char* t : texts) EXPECT_FALSE(json::read_text<Field>(t)) << t;
  // A unit kind also reads from its object form with null.
  EXPECT_EQ(json::read_text<Field>(R"({"Exposure":null})"), Field(K::Exposure));
  const Value v{Field::hsl(2, HC::Hue), 5, ValueMode::Relative};
  const std::string text = json::write_text(v);
  EXPECT_EQ(text, R"({"field":{"Hsl":[2,"Hue"]},"value":5.0,"mode":"Relative"})");
  const auto back = json::read_text<Value>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->field, v.field);
  EXPECT_EQ(back->mode, ValueMode::Relative);
}

TEST_F(FieldTest, ValueTexts) {
  const struct {
    Field field;
    float x;
    const char* text;
  } cases[] = {
      {K::Temperature, 0, "+0"},          {K::Temperature, -0.4f, "+0"},
      {K::Vignette, -12.4f, "-12"},       {K::Vignette, -12.5f, "-13"},  // halves away from zero
      {K::ShadowAmount, 12, "+12"},       {K::InBlack, 127.5f, "128"},
      {K::InBlack, std::numeric_limits<float>::quiet_NaN(), "0"},
      {K::LutStrength, 0.5f, "50%"},      {K::LutStrength, 0.755f, "76%"},
      {K::Exposure, -1.26f, "-1.3 EV"},   {K::Exposure, 0, "0.0 EV"},
      {K::Contrast, 0.35f, "0.35"},       {K::Gamma, 1.005f, "1.00"},  // 1.005f lies below 1.005
      {K::LightingAmbient, -0.26f, "-0.3"}, {Field::hsl(1, HC::Hue), 7, "+7"},
      {Field::mixer(0, 0), 1, "1.00"},     {K::Grain, 1e12f, "2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field.value_text(c.x), c.text) << c.text;
}

TEST_F(FieldTest, WriteRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto levels = [](float in_black, float in_white) {
    RenderContractParams p;
    p.levels.in_black = in_black;
    p.levels.in_white = in_white;
    return p;
  };
  const struct {
    const char* name;
    RenderContractParams params;
    Field field;
    float x, stored;
  } cases[] = {
      {"black stays below white", levels(0, 150), K::InBlack, 200, 149},
      {"white stays above black", levels(40, 255), K::InWhite, 10, 41},
      {"black against a zero white", levels(0, 0), K::InBlack, 50, 0},
      {"white against a black of 255", levels(255, 255), K::InWhite, 0, 255},
      {"exposure clamps", {}, K::Exposure, 5, 3},
      {"gamma clamps", {}, K::Gamma, 0, 0.1f},
      {"constant coefficient", {}, Field::mixer(0, 3), 1.7f, 1},
      {"colour coefficient", {}, Field::mixer(0, 1), -5, -2},
      {"bw weight", {}, Field::bw_mix(7), 120, 100},
      {"hsl", {}, Field::hsl(5, HC::Luminance), -30, -30},
      {"lens blur", {}, K::LensBlurHighlights, 0.4f, 0.4f},
      {"infinity unclamped", {}, K::Temperature, inf, inf},
      {"NaN unclamped", {}, K::InBlack, nan, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContractParams p = c.params;
    c.field.write(p, c.x);
    const float got = c.field.read(p);
    if (std::isnan(c.stored)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.stored);
    }
  }
}

TEST_F(FieldTest, WritingCreatesAbsentBlocksWithTheirDefaults) {
  RenderContractParams p;
  Field(K::LightingRelief).write(p, 0.8f);
  ASSERT_TRUE(p.lighting);
  rc::LightingParams want;
  want.relief = 0.8f;
  EXPECT_EQ(*p.lighting, want);
  EXPECT_EQ(want.schema_version, 1u);
  EXPECT_TRUE(want.enabled);
  EXPECT_EQ(want.ambient_ev, 0);
  EXPECT_EQ(want.smoothness, 0.5f);
  EXPECT_EQ(want.protect_highlights, 1);
  EXPECT_TRUE(want.lights.empty());

  Field::mixer(5, 0).write(p, 1);  // out of range: the block, nothing stored
  ASSERT_TRUE(p.mono_mix);
  EXPECT_EQ(*p.mono_mix, rc::MonoMixParams{});
  EXPECT_FALSE(p.mono_mix->bw_enabled);
  EXPECT_FALSE(p.mono_mix->mixer_enabled);
  Field::bw_mix(2).write(p, 40);
  EXPECT_EQ(p.mono_mix->bw_mix[2], 40);
  EXPECT_FALSE(p.mono_mix->bw_enabled);  // the panel switches it on

  Field(K::LensBlurGrain).write(p, 0.3f);
  ASSERT_TRUE(p.lens_blur);
  rc::LensBlurParams blur;
  blur.grain_match = 0.3f;
  EXPECT_EQ(*p.lens_blur, blur);
  const auto& band = std::get<rc::FocusBand>(blur.focus);
  EXPECT_EQ(band.sharp_width, 0.2f);
  EXPECT_EQ(band.transition, 0.15f);
  EXPECT_TRUE(std::holds_alternative<rc::ApertureRound>(blur.aperture));

  // Reading without the blocks gives their defaults, or 0 for lens blur.
  const RenderContractParams empty;
  EXPECT_EQ(Field(K::LightingProtect).read(empty), 1);
  EXPECT_EQ(Field::mixer(2, 2).read(empty), 1);
  EXPECT_EQ(Field(K::LensBlurAmount).read(empty), 0);
  EXPECT_EQ(Field::bw_mix(11).read(p), 0);
  EXPECT_EQ(Field::hsl(8, HC::Hue).read(p), 0);
}

TEST_F(FieldTest, OnlyTheFirstHslWriteSetsTheMixerVersion) {
  RenderContractParams p;
  Field(K::Exposure).write(p, 1);
  EXPECT_EQ(p.colour_mixer_v2, 0);
  Field::hsl(1, HC::Hue).write(p, 10);
  EXPECT_EQ(p.colour_mixer_v2, 1);
  p.colour_mixer_v2 = 0;
  Field::hsl(2, HC::Hue).write(p, 10);  // the table is no longer all zero
  EXPECT_EQ(p.colour_mixer_v2, 0);
  EXPECT_EQ(p.hsl[1].hue_shift, 10);
  EXPECT_EQ(p.hsl[2].hue_shift, 10);
}

TEST_F(FieldTest, Resolve) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    Value change;
    float current, want;
  } cases[] = {
      {{K::Gamma, 0, ValueMode::Reset}, 2, 1},
      {{K::InWhite, 0, ValueMode::Reset}, 10, 255},
      {{K::ShadowWidth, 0, ValueMode::Reset}, 10, 50},
      {{K::LutStrength, 0, ValueMode::Reset}, 0.2f, 1},
      {{K::LightingProtect, 0, ValueMode::Reset}, 0.2f, 1},
      {{Field::mixer(1, 1), 0, ValueMode::Reset}, 0, 1},
      {{Field::mixer(1, 2), 0, ValueMode::Reset}, 1, 0},
      {{K::Exposure, 0.5f, ValueMode::Relative}, 2.8f, 3},
      {{K::Exposure, -0.5f, ValueMode::Relative}, 2.8f, 2.3f},
      {{K::Temperature, 30, ValueMode::KelvinRelative}, 80, 100},
      {{K::Temperature, -300, ValueMode::KelvinAbsolute}, 0, -100},
      {{K::Grain, 40, ValueMode::Absolute}, 0, 40},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(c.change.resolve(c.current), c.want) << c.change.field.id_text();
  }
  EXPECT_TRUE(std::isnan(Value{K::Grain, nan, ValueMode::Absolute}.resolve(0)));
  EXPECT_TRUE(std::isnan(Value{K::Grain, 1, ValueMode::Relative}.resolve(nan)));
}

TEST_F(FieldTest, SkinBrushQueries) {
  using S = SkinBrushSetting;
  using M = SkinBrushMode;
  const struct {
    const char* text;
    std::optional<SkinBrushQuery> want;
  } cases[] = {
      {"Skin brush size 40px", SkinBrushQuery{S::Size, M::Absolute, 40}},
      {"skin brush size +5", SkinBrushQuery{S::Size, M::Relative, 5}},
      {"skin brush size -3", SkinBrushQuery{S::Size, M::Absolute, -3}},
      {"skin brush softness 50%", SkinBrushQuery{S::Softness, M::Absolute, 0.5f}},
      {"  SKIN BRUSH SOFTNESS +10 %%  ", SkinBrushQuery{S::Softness, M::Relative, 0.1f}},
      {"skin brush softness reset", SkinBrushQuery{S::Softness, M::Reset, 0}},
      {"skin brush size RESET", SkinBrushQuery{S::Size, M::Reset, 0}},
      {"skin brush size 40%", std::nullopt},
      {"skin brush softness 3px", std::nullopt},
      {"skin brush size", std::nullopt},
      {"skin brush size ten", std::nullopt},
      {"skin brush size ++5", std::nullopt},
      {"skin brush size 1e60", std::nullopt},  // beyond a 32-bit float
      {"brush size 40", std::nullopt},
      {"皮肤画笔大小 40px", SkinBrushQuery{S::Size, M::Absolute, 40}},
      {"皮膚筆刷柔和度 重設", SkinBrushQuery{S::Softness, M::Reset, 0}},
      {"Saiz Berus Kulit tetap semula", SkinBrushQuery{S::Size, M::Reset, 0}},
      {"kelembutan berus kulit 20%", SkinBrushQuery{S::Softness, M::Absolute, 0.2f}},
      {"தோல் தூரிகை அளவு 12", SkinBrushQuery{S::Size, M::Absolute, 12}},
      {"skin brush size \u00a012\u3000", SkinBrushQuery{S::Size, M::Absolute, 12}},  // Unicode spaces
  };
  for (const auto& c : cases) EXPECT_EQ(parse_skin_brush_query(c.text), c.want) << c.text;
}

TEST_F(FieldTest, TextsHoldTheSameKeysInEveryLanguage) {
  register_adjust_texts();
  const char* keys[] = {"retouch.skinArea.size", "retouch.skinArea.softness", "tovel.values.reset",
                        "develop.distortionGeometryUnsupported", "hsl.title", "monoMix.mixerTitle"};
  for (const char* key : keys) {
    for (std::size_t i = 0; i < i18n::Language::count; ++i) {
      const auto lang = i18n::Language::from_index(i);
      const std::string text = i18n::translate_in(lang, key);
      EXPECT_NE(text, key) << lang.tag();
      if (lang.value() != i18n::Language::English && std::string_view(key) != "hsl.title") {
        EXPECT_NE(text, i18n::translate_in(i18n::Language::English, key)) << key << " " << lang.tag();
      }
    }
  }
  EXPECT_EQ(i18n::translate_in(i18n::Language::English, "develop.distortionGeometryUnsupported"),
            "Lens distortion cannot be combined with crop, rotate or flip. Reset the geometry or set "
            "distortion to 0 to render and export.");
}

}  // namespace
}  // namespace orvo::ui::adjust
