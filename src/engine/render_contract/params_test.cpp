#include "engine/render_contract/params.h"
#include "engine/render_contract/record_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvo::engine::render_contract {
namespace {

using namespace testing_rows;

// --- Seeded random blocks ------------------------------------------------------------

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}
  double unit() { return std::uniform_real_distribution<double>(0, 1)(rng); }
  bool coin() { return (rng() & 1) != 0; }
  // A value in [lo, hi], often a bound, zero or a value of awkward digits.
  float in(float lo, float hi) {
    switch (rng() % 6) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return lo <= 0 && hi >= 0 ? 0.0f : lo;
      default:
        return static_cast<float>(lo + (hi - lo) * unit());
    }
  }
  // Any float, including the awkward ones a plain develop value may hold.
  float any() {
    switch (rng() % 8) {
      case 0:
        return 0.1f;
      case 1:
        return -0.0f;
      case 2:
        return std::numeric_limits<float>::max();
      case 3:
        return std::numeric_limits<float>::denorm_min();
      default:
        return static_cast<float>((unit() - 0.5) *
                                  std::pow(10.0, static_cast<int>(rng() % 12) - 4));
    }
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(rng()); }

  DevelopParams develop() {
    DevelopParams d{any(), any(), any(), any(), any(), any(), 0, 0, 0};
    if (coin()) d.dehaze = in(-100, 100);
    if (coin()) d.clarity = in(-100, 100);
    if (coin()) d.texture = in(-100, 100);
    return d;
  }
  HslChannels hsl() {
    HslChannels h;
    for (auto& c : h) c = {any(), any(), any()};
    return h;
  }
  GradingWheel wheel() { return {std::nextafter(in(0, 360), 0.0f), in(0, 1)}; }
  ColourGradingParams grading() {
    return {1, wheel(), wheel(), wheel(), in(0, 100), in(-100, 100)};
  }
  LightColour colour() {
    switch (rng() % 3) {
      case 0:
        return LightWhite{};
      case 1:
        return LightTemperature{in(1667, 25000), in(-100, 100)};
      default:
        return LightRgb{{in(0, 1), in(0, 1), in(0, 1)}};
    }
  }
  // The float nearest 0.01 lies below 0.01: the value writer widens it and
  // the value reader refuses it, so the lower bound of reach and height is
  // tested by the rows, not by the random round trips.
  static constexpr float low_reach = 0.010000001f;
  LightingParams lighting() {
    LightingParams l{1, coin(), in(-3, 1), in(0, 1), in(0, 1), in(0, 1), {}};
    const std::size_t n = rng() % 9;
    for (std::size_t i = 0; i < n; ++i) {
      l.lights.push_back({static_cast<std::uint32_t>(i + 1) * 7,
                          coin(),
                          coin() ? LightKind::spot : LightKind::point,
                          {in(-0.25f, 1.25f), in(-0.25f, 1.25f)},
                          {in(-0.25f, 1.25f), in(-0.25f, 1.25f)},
                          in(low_reach, 2),
                          in(0.05f, 1),
                          in(0, 4),
                          in(low_reach, 2),
                          in(5, 80),
                          in(0, 1),
                          colour()});
    }
    return l;
  }
  MonoMixParams mono() {
    MonoMixParams m;
    m.bw_enabled = coin();
    for (auto& v : m.bw_mix) v = in(-100, 100);
    m.mixer_enabled = coin();
    for (auto& row : m.matrix) row = {in(-2, 2), in(-2, 2), in(-2, 2), in(-1, 1)};
    m.monochrome = coin();
    m.keep_brightness = coin();
    return m;
  }
  LensBlurParams lens_blur() {
    LensBlurParams b;
    b.enabled = coin();
    b.amount = std::abs(in(0, 1));
    if (coin()) {
      b.focus = FocusLocalMask{rng()};
    } else {
      b.focus = FocusBand{{in(-0.25f, 1.25f) + 0.0f, in(-0.25f, 1.25f) + 0.0f},
                          std::nextafter(in(-90, 90), 0.0f) + 0.0f,
                          in(0, 1),
                          in(0, 1)};
    }
    if (coin()) b.aperture = ApertureBladed{3 + u32() % 6, std::nextafter(in(0, 360), 0.0f)};
    b.highlight_boost = in(0, 1);
    b.grain_match = in(0, 1);
    return b;
  }
  CurvePoints curves() {
    CurvePoints c;
    for (auto* list : {&c.master, &c.red, &c.green, &c.blue}) {
      const std::size_t n = rng() % 5;
      for (std::size_t i = 0; i < n; ++i) list->push_back({unit() * 255, unit() * 255});
    }
    return c;
  }
};

TEST(DevelopBlocks, SeededRandomBlocksRoundTripEveryRoute) {
  Gen g(20261217);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    DevelopParams d = g.develop();
    // A plain float may hold anything finite; -0 of a haze value is stored as +0.
    round_trip(d);
    round_trip(g.hsl());
    round_trip(ShadowHighlightParams{g.any(), g.any(), g.any(), g.any()});
    round_trip(LevelsParams{g.any(), g.any(), g.any(), g.any(), g.any()});
    round_trip(BasicFilterParams{g.any(), g.any(), g.any(), g.any(), g.coin(), g.coin(), g.coin()});
    round_trip(RawWhiteBalance{g.any(), g.any(), g.any(), g.any()});
    round_trip(g.curves());
    round_trip(g.grading());
    round_trip(g.lighting());
    round_trip(g.mono());
    round_trip(g.lens_blur());
  }
}

