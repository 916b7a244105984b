#include "engine/render_contract/curve_points.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

#include "core/json/reader.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {
namespace {

namespace json = core::json;

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

ChannelTable table(const std::string& text) {
  const auto t = sample_channel_table(parse(text));
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(ChannelTable{});
}

TEST(CurveChannelTable, LinesAndEnds) {
  // Fewer than two points: identity.
  for (const char* text : {"[]", R"([{"x": 10, "y": 200}])"}) {
    const auto t = table(text);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i) << text;
  }
  const auto identity = table(R"([{"x": 0, "y": 0}, {"x": 255, "y": 255}])");
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);

  const auto ramp = table(R"([{"x": 100, "y": 200}, {"x": 0, "y": 0}])");  // any order
  EXPECT_EQ(ramp[50], 100);
  EXPECT_EQ(ramp[99], 198);
  for (int i = 100; i < 256; ++i) ASSERT_EQ(ramp[i], 200) << i;

  // End values wrap modulo 256 after truncation toward zero.
  const auto wrapped = table(R"([{"x": 10, "y": -1.9}, {"x": 20, "y": 300.7}])");
  EXPECT_EQ(wrapped[0], 255);
  EXPECT_EQ(wrapped[10], 255);
  EXPECT_EQ(wrapped[20], 44);
  EXPECT_EQ(wrapped[255], 44);
  EXPECT_EQ(wrapped[15], 149);  // floor(149.35 + 0.5), clamped into 0..255
}

TEST(CurveChannelTable, MonotoneHermite) {
  const auto t = table(R"([{"x": 0, "y": 0}, {"x": 128, "y": 200}, {"x": 200, "y": 255}])");
  // Levels right of the last point sample to 0.
  for (int i = 201; i < 256; ++i) ASSERT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[128], 200);
  EXPECT_EQ(t[200], 255);
  for (int i = 1; i <= 200; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
  // Levels left of the first point follow the first segment's cubic.
  const auto late = table(R"([{"x": 50, "y": 100}, {"x": 100, "y": 150}, {"x": 255, "y": 255}])");
  // At t = -1 the cubic gives -200 - 400 + 750 - 83.87 = 66.13.
  EXPECT_EQ(late[0], 66);
  // A repeated x: the zero-width segment takes its start value.
  const auto repeated = table(R"([{"x": 0, "y": 0}, {"x": 0, "y": 9}, {"x": 255, "y": 255}])");
  EXPECT_EQ(repeated[0], 0);
}

TEST(CurveChannelTable, RefusesWhatIsNotAPointList) {
  for (const char* text : {"{}", "null", R"([{"x": 1}])", R"([{"x": "1", "y": 2}])", R"([[1, 2]])"}) {
    EXPECT_FALSE(sample_channel_table(parse(text))) << text;
  }
}

TEST(RecipeCurves, ObjectAndListForms) {
  const auto red_only = sample_recipe_curves(parse(R"({"Red": [{"x": 0, "y": 255}, {"x": 255, "y": 0}]})"));
  ASSERT_TRUE(red_only.has_value());
  ASSERT_EQ(red_only->size(), 768u);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ((*red_only)[i], static_cast<float>((255 - i) / 255.0)) << i;
    ASSERT_EQ((*red_only)[256 + i], static_cast<float>(i / 255.0)) << i;
    ASSERT_EQ((*red_only)[512 + i], static_cast<float>(i / 255.0)) << i;
  }
  // The master curve applies first, then the channel's.
  const auto both = sample_recipe_curves(parse(
      R"({"RGB": [{"x": 0, "y": 0}, {"x": 127, "y": 254}], "Green": [{"x": 0, "y": 255}, {"x": 255, "y": 0}]})"));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ((*both)[256 + 10], static_cast<float>((255 - 20) / 255.0));
  EXPECT_EQ((*both)[10], static_cast<float>(20 / 255.0));

  std::string list = "[";
  for (int i = 0; i < 768; ++i) list += (i ? "," : "") + std::to_string(i % 2) + (i == 5 ? ".1" : "");
  const auto direct = sample_recipe_curves(parse(list + "]"));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ((*direct)[5], 1.1f);
  EXPECT_EQ((*direct)[767], 1.0f);

  EXPECT_FALSE(sample_recipe_curves(parse(list + ",1]")));                                  // 769
  EXPECT_FALSE(sample_recipe_curves(parse(list.substr(0, list.rfind(',')) + "]")));          // 767
  EXPECT_FALSE(sample_recipe_curves(parse(list.substr(0, list.rfind(',')) + ",\"1\"]")));   // not a number
  EXPECT_FALSE(sample_recipe_curves(parse(R"({"Blue": 5})")));
  EXPECT_FALSE(sample_recipe_curves(parse("7")));
}

