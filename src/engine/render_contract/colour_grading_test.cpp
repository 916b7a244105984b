#include "engine/render_contract/colour_grading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/json/record.h"
#include "engine/render_contract/curve_table.h"

namespace orvo::engine::render_contract {
namespace {

namespace json = core::json;

TEST(ColourGradingRecord, ReadingRules) {
  const std::string wheel = R"({"hue_degrees":10,"chroma":0.5})";
  auto object = [&](const std::string& tail) {
    return R"({"schema_version":1,"shadows":)" + wheel + R"(,"midtones":[0,0],"highlights":)" +
           wheel + tail + "}";
  };
  struct Row {
    std::string text;
    std::string error;  // empty: read; otherwise a part of the error text
  };
  const Row rows[] = {
      {object(R"(,"blending":100,"balance":-100)"), ""},
      {object(R"(,"balance":0,"blending":0)"), ""},
      {R"({"schema_version":1,"shadows":[359.9,1],"midtones":[0,1.0],"highlights":[0,0],"blending":50,"balance":100})",
       ""},
      {"[1,[0,0],[359.9,1],[0,0],50,0]", ""},
      {R"({"schema_version":1,"shadows":[360,1],"midtones":[0,0],"highlights":[0,0],"blending":50,"balance":0})",
       "colourGrading.invalidValue"},
      {object(R"(,"blending":100.5,"balance":0)"), "colourGrading.invalidValue"},
      {object(R"(,"blending":50,"balance":-100.01)"), "colourGrading.invalidValue"},
      {"[2,[0,0],[0,0],[0,0],50,0]", "colourGrading.unsupportedSettings"},
      {object(R"(,"blending":50,"balance":0,"balance":0)"), "duplicate field `balance`"},
      {object(R"(,"blending":50,"balance":0,"tone":1)"), "unknown field `tone`"},
      {object(R"(,"blending":50)"), "missing field `balance`"},
      {"[1,[0,0],[0,0],[0,0],50]", "invalid length 5"},
  };
  for (const Row& r : rows) {
    auto read = json::read_text<ColourGradingParams>(r.text);
    if (r.error.empty()) {
      EXPECT_TRUE(read.has_value()) << r.text << " -> " << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value()) << r.text;
      EXPECT_NE(read.error().to_string().find(r.error), std::string::npos)
          << r.text << " -> " << read.error().to_string();
    }
  }
}

TEST(CurvePointsRecord, ReadingRules) {
  const std::string lists = R"("master":[[0,0],{"x":255,"y":255}],"red":[],"green":[],"blue":[])";
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1",)" + lists + "}", ""},
      {R"([1,"legacy_monotone_hermite_u8_v1",[[0,0]],[],[],[{"x":1,"y":2}]])", ""},
      {R"([1,"legacy_monotone_hermite_u8_v1",[],[],[]])", "invalid length 5"},
      {R"({"schema_version":1,"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1",)" +
           lists + "}",
       "duplicate field `schema_version`"},
      {R"({"schema_version":4294967296,"interpolation":"legacy_monotone_hermite_u8_v1",)" + lists +
           "}",
       "4294967296"},
      {R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1","alpha":[],)" +
           lists + "}",
       "unknown field `alpha`"},
      {R"({"schema_version":1,"interpolation":"legacy_monotone_hermite_u8_v1","master":[[0]],"red":[],"green":[],"blue":[]})",
       "invalid length 1"},
  };
  for (const Row& r : rows) {
    auto read = json::read_text<CurvePoints>(r.text);
    if (r.error.empty()) {
      EXPECT_TRUE(read.has_value()) << r.text << " -> " << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value()) << r.text;
      EXPECT_NE(read.error().to_string().find(r.error), std::string::npos)
          << r.text << " -> " << read.error().to_string();
    }
  }
}

