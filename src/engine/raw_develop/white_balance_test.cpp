#include <gtest/gtest.h>

#include <cmath>

#include "engine/raw_develop/raw_develop.h"
#include "engine/raw_develop/test_scene.h"

namespace orvo::engine::raw_develop {
namespace {

std::array<float, 12> rows12(const std::array<float, 9>& m) {
  std::array<float, 12> out{};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
  return out;
}

constexpr std::array<float, 9> kWarm = {0.80f, -0.20f, -0.02f, -0.30f, 1.15f, 0.18f, -0.02f, 0.12f, 0.85f};

CalibrationEntry entry(const std::array<float, 9>& m, std::uint16_t code) {
  CalibrationEntry e;
  e.colour_matrix = rows12(m);
  e.illuminant = code;
  return e;
}

TEST(RawWhiteBalance, AsShotMultipliers) {
  struct Case {
    std::array<float, 4> m;
    WhiteBalanceGains want;
  };
  const Case cases[] = {
      {{2.0f, 1.0f, 1.5f, 0.0f}, {2.0f, 1.0f, 1.5f}},
      {{2.0f, 1.0f, 1.5f, -0.0f}, {2.0f, 1.0f, 1.5f}},
      {{2.0f, 1.0f, 1.5f, 1.2f}, {float(2.0 / 1.1), 1.0f, float(1.5 / 1.1)}},
  };
  for (const auto& c : cases) {
    RawSensorFrame f;
    f.white_balance = c.m;
    auto g = resolve_white_balance(WhiteBalanceChoice::as_shot(), f);
    ASSERT_TRUE(g);
    EXPECT_FLOAT_EQ(g->r, c.want.r);
    EXPECT_EQ(g->g, 1.0f);
    EXPECT_FLOAT_EQ(g->b, c.want.b);
  }
}

TEST(RawWhiteBalance, Refusals) {
  struct Case {
    const char* name;
    std::function<void(RawSensorFrame&)> fill;
    WhiteBalanceChoice choice;
    const char* text;  // "" for the payload-free variants
  };
  const Case cases[] = {
      {"green zero", [](RawSensorFrame& f) { f.white_balance = std::array<float, 4>{2, 0, 1.5f, 1}; },
       WhiteBalanceChoice::as_shot(), "invalid camera green multipliers"},
      {"second green negative", [](RawSensorFrame& f) { f.white_balance = std::array<float, 4>{2, 1, 1.5f, -1}; },
       WhiteBalanceChoice::as_shot(), "invalid camera green multipliers"},
      {"red zero", [](RawSensorFrame& f) { f.white_balance = std::array<float, 4>{0, 1, 1.5f, 0}; },
       WhiteBalanceChoice::as_shot(), "white-balance gains must be positive and finite"},
      {"neutral zero", [](RawSensorFrame& f) { f.white_balance_neutral = std::array<float, 3>{0.5f, 0, 1}; },
       WhiteBalanceChoice::as_shot(), "invalid camera neutral"},
      {"no as-shot data", [](RawSensorFrame&) {}, WhiteBalanceChoice::as_shot(), ""},
      {"no matrix", [](RawSensorFrame&) {}, WhiteBalanceChoice::temperature(5000, 0), ""},
      {"below range", [](RawSensorFrame&) {}, WhiteBalanceChoice::temperature(1666.9f, 0), "temperature or tint outside admitted range"},
      {"above range", [](RawSensorFrame&) {}, WhiteBalanceChoice::temperature(25000.1f, 0), "temperature or tint outside admitted range"},
      {"tint above", [](RawSensorFrame&) {}, WhiteBalanceChoice::temperature(5000, 500.1f), "temperature or tint outside admitted range"},
      {"tint below", [](RawSensorFrame&) {}, WhiteBalanceChoice::temperature(5000, -500.1f), "temperature or tint outside admitted range"},
      {"same illuminant pair",
       [](RawSensorFrame& f) {
         f.calibrations = {entry(kWarm, 21), entry(testing::kTestCamera, 21)};
         f.calibrations[0]->colour_matrix[0] = NAN;  // never examined
       },
       WhiteBalanceChoice::temperature(5000, 0), "dual-calibration temperatures coincide"},
      {"unknown code", [](RawSensorFrame& f) { f.calibrations = {entry(kWarm, 25), entry(testing::kTestCamera, 21)}; },
       WhiteBalanceChoice::temperature(5000, 0), "unknown dual-calibration illuminant"},
      {"singular single matrix", [](RawSensorFrame& f) { f.xyz_to_camera = rows12({1, 0, 0, 1, 0, 0, 0, 0, 1}); },
       WhiteBalanceChoice::temperature(5000, 0), "unusable XYZ-to-camera matrix"},
      {"multiplier zero", [](RawSensorFrame&) {}, WhiteBalanceChoice::multipliers(1, 0, 1),
       "white-balance gains must be positive and finite"},
  };
  for (const auto& c : cases) {
    RawSensorFrame f;
    c.fill(f);
    auto g = resolve_white_balance(c.choice, f);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().text(), c.text) << c.name;
  }
  RawSensorFrame none;
  EXPECT_TRUE(std::holds_alternative<MissingWhiteBalance>(
      resolve_white_balance(WhiteBalanceChoice::as_shot(), none).error().value));
  EXPECT_TRUE(std::holds_alternative<MissingColorMatrix>(
      resolve_white_balance(WhiteBalanceChoice::temperature(5000, 0), none).error().value));
}

TEST(RawWhiteBalance, RangeEndsAccepted) {
  RawSensorFrame f;
  f.xyz_to_camera = rows12(testing::kTestCamera);
  for (float t : {1667.0f, 2222.0f, 4000.0f, 25000.0f}) {
    EXPECT_TRUE(resolve_white_balance(WhiteBalanceChoice::temperature(t, 0), f)) << t;
  }
  EXPECT_TRUE(resolve_white_balance(WhiteBalanceChoice::temperature(5000, -500), f));
}

TEST(RawWhiteBalance, LocusBranches) {
  // At 4000 K the low-range x formula and the middle y formula apply.
  const double t = 4000.0;
  const double x = -266123900.0 / (t * t * t) - 234358.0 / (t * t) + 877.6956 / t + 0.17991;
  const double y = -0.9549476 * x * x * x - 1.3741859 * x * x + 2.0913701 * x - 0.16748867;
  EXPECT_EQ(planckian_xy(4000.0)[0], x);
  EXPECT_EQ(planckian_xy(4000.0)[1], y);
  const double t2 = 2222.0;
  const double x2 = -266123900.0 / (t2 * t2 * t2) - 234358.0 / (t2 * t2) + 877.6956 / t2 + 0.17991;
  EXPECT_EQ(planckian_xy(2222.0)[1], -1.1063814 * x2 * x2 * x2 - 1.3481102 * x2 * x2 + 2.1855583 * x2 - 0.20219683);
  // D65-like temperature lands near the daylight white.
  EXPECT_NEAR(planckian_xy(6504.0)[0], 0.3135, 0.002);
}

TEST(RawWhiteBalance, DualCalibrationWeightsByInverseTemperature) {
  RawSensorFrame pair;
  pair.calibrations = {entry(kWarm, 17), entry(testing::kTestCamera, 21)};
  RawSensorFrame first_only;
  first_only.calibrations[0] = entry(kWarm, 17);
  RawSensorFrame second_only;
  second_only.calibrations[1] = entry(testing::kTestCamera, 21);
  struct Case {
    float kelvin;
    const RawSensorFrame* alone;
  };
  const Case cases[] = {{6504.0f, &second_only}, {10000.0f, &second_only}, {2000.0f, &first_only}, {2856.0f, &first_only}};
  for (const auto& c : cases) {
    auto a = resolve_white_balance(WhiteBalanceChoice::temperature(c.kelvin, 0), pair);
    auto b = resolve_white_balance(WhiteBalanceChoice::temperature(c.kelvin, 0), *c.alone);
    ASSERT_TRUE(a && b) << c.kelvin;
    EXPECT_EQ(a->r, b->r) << c.kelvin;
    EXPECT_EQ(a->b, b->b) << c.kelvin;
  }
  // In between, the blend differs from both.
  auto mid = resolve_white_balance(WhiteBalanceChoice::temperature(4000, 0), pair);
  auto warm = resolve_white_balance(WhiteBalanceChoice::temperature(4000, 0), first_only);
  ASSERT_TRUE(mid && warm);
  EXPECT_NE(mid->r, warm->r);
  // The single matrix wins over the calibration slots.
  RawSensorFrame both = pair;
  both.xyz_to_camera = rows12(kWarm);
  auto single = resolve_white_balance(WhiteBalanceChoice::temperature(4000, 0), both);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->r, warm->r);
  EXPECT_EQ(single->b, warm->b);
}