TEST(SoftCurve, SamplesAreBitExact) {
  const auto s = soft_curve_channel();
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 0x1.ef8cccp-11f);
  EXPECT_EQ(s[64], 0x1.6f2814p-2f);
  EXPECT_EQ(s[128], 0x1.789fb4p-1f);
  EXPECT_EQ(s[192], 0x1.dfe772p-1f);
  EXPECT_EQ(s[254], 0x1.ffe4e2p-1f);
  EXPECT_EQ(s[255], 1.0f);
  // Every sample's bits, folded with FNV-1a.
  std::uint32_t h = 2166136261u;
  for (float f : s) h = (h ^ std::bit_cast<std::uint32_t>(f)) * 16777619u;
  EXPECT_EQ(h, 0xc5f3182du);
}

TEST(CurvePointsValidation, FirstFailureNamesCurveAndPoint) {
  const std::vector<CurvePoint> line{{0, 0}, {255, 255}};
  auto with = [&](auto change) {
    CurvePoints p;
    p.master = p.red = p.green = p.blue = line;
    change(p);
    return p;
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CurvePoints points;
    const char* message;
  };
  const Case cases[] = {
      {with([](auto&) {}), nullptr},
      {with([](auto& p) { p.schema_version = 2; }), "curve points schema_version must be 1, got 2"},
      {with([](auto& p) { p.green = {{1, 1}}; }), "curve points green needs 2..=256 points, got 1"},
      {with([&](auto& p) { p.red.assign(257, CurvePoint{}); }), "curve points red needs 2..=256 points, got 257"},
      // Master is checked completely before red.
      {with([&](auto& p) {
         p.master = {{0, 0}, {9, 9}, {0, 5}};
         p.red = {{1, 1}};
       }),
       "curve points master has a duplicate x coordinate"},
      {with([](auto& p) { p.blue = {{0, 0}, {10, 255.5}}; }),
       "curve points blue[1] coordinates must stay within 0..=255"},
      {with([&](auto& p) { p.blue = {{inf, 0}, {10, 300}}; }), "curve points blue[0] is not finite"},
      {with([](auto& p) { p.red = {{0, 0}, {-0.5, 1}}; }), "curve points red[1] coordinates must stay within 0..=255"},
      {with([](auto& p) { p.red = {{200, 10}, {3, 0}, {100, 50}}; }), nullptr},  // any order
  };
  for (const Case& c : cases) {
    const auto r = c.points.validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.message;
      EXPECT_EQ(r.error(), EngineError::invalid_parameter(c.message));
    }
  }

  // Points (0, 0) and (255, 255) everywhere sample the identity.
  const auto identity = with([](auto&) {}).sample();
  ASSERT_TRUE(identity.has_value());
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ((*identity)[c * 256 + i], static_cast<float>(i / 255.0));
  }
}

TEST(SoftCurve, DefaultRecord) {
  const auto p = RenderContractParams::with_soft_curve();
  ASSERT_EQ(p.curves.size(), 768u);
  const auto channel = soft_curve_channel();
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.curves[c * 256 + i], channel[i]);
  }
  EXPECT_EQ(p.basic.saturation, -0.04f);
  EXPECT_EQ(p.develop.sharpen, 25.0f);
  EXPECT_EQ(p.lut_strength, 1.0f);
  EXPECT_FALSE(p.curve_points.has_value());
  EXPECT_TRUE(p.validate());
}

}  // namespace
}  // namespace orvo::engine::render_contract