// --- Written forms ---------------------------------------------------------------------

TEST(DevelopBlocks, WrittenFormsKeepDeclarationOrderInTextAndSortedKeysInValues) {
  DevelopParams d{0.5f, 0, 0, 0, 0, 0, -0.0f, 0.2f, 0};
  EXPECT_EQ(
      json::write_text(d),
      R"({"sharpen":0.5,"noise_reduction":0.0,"vignette":0.0,"grain":0.0,"chromatic_aberration":0.0,)"
      R"("distortion":0.0,"clarity":0.2})");
  EXPECT_EQ(
      json::write_text_sorted(d),
      R"({"chromatic_aberration":0.0,"clarity":0.20000000298023224,"distortion":0.0,"grain":0.0,)"
      R"("noise_reduction":0.0,"sharpen":0.5,"vignette":0.0})");

  EXPECT_EQ(
      json::write_text(BasicFilterParams{}),
      R"({"brightness":0.0,"contrast":0.0,"saturation":0.0,"blur":0.0,"grayscale":false,"sepia":false,)"
      R"("invert":false})");

  LightingParams none;
  EXPECT_EQ(json::write_text(none),
            R"({"schema_version":1,"enabled":true,"ambient_ev":0.0,"relief":0.5,"smoothness":0.5,)"
            R"("protect_highlights":1.0,"lights":[]})");
  EXPECT_EQ(json::write_text(none, {.pretty = true}),
            "{\n  \"schema_version\": 1,\n  \"enabled\": true,\n  \"ambient_ev\": 0.0,\n  "
            "\"relief\": 0.5,\n"
            "  \"smoothness\": 0.5,\n  \"protect_highlights\": 1.0,\n  \"lights\": []\n}");

  EXPECT_EQ(json::write_text(LightColour{LightTemperature{5000, 0}}),
            R"({"mode":"temperature","kelvin":5000.0,"tint":0.0})");
  EXPECT_EQ(json::write_text(LightColour{LightRgb{{1, 0.5f, 0.25f}}}),
            R"({"mode":"rgb","rgb":[1.0,0.5,0.25]})");
  EXPECT_EQ(json::write_text(LightColour{LightWhite{}}), R"({"mode":"white"})");

  EXPECT_EQ(
      json::write_text(MonoMixParams{}),
      R"({"schema_version":1,"bw_enabled":false,"bw_mix":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
      R"("mixer_enabled":false,"matrix":[[1.0,0.0,0.0,0.0],[0.0,1.0,0.0,0.0],[0.0,0.0,1.0,0.0]],)"
      R"("monochrome":false,"keep_brightness":false})");

  LensBlurParams blur;
  blur.focus = FocusLocalMask{7};
  blur.aperture = ApertureBladed{5, 18};
  EXPECT_EQ(
      json::write_text(blur),
      R"({"schema_version":1,"enabled":true,"amount":0.0,"focus":{"kind":"local_mask","mask_id":7},)"
      R"("aperture":{"kind":"bladed","blades":5,"rotation_degrees":18.0},"highlight_boost":0.0,"grain_match":0.0})");
  EXPECT_EQ(json::write_text(Aperture{ApertureRound{}}), R"({"kind":"round"})");

  CurvePoints curves;
  curves.master = {{0, 0}, {255, 255}};
  EXPECT_EQ(
      json::write_text(curves),
      R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1","master":[{"x":0.0,"y":0.0},)"
      R"({"x":255.0,"y":255.0}],"red":[],"green":[],"blue":[]})");

  HslChannels hsl{};
  const std::string hsl_text = json::write_text(hsl);
  EXPECT_EQ(hsl_text.find(R"({"hue_shift":0.0,"saturation_shift":0.0,"luminance_shift":0.0})"), 1u);
  EXPECT_EQ(json::read_text<HslChannels>(hsl_text).value(), hsl);
}

TEST(DevelopBlocks, ValueWriterWidensFloatsAndSortsKeys) {
  const json::Value v = json::write_value(RawWhiteBalance{5000, 0.1f, 6500, -3});
  EXPECT_EQ(
      json::write(v),
      R"({"as_shot_kelvin":5000.0,"as_shot_tint":0.10000000149011612,"kelvin":6500.0,"tint":-3.0})");
  EXPECT_EQ(json::write_text(RawWhiteBalance{5000, 0.1f, 6500, -3}),
            R"({"as_shot_kelvin":5000.0,"as_shot_tint":0.1,"kelvin":6500.0,"tint":-3.0})");
}

// A NaN held in memory is written as null, and the next read refuses the
// whole block: savers must validate or read back before a save counts.
TEST(DevelopBlocks, NanInMemoryIsWrittenAsNullAndRefusedOnReadBack) {
  DevelopParams d;
  d.dehaze = std::numeric_limits<float>::quiet_NaN();
  const std::string text = json::write_text(d);
  EXPECT_NE(text.find(R"("dehaze":null)"), std::string::npos) << text;
  auto back = json::read_text<DevelopParams>(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");

  BasicFilterParams b;
  b.brightness = std::numeric_limits<float>::infinity();
  auto again = json::read_value<BasicFilterParams>(json::write_value(b));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "invalid type: null, expected f64");
  EXPECT_EQ(json::count_size(b).value(), json::write_text(b).size());
}

// --- Reading rules -----------------------------------------------------------------------

constexpr const char* six =
    R"("sharpen":1,"noise_reduction":2,"vignette":3,"grain":4,"chromatic_aberration":5,"distortion":6)";

std::string develop_with(const std::string& extra) { return std::string("{") + six + extra + "}"; }