TEST(ColourGrading, MentionsAtAnyDepth) {
  struct Row {
    const char* text;
    bool found;
  };
  const Row rows[] = {
      {R"([[[{"colour_grading":null}]]])", true},
      {R"({"a":{"b":[1,{"colourGrading":1}]}})", true},
      {R"({"a":"colour_grading","b":["colourGrading"]})", false},
      {R"({"colourgrading":1,"colour-grading":2})", false},
      {"42", false},
  };
  for (const Row& r : rows) {
    auto v = json::parse(r.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(json_mentions_colour_grading(*v), r.found) << r.text;
  }
}

TEST(ColourGrading, Preparation) {
  const Rgb red = grading_hue_tint(0);
  EXPECT_NEAR(red[0], 0.7874f, 1e-6f);
  EXPECT_NEAR(red[1], -0.2126f, 1e-6f);
  EXPECT_NEAR(red[2], -0.2126f, 1e-6f);
  const Rgb green = grading_hue_tint(120);
  EXPECT_NEAR(green[1], 1 - 0.7152f, 1e-6f);
  // Hue 90: halfway from yellow to green, (0.5, 1, 0).
  const Rgb lime = grading_hue_tint(90);
  EXPECT_NEAR(lime[0] - lime[2], 0.5f, 1e-6f);

  ColourGradingParams p;
  p.midtones = {0, 0.5f};
  auto prepared = prepare_colour_grading(p);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_TRUE(prepared->active);
  EXPECT_EQ(prepared->tints[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(prepared->balance_point, 0.5f);
  p.balance = 100;
  EXPECT_EQ(prepare_colour_grading(p)->balance_point, 0.75f);
  p.balance = -100;
  EXPECT_EQ(prepare_colour_grading(p)->balance_point, 0.25f);
  p.midtones.chroma = 0;
  EXPECT_FALSE(prepare_colour_grading(p)->active);
  p.schema_version = 2;
  EXPECT_EQ(prepare_colour_grading(p).error(), "colourGrading.unsupportedSettings");
  p.schema_version = 1;
  p.highlights.hue_degrees = 360;
  EXPECT_EQ(prepare_colour_grading(p).error(), "colourGrading.invalidValue");
}

PreparedColourGrading grading(GradingWheel shadows, GradingWheel midtones, GradingWheel highlights,
                              float blending = 50, float balance = 0) {
  ColourGradingParams p;
  p.shadows = shadows;
  p.midtones = midtones;
  p.highlights = highlights;
  p.blending = blending;
  p.balance = balance;
  return *prepare_colour_grading(p);
}

TEST(ColourGrading, Pixels) {
  const PreparedColourGrading mid_red = grading({}, {0, 1}, {});
  // Grey 0.5: L = 0.5, v = 1, s = 0.5; blending 50 gives w_mid = 1 - 2 x 0.125.
  const Rgb graded = apply_colour_grading({0.5f, 0.5f, 0.5f}, 1, mid_red);
  const float w_mid = 1 - 2 * (0.5f * 0.25f);
  EXPECT_NEAR(graded[0], 0.5f + 0.1f * w_mid * 0.7874f, 1e-6f);
  EXPECT_NEAR(graded[1], 0.5f - 0.1f * w_mid * 0.2126f, 1e-6f);

  // Ineligible pixels and the ends of the tone range never change.
  for (const Rgba& px :
       {Rgba{0, 0, 0, 1}, Rgba{1, 1, 1, 1}, Rgba{1.5f, 2, 1.2f, 1}, Rgba{0.5f, 0.5f, 0.5f, 0},
        Rgba{0.5f, 0.5f, 0.5f, 1.01f}, Rgba{0.5f, NAN, 0.5f, 1},
        Rgba{0.5f, 0.5f, 0.5f, std::numeric_limits<float>::infinity()}}) {
    const Rgb in{px[0], px[1], px[2]};
    const Rgb out = apply_colour_grading(in, px[3], mid_red);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_TRUE(out[c] == in[c] || (std::isnan(out[c]) && std::isnan(in[c])));
    }
  }

  // Blending 0: pure linear zones. Below s = 0.5 only shadows and midtones act.
  const PreparedColourGrading high_only = grading({}, {}, {240, 1}, 0);
  EXPECT_EQ(apply_colour_grading({0.3f, 0.3f, 0.3f}, 1, high_only), (Rgb{0.3f, 0.3f, 0.3f}));
  EXPECT_GT(apply_colour_grading({0.7f, 0.7f, 0.7f}, 1, high_only)[2], 0.7f);
  // Balance +100 moves the midpoint to 0.75: L = 0.6 is then still a shadow tone.
  const PreparedColourGrading high_bal = grading({}, {}, {240, 1}, 0, 100);
  EXPECT_EQ(apply_colour_grading({0.6f, 0.6f, 0.6f}, 1, high_bal), (Rgb{0.6f, 0.6f, 0.6f}));

  // The gamut limit stops the step where a channel reaches 0 or 1 (up to the
  // rounding of step x delta: nothing clamps afterwards).
  const PreparedColourGrading strong = grading({0, 1}, {0, 1}, {0, 1});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0, 1);
  for (int i = 0; i < 5000; ++i) {
    const Rgb in{d(rng), d(rng) * 0.02f, d(rng)};
    const Rgb out = apply_colour_grading(in, 1, strong);
    for (float c : out) {
      EXPECT_GE(c, -1e-6f);
      EXPECT_LE(c, 1.0f + 1e-6f);
    }
  }
}

TEST(CurveTable, Lookup) {
  std::vector<float> table(768);
  for (std::size_t i = 0; i < 768; ++i) table[i] = static_cast<float>(i % 256) / 255.0f;
  Rgb wide{1.5f, -0.2f, 0.5f};
  apply_curve_table(wide, table);  // the identity is skipped: no clamping
  EXPECT_EQ(wide, (Rgb{1.5f, -0.2f, 0.5f}));
  for (std::size_t i = 0; i < 256; ++i)
    table[i] = 1.0f - static_cast<float>(i) / 255.0f;  // red inverted
  table[256 + 255] = 0.9f;                             // green tops out at 0.9
  Rgb c{1.5f, 2.0f, -0.2f};
  apply_curve_table(c, table);
  EXPECT_EQ(c, (Rgb{0, 0.9f, 0}));
  Rgb mid{0.5f, 127.5f / 255.0f, 0.25f};
  apply_curve_table(mid, table);
  EXPECT_NEAR(mid[0], 0.5f, 1e-6f);
  EXPECT_NEAR(mid[2], 0.25f, 1e-6f);
  EXPECT_FALSE(curve_table_active(std::vector<float>(767, 0.5f)));
  EXPECT_FALSE(curve_table_active({}));
}

}  // namespace
}  // namespace orvo::engine::render_contract
