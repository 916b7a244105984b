#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"
#include "engine/raw_develop/test_scene.h"

namespace orvo::engine::raw_develop {
namespace {

using testing::SceneLayout;
using testing::SceneSpec;

RawSensorFrame small_frame(SceneLayout layout, std::uint32_t w = 12, std::uint32_t h = 12) {
  SceneSpec desc;
  desc.layout = layout;
  desc.width = w;
  desc.height = h;
  return testing::render_scene(desc, testing::flat_scene(0.3));
}

template <class T>
const T& variant_of(const RawDevelopError& e) {
  EXPECT_TRUE(std::holds_alternative<T>(e.value)) << e.diagnostic();
  return std::get<T>(e.value);
}

TEST(RawCalibrate, LayoutRefusals) {
  struct Case {
    const char* name;
    std::function<void(RawSensorFrame&)> edit;
    const char* text;
  };
  const Case cases[] = {
      {"greens in one column", [](RawSensorFrame& f) { f.layout.bayer = {0, 1, 2, 1}; },
       "Bayer requires diagonal green sites"},
      {"two reds", [](RawSensorFrame& f) { f.layout.bayer = {0, 1, 1, 0}; }, "Bayer requires diagonal green sites"},
      {"x-trans without blue",
       [](RawSensorFrame& f) {
         f.layout.kind = 1;
         for (auto& l : f.layout.xtrans) l = l == 2 ? 0 : l;
       },
       "X-Trans requires RGB"},
  };
  for (const auto& c : cases) {
    RawSensorFrame f = small_frame(SceneLayout::Bayer);
    c.edit(f);
    auto r = calibrate_sensor_frame(f, kDevelopBudget, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(variant_of<UnsupportedLayout>(r.error()).text, c.text) << c.name;
  }
  // Four interleaved channels pass validation but are not RGB.
  SceneSpec desc;
  desc.layout = SceneLayout::Rgb;
  desc.width = 4;
  desc.height = 4;
  RawSensorFrame f = testing::render_scene(desc, testing::flat_scene(0.3));
  f.layout.channels = 4;
  f.samples = std::vector<std::uint16_t>(4 * 4 * 4, 1000);
  auto r = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(variant_of<UnsupportedLayout>(r.error()).text, "Only RGB sensor layouts are supported");
}

TEST(RawCalibrate, SecondGreenLabelAndOddCropRealignsPattern) {
  RawSensorFrame f = small_frame(SceneLayout::Bayer);
  f.layout.bayer = {0, 1, 3, 2};  // R G / G2 B
  f.crop = {1, 0, 10, 12};
  auto r = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_TRUE(r) << r.error().diagnostic();
  const auto& m = std::get<CalibratedMosaic>(*r);
  EXPECT_EQ((std::array<std::uint8_t, 4>{m.pattern[0], m.pattern[1], m.pattern[2], m.pattern[3]}),
            (std::array<std::uint8_t, 4>{1, 0, 2, 1}));
  EXPECT_EQ(m.width, 10u);
  // Output sample (0, 0) is sensor column 1: a green site.
  EXPECT_EQ(m.label(0, 0), 1);
  EXPECT_EQ(m.label(1, 0), 0);
}

TEST(RawCalibrate, PerLabelWhiteBelowEffectiveBlackIsRefused) {
  RawSensorFrame f = small_frame(SceneLayout::Bayer);
  f.white_level = 4000;
  f.samples = std::vector<std::uint16_t>(12 * 12, 600);
  f.black_levels = raw_source::RawBlackLevels{500, {0, 20, 0, 0}, raw_source::RawBlackPattern{{10, 0, 0, 0}, 2, 2}};
  f.label_whites = std::array<std::uint32_t, 4>{4000, 530, 4000, 4000};
  ASSERT_EQ(f.validate(), raw_source::kRawFrameValid);
  auto r = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(variant_of<InvalidCalibration>(r.error()).text, "Channel white must exceed every effective black");
  // One level higher and the same frame calibrates.
  f.label_whites = std::array<std::uint32_t, 4>{4000, 531, 4000, 4000};
  EXPECT_TRUE(calibrate_sensor_frame(f, kDevelopBudget, {}));
  f.black_levels.reset();
  auto missing = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(variant_of<MissingCalibration>(missing.error()).text, "black");
}

TEST(RawCalibrate, WhiteLinearisationAndClipFlags) {
  RawSensorFrame f = small_frame(SceneLayout::Bayer, 4, 4);
  f.black_levels = raw_source::RawBlackLevels{100, {0, 0, 0, 0}, std::nullopt};
  f.white_level = 1100;
  std::vector<std::uint16_t> s(16, 600);
  s[0] = 1100;  // at white
  s[1] = 3000;  // beyond the last table index
  f.samples = s;
  auto plain = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_TRUE(plain);
  const auto& m = std::get<CalibratedMosaic>(*plain);
  EXPECT_EQ(m.samples[0], 1.0f);
  EXPECT_EQ(m.clip[0], 1);
  EXPECT_FLOAT_EQ(m.samples[2], 0.5f);
  EXPECT_EQ(m.clip[2], 0);

  // A table maps white above itself; the clip flag still follows the raw value.
  std::vector<std::uint16_t> table(1200);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i);
  table[1100] = 1600;
  table[1199] = 2100;
  f.linearization = table;
  auto lin = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_TRUE(lin);
  const auto& l = std::get<CalibratedMosaic>(*lin);
  EXPECT_FLOAT_EQ(l.samples[0], 1.5f);
  EXPECT_EQ(l.clip[0], 1);
  EXPECT_FLOAT_EQ(l.samples[1], 2.0f);  // last entry
  EXPECT_EQ(l.clip[1], 1);
  EXPECT_FLOAT_EQ(l.samples[2], 0.5f);
}

TEST(RawCalibrate, BlackPatternAndDarkSamplesAreNotClamped) {
  RawSensorFrame f = small_frame(SceneLayout::Rgb, 2, 2);
  f.black_levels = raw_source::RawBlackLevels{100, {0, 10, 20, 0}, raw_source::RawBlackPattern{{0, 5, 7, 9}, 2, 2}};
  f.white_level = 1100;
  f.samples = std::vector<std::uint16_t>(12, 50);
  auto r = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_TRUE(r);
  const auto& rgb = std::get<CalibratedRgb>(*r);
  // Pixel (1, 0), green: black = 5 + 100 + 10.
  EXPECT_FLOAT_EQ(rgb.samples[4], float((50.0 - 115.0) / (1100.0 - 115.0)));
  EXPECT_LT(rgb.samples[4], 0.0f);
}

TEST(RawCalibrate, BudgetRefusedBeforeAllocation) {
  RawSensorFrame f = small_frame(SceneLayout::Bayer, 16, 8);
  // 4 * 128 output + 2 * 128 samples + 128 mask.
  const std::uint64_t needed = calibration_budget_estimate(f);
  EXPECT_EQ(needed, 4u * 128 + 2u * 128 + 128);
  auto r = calibrate_sensor_frame(f, needed - 1, {});
  ASSERT_FALSE(r);
  const auto& e = variant_of<MemoryBudgetExceeded>(r.error());
  EXPECT_EQ(e.needed, needed);
  EXPECT_EQ(e.limit, needed - 1);
  EXPECT_TRUE(calibrate_sensor_frame(f, needed, {}));

  // A validation size refusal reports the largest value.
  f.width = 70000;
  auto big = calibrate_sensor_frame(f, kDevelopBudget, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(variant_of<MemoryBudgetExceeded>(big.error()).needed, std::numeric_limits<std::uint64_t>::max());
}

TEST(RawCalibrate, CancelledBeforeStart) {
  RawSensorFrame f = small_frame(SceneLayout::Bayer);
  auto r = calibrate_sensor_frame(f, kDevelopBudget, CancelCheck{[] { return true; }});
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(r.error().value));
}

TEST(RawChunkPlan, RowsPerChunkFollowTheStageRules) {
  struct Case {
    const char* name;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"calibration 300x200 one chunk", calibration_chunk_rows(60'000, 200, 8), 200},
      {"calibration 300x300 on 8 workers", calibration_chunk_rows(90'000, 300, 8), 38},
      {"calibration at most 16 chunks", calibration_chunk_rows(1'000'000, 1000, 64), 63},
      {"white balance serial below threshold", white_balance_band_rows(262'143, 10, 8), 10},
      {"white balance 10 rows of 26,215 on 4", white_balance_band_rows(262'150, 10, 4), 3},
      {"white balance one processor", white_balance_band_rows(1'000'000, 10, 1), 10},
      {"colour 100 rows on 16", colour_band_rows(100, 16), 25},
      {"colour 10 rows", colour_band_rows(10, 16), 10},
      {"colour at most 8 bands", colour_band_rows(1000, 16), 125},
      {"exposure at most 8 chunks", worker_chunk_rows(100, 16), 13},
      {"exposure no more chunks than rows", worker_chunk_rows(3, 16), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // 300 rows of 38: eight chunks, the last 34 rows.
  std::vector<std::uint32_t> sizes;
  std::mutex lock;
  run_row_chunks(300, 38, [&](std::uint32_t a, std::uint32_t b) {
    std::lock_guard g(lock);
    sizes.push_back(b - a);
  });
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{34, 38, 38, 38, 38, 38, 38, 38}));
}

}  // namespace
}  // namespace orvo::engine::raw_develop