TEST(DevelopBlocks, DevelopParamsRows) {
  const std::string all_keys =
      "unknown field `haze`, expected one of `sharpen`, `noise_reduction`, `vignette`, `grain`, "
      "`chromatic_aberration`, `distortion`, `dehaze`, `clarity`, `texture`";
  check_rows<DevelopParams>({
      {develop_with(""), "", ""},
      {develop_with(R"(,"dehaze":100,"clarity":-100,"texture":-0.0)"), "", ""},
      {develop_with(R"(,"dehaze":100.5)"), "hazeDetail.invalidValue at line 1 column 111",
       "hazeDetail.invalidValue"},
      {develop_with(R"(,"clarity":1e-50)"), "hazeDetail.invalidValue at line 1 column 112",
       "hazeDetail.invalidValue"},
      {develop_with(R"(,"texture":-101)"), "hazeDetail.invalidValue at line 1 column 111",
       "hazeDetail.invalidValue"},
      {develop_with(R"(,"dehaze":null)"), "invalid type: null, expected f64 at line 1 column 109",
       "invalid type: null, expected f64"},
      {develop_with(R"(,"dehaze":"5")"),
       "invalid type: string \"5\", expected f64 at line 1 column 108",
       "invalid type: string \"5\", expected f64"},
      {develop_with(R"(,"haze":1)"), all_keys + " at line 1 column 102", all_keys},
      {R"({"sharpen":1,"noise_reduction":2,"vignette":3,"chromatic_aberration":5})",
       "missing field `grain` at line 1 column 71", "missing field `grain`"},
      {develop_with(R"(,"sharpen":1)"), "duplicate field `sharpen` at line 1 column 105", ""},
      // Two bad keys: the text reader meets `zeta` first, the value reader `alpha`.
      {develop_with(R"(,"zeta":1,"alpha":2)"),
       "unknown field `zeta`, expected one of `sharpen`, `noise_reduction`, `vignette`, `grain`, "
       "`chromatic_aberration`, `distortion`, `dehaze`, `clarity`, `texture` at line 1 column 102",
       "unknown field `alpha`, expected one of `sharpen`, `noise_reduction`, `vignette`, `grain`, "
       "`chromatic_aberration`, `distortion`, `dehaze`, `clarity`, `texture`"},
      {"[1,2,3,4,5,6]", "", ""},
      {"[1,2,3,4,5,6,7,8,9]", "", ""},
      {"[1,2,3,4,5]",
       "invalid length 5, expected struct DevelopParams with 9 elements at line 1 column 11",
       "invalid length 5, expected struct DevelopParams with 9 elements"},
      {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20",
       "invalid length 10, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct DevelopParams at line 1 column 4",
       "invalid type: null, expected struct DevelopParams"},
      {develop_with(R"(,"sharpen2":1)"),
       "unknown field `sharpen2`, expected one of `sharpen`, `noise_reduction`, `vignette`, "
       "`grain`, "
       "`chromatic_aberration`, `distortion`, `dehaze`, `clarity`, `texture` at line 1 column 106",
       "unknown field `sharpen2`, expected one of `sharpen`, `noise_reduction`, `vignette`, "
       "`grain`, "
       "`chromatic_aberration`, `distortion`, `dehaze`, `clarity`, `texture`"},
  });
}

TEST(DevelopBlocks, DevelopReadingKeepsValuesAndTheirZeros) {
  auto d = json::read_text<DevelopParams>(develop_with(R"(,"texture":-0.0,"clarity":100)"));
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(std::signbit(d->texture));
  EXPECT_EQ(d->clarity, 100.0f);
  EXPECT_EQ(json::write_text(*d).find("texture"), std::string::npos);
  auto big = json::read_text<DevelopParams>(
      R"({"sharpen":1e39,"noise_reduction":0,"vignette":0,"grain":0,)"
      R"("chromatic_aberration":0,"distortion":0})");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->sharpen, std::numeric_limits<float>::infinity());
  auto positional = json::read_text<DevelopParams>("[0.5,0,0,0,0,0,0,7]");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(*positional, (DevelopParams{0.5f, 0, 0, 0, 0, 0, 0, 7, 0}));
}