TEST(RawWhiteBalance, TemperatureOfTheCalibrationWhiteGivesItsNeutral) {
  // Warmer requests raise the blue gain; tint moves green against magenta.
  RawSensorFrame f;
  f.xyz_to_camera = rows12(testing::kTestCamera);
  auto warm = resolve_white_balance(WhiteBalanceChoice::temperature(3000, 0), f);
  auto cool = resolve_white_balance(WhiteBalanceChoice::temperature(8000, 0), f);
  ASSERT_TRUE(warm && cool);
  EXPECT_GT(warm->b, cool->b);
  EXPECT_LT(warm->r, cool->r);
  auto tinted = resolve_white_balance(WhiteBalanceChoice::temperature(5000, 50), f);
  auto plain = resolve_white_balance(WhiteBalanceChoice::temperature(5000, 0), f);
  ASSERT_TRUE(tinted && plain);
  EXPECT_NE(tinted->r, plain->r);
}

TEST(RawWhiteBalance, ApplyByPatternAndRows) {
  CalibratedMosaic m;
  m.width = 6;
  m.height = 2;
  m.kind = CfaKind::Bayer;
  m.pattern[0] = 1;
  m.pattern[1] = 0;
  m.pattern[2] = 2;
  m.pattern[3] = 1;
  m.samples.assign(12, 1.0f);
  m.clip.assign(12, 0);
  apply_white_balance_mosaic(m, {2.0f, 1.0f, 3.0f});
  EXPECT_EQ(m.samples, (std::vector<float>{1, 2, 1, 2, 1, 2, 3, 1, 3, 1, 3, 1}));
  std::vector<float> rgb = {1, 1, 1, 0.5f, 0.5f, 0.5f};
  apply_white_balance_rgb(rgb, 2, {2.0f, 1.0f, 3.0f});
  EXPECT_EQ(rgb, (std::vector<float>{2, 1, 3, 1, 0.5f, 1.5f}));
}

}  // namespace
}  // namespace orvo::engine::raw_develop