TEST(DevelopBlocks, TolerantToneBlocksRows) {
  check_rows<LevelsParams>({
      {"[0,1,255,0,255]", "", ""},
      {R"({"in_black":0,"in_gamma":1,"in_white":255,"out_black":0,"out_white":255,"amount":{"x":[1]}})",
       "", ""},
      {"[0,1,255]",
       "invalid length 3, expected struct LevelsParams with 5 elements at line 1 column 9",
       "invalid length 3, expected struct LevelsParams with 5 elements"},
      {R"({"in_black":0,"in_black":0})", "duplicate field `in_black` at line 1 column 24",
       "missing field `in_gamma`"},
      {"\"x\"", "invalid type: string \"x\", expected struct LevelsParams at line 1 column 3",
       "invalid type: string \"x\", expected struct LevelsParams"},
  });
  EXPECT_EQ(json::read_text<LevelsParams>("[0,1,255,0,255]").value(), LevelsParams{});
  check_rows<ShadowHighlightParams>({
      {R"({"shadow_amount":1,"shadow_width":50,"highlight_amount":2,"highlight_width":50,"amount":3})",
       "", ""},
      {"[1,2,3]",
       "invalid length 3, expected struct ShadowHighlightParams with 4 elements at line 1 column 7",
       "invalid length 3, expected struct ShadowHighlightParams with 4 elements"},
  });
  check_rows<BasicFilterParams>({
      {R"({"brightness":1,"contrast":2,"saturation":3,"blur":4,"grayscale":true,"sepia":false,"invert":false,"x":1})",
       "", ""},
      {R"({"brightness":1,"contrast":2,"saturation":3,"blur":4,"grayscale":1,"sepia":false,"invert":false})",
       "invalid type: integer `1`, expected a boolean at line 1 column 66",
       "invalid type: integer `1`, expected a boolean"},
      {"[1,2,3,4,true,false]",
       "invalid length 6, expected struct BasicFilterParams with 7 elements at line 1 column 20",
       "invalid length 6, expected struct BasicFilterParams with 7 elements"},
  });
  const std::string channel =
      R"({"hue_shift":1,"saturation_shift":2,"luminance_shift":3,"extra":null})";
  std::string seven = "[", nine;
  for (int i = 0; i < 7; ++i) seven += (i ? "," : "") + channel;
  nine = seven + ",[1,2,3],[1,2,3]]";
  seven += "]";
  check_rows<HslChannels>({
      {seven,
       "invalid length 7, expected an array of length 8 at line 1 column " +
           std::to_string(seven.size()),
       "invalid length 7, expected an array of length 8"},
      {nine, "trailing characters at line 1 column " + std::to_string(nine.size() - 7),
       "invalid length 9, expected fewer elements in array"},
      {"{}", "invalid type: map, expected an array of length 8 at line 1 column 0",
       "invalid type: map, expected an array of length 8"},
  });
}

TEST(DevelopBlocks, RawWhiteBalanceAndCurveRows) {
  check_rows<RawWhiteBalance>({
      {R"({"as_shot_kelvin":5000,"as_shot_tint":0,"kelvin":100000,"tint":0})", "", ""},
      {R"({"as_shot_kelvin":5000,"as_shot_tint":0,"Kelvin":5000,"tint":0})",
       "unknown field `Kelvin`, expected one of `as_shot_kelvin`, `as_shot_tint`, `kelvin`, `tint` "
       "at line 1 column 48",
       "unknown field `Kelvin`, expected one of `as_shot_kelvin`, `as_shot_tint`, `kelvin`, "
       "`tint`"},
  });
  check_rows<CurvePoints>({
      {R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1","master":[[0,0],{"x":255,"y":255}],)"
       R"("red":[],"green":[],"blue":[]})",
       "", ""},
      {R"({"schema_version":1,"interpolation":"linear","master":[],"red":[],"green":[],"blue":[]})",
       "unknown variant `linear`, expected `legacy_monotone_hermite_u8_v1` at line 1 column 44",
       "unknown variant `linear`, expected `legacy_monotone_hermite_u8_v1`"},
      {R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1","master":[],"red":[],"green":[]})",
       "missing field `blue` at line 1 column 100", "missing field `blue`"},
  });
}

TEST(DevelopBlocks, GradingRows) {
  const std::string bad = "colourGrading.invalidValue";
  check_rows<GradingWheel>({
      {R"({"hue_degrees":0,"chroma":0})", "", ""},
      {"[120,0.5]", "", ""},
      {R"({"hue_degrees":360,"chroma":0})", bad + " at line 1 column 18", bad},
      {R"({"hue_degrees":359.99999999,"chroma":0})", bad + " at line 1 column 27", bad},
      {R"({"hue_degrees":0,"chroma":1.0000001})", bad + " at line 1 column 36", bad},
      {R"({"hue_degrees":0,"chroma":-0.01})", bad + " at line 1 column 32", bad},
      {R"({"hue_degrees":0,"chroma":1e-50})", bad + " at line 1 column 32", bad},
      {"[120]", "invalid length 1, expected struct Wire with 2 elements at line 1 column 5",
       "invalid length 1, expected struct Wire with 2 elements"},
      {"[120,0.5,1]", "trailing characters at line 1 column 10",
       "invalid length 3, expected fewer elements in array"},
      {R"({"hue_degrees":"12","chroma":0})",
       "invalid type: string \"12\", expected f64 at line 1 column 19",
       "invalid type: string \"12\", expected f64"},
      {R"({"hue_degrees":0,"chroma":0,"amount":1})",
       "unknown field `amount`, expected `hue_degrees` or `chroma` at line 1 column 36",
       "unknown field `amount`, expected `hue_degrees` or `chroma`"},
  });
  auto zero = json::read_text<GradingWheel>(R"({"hue_degrees":-0.0,"chroma":-0.0})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(std::signbit(zero->hue_degrees));
  EXPECT_FALSE(std::signbit(zero->chroma));

  const std::string wheel = R"({"hue_degrees":10,"chroma":0.5})";
  auto grading = [&](const std::string& version, const std::string& blending,
                     const std::string& balance) {
    return R"({"schema_version":)" + version + R"(,"shadows":)" + wheel +
           R"(,"midtones":[0,0],"highlights":)" + wheel + R"(,"blending":)" + blending +
           R"(,"balance":)" + balance + "}";
  };
  check_rows<ColourGradingParams>({
      both(grading("1", "100", "-100"), ""),
      both(grading("2", "50", "0"), "colourGrading.unsupportedSettings"),
      {grading("2", "150", "0"), bad + " at line 1 column 138", bad},
      {grading("1", "50", "1e-300"), bad + " at line 1 column 155", bad},
      {"[1,[0,0],[0,0],[0,0],50,0]", "", ""},
      {"[1,[0,0],[0,0],[0,0],50]",
       "invalid length 5, expected struct Wire with 6 elements at line 1 column 24",
       "invalid length 5, expected struct Wire with 6 elements"},
      {"[1,[0,0],[0,0],[0,0],50,0,1]", "trailing characters at line 1 column 27",
       "invalid length 7, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Wire at line 1 column 4",
       "invalid type: null, expected struct Wire"},
  });
}

std::string light(const std::string& tail = "", const std::string& id = "1",
                  const std::string& cone = "30") {
  return R"({"id":)" + id +
         R"(,"enabled":true,"kind":"spot","position":[1.25,-0.25],"aim":[0.5,0.5],"reach":0.5,)"
         R"("softness":0.5,"strength":-0.0,"height":0.5,"cone_degrees":)" +
         cone + R"(,"cone_softness":0.5,"colour":{"mode":"white"})" + tail + "}";
}

std::string lighting(const std::string& lights, const std::string& version = "1",
                     const std::string& ambient = "0") {
  return R"({"schema_version":)" + version + R"(,"enabled":true,"ambient_ev":)" + ambient +
         R"(,"relief":0.5,"smoothness":0.5,"protect_highlights":1,"lights":[)" + lights + "]}";
}

TEST(DevelopBlocks, LightColourRows) {
  const std::string bad = "lighting.invalidValue";
  check_rows<LightColour>({
      {R"({"mode":"white"})", "", ""},
      {R"({"kelvin":5000,"tint":0,"mode":"temperature"})", "", ""},
      {R"(["temperature",6500,10])", "", ""},
      {R"(["white"])", "", ""},
      {R"({"mode":"temperature","kelvin":1667,"tint":-100})", "", ""},
      {R"({"mode":"temperature","kelvin":25000,"tint":100})", "", ""},
      both(R"({"mode":"temperature","kelvin":1666.9,"tint":0})", bad),
      both(R"({"mode":"temperature","kelvin":25000.1,"tint":0})", bad),
      both(R"({"mode":"temperature","kelvin":5000,"tint":1e-60})", bad),
      both(R"({"mode":"temperature","kelvin":5000,"tint":-100.5})", bad),
      both(R"({"mode":"rgb","rgb":[1,0.5,1.5]})", bad),
      both(R"({"mode":"rgb","rgb":[1,0.5]})", "invalid length 2, expected an array of length 3"),
      both(R"({"mode":"white","kelvin":5000})", "unknown field `kelvin`, there are no fields"),
      both(R"({"mode":"temperature","kelvin":5000,"tint":0,"rgb":[1,1,1]})",
           "unknown field `rgb`, expected `kelvin` or `tint`"),
      {R"({"mode":"White"})",
       "unknown variant `White`, expected one of `white`, `temperature`, `rgb` at line 1 column 15",
       "unknown variant `White`, expected one of `white`, `temperature`, `rgb`"},
      {R"({"kelvin":5000})", "missing field `mode` at line 1 column 15", "missing field `mode`"},
      {R"({"mode":"white","mode":"white"})", "duplicate field `mode` at line 1 column 22", ""},
      {"[]", "missing field `mode` at line 1 column 2", "missing field `mode`"},
      {R"("white")",
       "invalid type: string \"white\", expected internally tagged enum Wire at line 1 column 7",
       "invalid type: string \"white\", expected internally tagged enum Wire"},
      {R"({"mode":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "invalid type: integer `1`, expected variant identifier"},
      both(R"({"mode":"temperature","kelvin":"5000","tint":0})",
           "invalid type: string \"5000\", expected f64"),
  });
  auto t = json::read_text<LightColour>(R"({"mode":"temperature","kelvin":5000,"tint":-0.0})");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(std::signbit(std::get<LightTemperature>(*t).tint));
}

TEST(DevelopBlocks, LightingRows) {
  const std::string bad = "lighting.invalidValue";
  std::string eight, nine;
  for (int i = 1; i <= 9; ++i) {
    std::string& list = i <= 8 ? eight : nine;
    (void)list;
  }
  for (int i = 1; i <= 8; ++i) eight += (i > 1 ? "," : "") + light("", std::to_string(i));
  nine = eight + "," + light("", "9");
  check_rows<LightingParams>({
      both(lighting(""), ""),
      both(lighting(eight), ""),
      both(lighting(nine), "lighting.tooManyLights"),
      both(lighting(light("", "3") + "," + light("", "3")), bad),
      both(lighting(light("", "0")), bad),
      both(lighting(light("", "1", "5") + "," + light("", "2", "80")), ""),
      {lighting(light("", "1", "4.99")), bad + " at line 1 column 265", bad},
      {lighting(light("", "1", "80.5")), bad + " at line 1 column 265", bad},
      both(lighting("", "2"), "lighting.newerVersion"),
      // A bad number wins over a newer version.
      {lighting("", "2", "1.5"), bad + " at line 1 column 51", bad},
      {lighting(light(R"(,"extra":1)")),
       "unknown field `extra`, expected one of `id`, `enabled`, `kind`, `position`, "
       "`aim`, `reach`, `softness`, `strength`, `height`, `cone_degrees`, "
       "`cone_softness`, `colour` at line 1 column 317",
       "unknown field `extra`, expected one of `id`, `enabled`, `kind`, `position`, `aim`, "
       "`reach`, `softness`, "
       "`strength`, `height`, `cone_degrees`, `cone_softness`, `colour`"},
      {R"({"schema_version":1,"enabled":true,"ambient_ev":0,"relief":0.5,"smoothness":0.5,"protect_highlights":1})",
       "missing field `lights` at line 1 column 103", "missing field `lights`"},
  });
  // Light-level rows, read one light at a time.
  check_rows<LightParams>({
      {light(), "", ""},
      {R"({"id":1,"enabled":true,"kind":"spot","position":[1.3,0.5],"aim":[0.5,0.5],"reach":0.5,"softness":0.5,)"
       R"("strength":1,"height":0.5,"cone_degrees":30,"cone_softness":0.5,"colour":{"mode":"white"}})",
       bad + " at line 1 column 53", bad},
      {R"({"id":1,"enabled":true,"kind":"spot","position":[0.5,0.5,0.5],"aim":[0.5,0.5],"reach":0.5,"softness":0.5,)"
       R"("strength":1,"height":0.5,"cone_degrees":30,"cone_softness":0.5,"colour":{"mode":"white"}})",
       "trailing characters at line 1 column 58",
       "invalid length 3, expected fewer elements in array"},
      {R"({"id":1,"enabled":true,"kind":"spot","position":[0.5,0.5],"aim":[0.5,0.5],"reach":0,"softness":0.5,)"
       R"("strength":1,"height":0.5,"cone_degrees":30,"cone_softness":0.5,"colour":{"mode":"white"}})",
       bad + " at line 1 column 83", bad},
      {R"({"id":1,"enabled":true,"kind":"flood","position":[0.5,0.5],"aim":[0.5,0.5],"reach":0,"softness":0.5,)"
       R"("strength":1,"height":0.5,"cone_degrees":30,"cone_softness":0.5,"colour":{"mode":"white"}})",
       "unknown variant `flood`, expected `point` or `spot` at line 1 column 37",
       "unknown variant `flood`, expected `point` or `spot`"},
  });
  auto strength = json::read_text<LightParams>(light());
  ASSERT_TRUE(strength.has_value());
  EXPECT_FALSE(std::signbit(strength->strength));
}

TEST(DevelopBlocks, MonoMixRows) {
  const std::string bad = "monoMix.invalidValue";
  auto mono = [](const std::string& version, const std::string& mix, const std::string& matrix) {
    return R"({"schema_version":)" + version + R"(,"bw_enabled":true,"bw_mix":[)" + mix +
           R"(],"mixer_enabled":true,"matrix":[)" + matrix +
           R"(],"monochrome":false,"keep_brightness":true})";
  };
  const std::string mix8 = "100,-100,0,0,0,0,0,0";
  const std::string identity = "[1,0,0,0],[0,1,0,0],[0,0,1,0]";
  check_rows<MonoMixParams>({
      both(mono("1", mix8, identity), ""),
      both(mono("1", mix8, "[2,-2,0,-1],[0,1,0,1],[0,0,1,0]"), ""),
      {mono("1", "100.5,0,0,0,0,0,0,0", identity), bad + " at line 1 column 54", bad},
      {mono("1", mix8, "[1,0,0,1.5],[0,1,0,0],[0,0,1,0]"), bad + " at line 1 column 112", bad},
      {mono("1", mix8, "[2.5,0,0,0],[0,1,0,0],[0,0,1,0]"), bad + " at line 1 column 106", bad},
      both(mono("2", mix8, identity), "monoMix.newerSettings"),
      {mono("2", "100.5,0,0,0,0,0,0,0", identity), bad + " at line 1 column 54", bad},
      {mono("1", "0,0,0,0,0,0,0", identity),
       "invalid length 7, expected an array of length 8 at line 1 column 62",
       "invalid length 7, expected an array of length 8"},
      {mono("1", "0,0,0,0,0,0,0,0,0", identity), "trailing characters at line 1 column 65",
       "invalid length 9, expected fewer elements in array"},
      {mono("1", mix8, "[1,0,0],[0,1,0,0],[0,0,1,0]"),
       "invalid length 3, expected an array of length 4 at line 1 column 108",
       "invalid length 3, expected an array of length 4"},
  });
}

TEST(DevelopBlocks, LensBlurRows) {
  const std::string bad = "lensBlur.invalidSettings";
  auto blur = [](const std::string& version, const std::string& amount, const std::string& focus,
                 const std::string& aperture) {
    return R"({"schema_version":)" + version + R"(,"enabled":true,"amount":)" + amount +
           R"(,"focus":)" + focus + R"(,"aperture":)" + aperture +
           R"(,"highlight_boost":0,"grain_match":0})";
  };
  auto band = [](const std::string& angle) {
    return R"({"kind":"band","center":[0.5,0.5],"angle_degrees":)" + angle +
           R"(,"sharp_width":0.2,"transition":0.15})";
  };
  const std::string round = R"({"kind":"round"})";
  auto bladed = [](const std::string& blades, const std::string& rotation) {
    return R"({"blades":)" + blades + R"(,"rotation_degrees":)" + rotation + R"(,"kind":"bladed"})";
  };
  check_rows<LensBlurParams>({
      both(blur("1", "0", band("-90"), round), ""),
      both(blur("1", "0", R"({"kind":"local_mask","mask_id":7})", bladed("3", "359.99")), ""),
      both(blur("1", "0", band("0"), bladed("8", "0")), ""),
      both(blur("1", "0", R"(["band",[0.5,0.5],0,0.2,0.15])", R"(["bladed",6,15])"), ""),
      {blur("1", "-0.0", band("0"), round), bad + " at line 1 column 48", bad},
      {blur("1", "0", band("90"), round), bad + " at line 1 column 143", bad},
      {blur("1", "0", band("89.999999"), round), bad + " at line 1 column 150", bad},
      {blur("1", "0", band("0"), bladed("6", "360")), bad + " at line 1 column 205", bad},
      {blur("1", "0", band("0"), bladed("6", "359.99999")), bad + " at line 1 column 211", bad},
      both(blur("1", "0", band("0"), bladed("2", "0")), bad),
      both(blur("1", "0", band("0"), bladed("9", "0")), bad),
      both(blur("2", "0", band("0"), round), "lensBlur.newerVersion"),
      {blur("1", "0", band("0"), bladed("4.5", "0")),
       "invalid type: floating point `4.5`, expected u32 at line 1 column 205",
       "invalid type: floating point `4.5`, expected u32"},
      {blur("1", "0", band("0"), R"({"kind":"round","blades":6})"),
       "unknown field `blades`, there are no fields at line 1 column 181",
       "unknown field `blades`, there are no fields"},
      {blur("1", "0", R"({"kind":"band","center":[0.5,0.5],"angle_degrees":0,"sharp_width":0.2})",
            round),
       "missing field `transition` at line 1 column 124", "missing field `transition`"},
      nested(
          blur(
              "1", "0",
              R"({"kind":"band","centre":[0.5,0.5],"angle_degrees":0,"sharp_width":0.2,"transition":0})",
              round),
          "unknown field `centre`, expected one of `center`, `angle_degrees`, `sharp_width`, "
          "`transition`",
          " at line 1 column 139"),
      {blur("1", "0", band("0"), R"({"kind":"bladed","blades":6,"rotation":0})"),
       "unknown field `rotation`, expected `blades` or `rotation_degrees` at line 1 column 195",
       "unknown field `rotation`, expected `blades` or `rotation_degrees`"},
      {blur("1", "0", R"({"kind":"Band"})", round),
       "unknown variant `Band`, expected `band` or `local_mask` at line 1 column 68",
       "unknown variant `Band`, expected `band` or `local_mask`"},
      {blur("1", "0", R"({"kind":0,"mask_id":7})", round),
       "invalid type: integer `0`, expected variant identifier at line 1 column 63",
       "invalid type: integer `0`, expected variant identifier"},
      {blur("1", "0", band("0"), R"("round")"),
       "invalid type: string \"round\", expected internally tagged enum Aperture at line 1 column "
       "161",
       "invalid type: string \"round\", expected internally tagged enum Aperture"},
  });
}

// --- The whole parameter record ---------------------------------------------------------

const std::string hsl8 = [] {
  std::string h = "[";
  for (int i = 0; i < 8; ++i) h += std::string(i ? "," : "") + "[0,0,0]";
  return h + "]";
}();

// The ten required keys, each given as `key:value`, with `extra` members
// placed between `tint` and `exposure_ev`.
std::string minimal_params(const std::string& extra = "", const std::string& tint = R"("tint":0,)",
                           const std::string& lut = R"("lut":[],"lut_size":0,)") {
  return R"({"temperature":0,)" + tint + extra +
         R"("exposure_ev":0,"levels":[0,1,255,0,255],"curves":[],"hsl":)" + hsl8 +
         R"(,"shadow_highlight":[0,50,0,50],)" + lut + R"("lut_strength":1})";
}

RenderContractParams every_block_set(std::uint64_t seed) {
  Gen g(seed);
  RenderContractParams p;
  p.temperature = g.any();
  p.tint = g.any();
  p.raw_white_balance = RawWhiteBalance{5000, 3, 5500, -2};
  p.exposure_ev = 0.5f;
  p.levels = {1, 1.1f, 250, 2, 253};
  p.curves.assign(768, 0.25f);
  p.hsl = g.hsl();
  p.shadow_highlight = {10, 40, -5, 60};
  p.colour_grading = g.grading();
  p.colour_grading->blending = 30;
  p.mono_mix = g.mono();
  p.mono_mix->bw_enabled = true;
  p.lut.assign(2 * 2 * 2 * 3, 0.5f);
  p.lut_size = 2;
  p.lut_strength = 0.75f;
  p.develop = g.develop();
  p.basic = {1, 2, 3, 4, true, false, true};
  p.local_masks.push_back(LocalMask{});
  p.local_masks.back().id = 5;
  p.local_masks.back().shape = RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.3f}};
  p.local_masks.back().name = "lighting";  // a value, not a member name
  p.curve_points = g.curves();
  p.lighting = g.lighting();
  p.lighting->enabled = false;
  p.lens_blur = g.lens_blur();
  p.lens_blur->amount = 0.5f;
  p.extreme_tone_guard = 1;
  p.colour_mixer_v2 = 1;
  return p;
}

TEST(RenderContractParamsJson, EveryBlockSetRoundTripsEveryRoute) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    const RenderContractParams p = every_block_set(seed);
    round_trip(p);
    const std::string text = json::write_text(p);
    for (const char* key :
         {"raw_white_balance", "colour_grading", "mono_mix", "local_masks", "curve_points",
          "lighting", "lens_blur", "extreme_tone_guard", "colour_mixer_v2"}) {
      EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
    }
  }
}

TEST(RenderContractParamsJson, RequiredKeysOnlyAndOmissions) {
  auto p = json::read_text<RenderContractParams>(minimal_params());
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  RenderContractParams expected;
  expected.lut_strength = 1;
  EXPECT_EQ(*p, expected);
  EXPECT_EQ(
      json::write_text(*p),
      R"({"temperature":0.0,"tint":0.0,"exposure_ev":0.0,"levels":{"in_black":0.0,"in_gamma":1.0,"in_white":255.0,)"
      R"("out_black":0.0,"out_white":255.0},"curves":[],"hsl":[)" +
          [] {
            std::string h;
            for (int i = 0; i < 8; ++i) {
              h += std::string(i ? "," : "") +
                   R"({"hue_shift":0.0,"saturation_shift":0.0,"luminance_shift":0.0})";
            }
            return h;
          }() +
          R"(],"shadow_highlight":{"shadow_amount":0.0,"shadow_width":50.0,"highlight_amount":0.0,)"
          R"("highlight_width":50.0},"lut":[],"lut_size":0,"lut_strength":1.0,"develop":{"sharpen":0.0,)"
          R"("noise_reduction":0.0,"vignette":0.0,"grain":0.0,"chromatic_aberration":0.0,"distortion":0.0},)"
          R"("basic":{"brightness":0.0,"contrast":0.0,"saturation":0.0,"blur":0.0,"grayscale":false,)"
          R"("sepia":false,"invert":false}})");

  // Neutral blocks are left out and read back absent.
  RenderContractParams neutral = expected;
  neutral.mono_mix = MonoMixParams{};
  neutral.colour_grading = ColourGradingParams{};
  neutral.lighting = LightingParams{};
  neutral.lens_blur = LensBlurParams{};
  const std::string text = json::write_text(neutral);
  EXPECT_EQ(text, json::write_text(expected));
  EXPECT_EQ(json::count_size(neutral).value(), text.size());
  auto back = json::read_text<RenderContractParams>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->mono_mix.has_value());
  EXPECT_FALSE(back->lighting.has_value());
  // Not neutral: a disabled lighting, a lens blur with a mask focus.
  neutral.lighting->enabled = false;
  neutral.lens_blur->focus = FocusLocalMask{3};
  const std::string written = json::write_text(neutral);
  EXPECT_NE(written.find("\"lighting\""), std::string::npos);
  EXPECT_NE(written.find("\"lens_blur\""), std::string::npos);
}

TEST(RenderContractParamsJson, ReadingRows) {
  const std::string list_end = " at line 1 column ";
  auto masks = [](const std::string& third) {
    const std::string mask =
        R"({"id":1,"enabled":true,"invert":false,"feather":0,"shape":["linear",[0,0],[1,1]],"adjustments":[0,0,0,0,0])";
    return R"("local_masks":[)" + mask + "}," + mask + "}," + mask + third + "}],";
  };
  check_rows<RenderContractParams>({
      {minimal_params(R"("crop":{"x":1},"shadowHighlight":2,"crop":[1,2],)"), "", ""},
      {minimal_params(R"("curve_points":null,"raw_white_balance":null,)"), "", ""},
      {minimal_params(R"("colour_grading":null,)"),
       "invalid type: null, expected struct Wire at line 1 column 47",
       "invalid type: null, expected struct Wire"},
      {minimal_params(R"("lighting":null,)"),
       "invalid type: null, expected struct Wire at line 1 column 41",
       "invalid type: null, expected struct Wire"},
      {minimal_params(R"("develop":null,)"),
       "invalid type: null, expected struct DevelopParams at line 1 column 40",
       "invalid type: null, expected struct DevelopParams"},
      {minimal_params("", R"("tint":null,)"),
       "invalid type: null, expected f64 at line 1 column 28", "invalid type: null, expected f64"},
      {minimal_params(R"("extreme_tone_guard":256,)"),
       "invalid value: integer `256`, expected u8 at line 1 column 50",
       "invalid value: integer `256`, expected u8"},
      {minimal_params("", R"("tint":0,)", R"("lut":[],"lut_size":-1,)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 204",
       "invalid value: integer `-1`, expected u32"},
      {minimal_params("", R"("tint":0,)", R"("lut":[],"lut_size":33.0,)"),
       "invalid type: floating point `33.0`, expected u32 at line 1 column 206",
       "invalid type: floating point `33.0`, expected u32"},
      {minimal_params(masks(R"(,"name":"lighting")")), "", ""},
      {minimal_params(masks(R"(,"local_adjust_v1":{"x":[{"lighting":{}}]})")),
       "lighting.documentOnly at line 1 column 407", "lighting.documentOnly"},
      {minimal_params(
           R"("mono_mix":{"schema_version":2,"bw_enabled":false,"bw_mix":[0,0,0,0,0,0,0,0],)"
           R"("mixer_enabled":false,"matrix":[[1,0,0,0],[0,1,0,0],[0,0,1,0]],"monochrome":false,)"
           R"("keep_brightness":false},)"),
       "monoMix.newerSettings at line 1 column 209", "monoMix.newerSettings"},
      {minimal_params("", "", ""), "missing field `tint` at line 1 column 190",
       "missing field `tint`"},
      {minimal_params(R"("tint":1,)"), "duplicate field `tint` at line 1 column 32", ""},
      {R"(["x"])", "invalid type: string \"x\", expected f64 at line 1 column 4",
       "invalid type: string \"x\", expected f64"},
  });
}

TEST(RenderContractParamsJson, CountsEqualTheCompactLength) {
  for (std::uint64_t seed = 100; seed < 400; ++seed) {
    RenderContractParams p = every_block_set(seed);
    Gen g(seed);
    if (g.coin()) p.colour_grading.reset();
    if (g.coin()) p.local_masks.clear();
    if (g.coin()) p.develop.dehaze = std::numeric_limits<float>::quiet_NaN();
    const std::string compact = json::write_text(p);
    ASSERT_EQ(json::count_size(p).value(), compact.size());
    ASSERT_EQ(json::count_capture(p).value(), compact.size());
  }
}

}  // namespace
}  // namespace orvo::engine::render_contract
