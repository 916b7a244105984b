#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"
#include "engine/raw_develop/test_scene.h"
#include "native/test_support/image_fixtures.h"

namespace orvo::engine::raw_develop {
namespace {

using testing::SceneLayout;
using testing::SceneSpec;

RawSensorFrame frame_of(SceneLayout layout, std::uint32_t w, std::uint32_t h, const testing::Scene& scene,
                        bool float_samples = false) {
  SceneSpec desc;
  desc.layout = layout;
  desc.width = w;
  desc.height = h;
  desc.float_samples = float_samples;
  return testing::render_scene(desc, scene);
}

RawDevelopParams params(std::uint8_t demosaic = 0, std::uint8_t highlight = 0) {
  RawDevelopParams p;
  p.demosaic = demosaic;
  p.highlight_mode = highlight;
  return p;
}

TEST(RawDevelop, ParameterRefusals) {
  const RawSensorFrame f = frame_of(SceneLayout::Bayer, 8, 8, testing::flat_scene(0.3));
  struct Case {
    const char* name;
    std::function<void(RawDevelopParams&)> edit;
    const char* text;
  };
  const Case cases[] = {
      {"version 2", [](RawDevelopParams& p) { p.version = 2, p.exposure_ev = NAN; },
       "unsupported develop parameter version 2"},
      {"exposure 128", [](RawDevelopParams& p) { p.exposure_ev = 128; }, "exposure must have a finite positive f32 gain"},
      {"exposure -150", [](RawDevelopParams& p) { p.exposure_ev = -150; }, "exposure must have a finite positive f32 gain"},
      {"exposure NaN", [](RawDevelopParams& p) { p.exposure_ev = NAN; }, "exposure must have a finite positive f32 gain"},
      {"kelvin -0", [](RawDevelopParams& p) { p.white_balance = WhiteBalanceChoice::temperature(-0.0f, 0); },
       "invalid WB temperature/tint"},
      {"kelvin 0", [](RawDevelopParams& p) { p.white_balance = WhiteBalanceChoice::temperature(0.0f, 0); },
       "invalid WB temperature/tint"},
      {"tint infinite", [](RawDevelopParams& p) { p.white_balance = WhiteBalanceChoice::temperature(5000, INFINITY); },
       "invalid WB temperature/tint"},
      {"multiplier negative", [](RawDevelopParams& p) { p.white_balance = WhiteBalanceChoice::multipliers(1, -1, 1); },
       "invalid WB multipliers"},
      {"subnormal kelvin reaches the range check",
       [](RawDevelopParams& p) { p.white_balance = WhiteBalanceChoice::temperature(1e-40f, -3); },
       "temperature or tint outside admitted range"},
  };
  for (const auto& c : cases) {
    RawDevelopParams p = params();
    c.edit(p);
    auto r = develop(f, p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  RawDevelopParams zero = params();
  zero.exposure_ev = 0;
  EXPECT_TRUE(develop(f, zero));
}

TEST(RawDevelop, MemoryBudgetRefusedBeforeAllocation) {
  RawSensorFrame f;
  f.layout.kind = 0;
  f.width = 10'000;
  f.height = 7'000;
  f.active_area = {0, 0, 10'000, 7'000};
  f.crop = f.active_area;
  f.white_level = 4095;
  f.samples = std::vector<std::uint16_t>(70'000'000);
  struct Case {
    std::uint8_t kind, demosaic, highlight;
    std::uint64_t needed;
  };
  const Case cases[] = {
      {0, 0, 0, 1'330'000'000},
      {0, 1, 0, 140'000'000 + 70'000'000ull * 21},
      {0, 200, 1, 140'000'000 + 70'000'000ull * 21},  // every directional value costs the same
      {0, 0, 2, 140'000'000 + 70'000'000ull * 30},
      {1, 0, 0, 140'000'000 + 70'000'000ull * 44},
  };
  for (const auto& c : cases) {
    f.layout.kind = c.kind;
    auto r = develop(f, params(c.demosaic, c.highlight));
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<MemoryBudgetExceeded>(r.error().value)) << r.error().diagnostic();
    EXPECT_EQ(std::get<MemoryBudgetExceeded>(r.error().value).needed, c.needed);
    EXPECT_EQ(std::get<MemoryBudgetExceeded>(r.error().value).limit, kDevelopBudget);
    EXPECT_EQ(r.error().diagnostic(),
              "MemoryBudgetExceeded { needed: " + std::to_string(c.needed) + ", limit: 1200000000 }");
  }
}

struct Mode {
  SceneLayout layout;
  std::uint8_t demosaic;
  std::uint8_t highlight;
};

std::vector<Mode> every_mode() {
  std::vector<Mode> modes;
  for (std::uint8_t h : {0, 1, 2}) {
    modes.push_back({SceneLayout::Bayer, 0, h});
    modes.push_back({SceneLayout::Bayer, 1, h});
    modes.push_back({SceneLayout::XTrans, 0, h});
    modes.push_back({SceneLayout::Rgb, 0, h});
  }
  return modes;
}

TEST(RawDevelop, FlatNeutralStaysNeutralInEveryMode) {
  for (const auto& m : every_mode()) {
    const RawSensorFrame f = frame_of(m.layout, 30, 24, testing::flat_scene(0.4), true);
    auto r = develop(f, params(m.demosaic, m.highlight));
    ASSERT_TRUE(r) << r.error().diagnostic();
    ASSERT_EQ(r->samples.size(), 30u * 24 * 3);
    for (std::size_t i = 0; i < r->samples.size(); i += 3) {
      const float* p = &r->samples[i];
      ASSERT_NEAR(p[0], p[1], 1e-5) << int(m.layout) << " " << int(m.demosaic) << " " << int(m.highlight);
      ASSERT_NEAR(p[2], p[1], 1e-5) << int(m.layout) << " " << int(m.demosaic) << " " << int(m.highlight);
      ASSERT_NEAR(p[1], 0.4 * 0.8, 1e-4);
    }
  }
}

// Patch means of the developed chart against the scene, interiors only.
void expect_chart(const DevelopedImage& img, std::uint32_t patch, double tolerance, const char* what) {
  for (std::uint32_t py = 0; py < 4; ++py) {
    for (std::uint32_t px = 0; px < 6; ++px) {
      std::array<double, 3> sum{};
      std::uint32_t n = 0;
      for (std::uint32_t y = py * patch + 8; y < (py + 1) * patch - 8; ++y) {
        for (std::uint32_t x = px * patch + 8; x < (px + 1) * patch - 8; ++x) {
          for (int c = 0; c < 3; ++c) sum[c] += img.samples[(std::size_t{y} * img.width + x) * 3 + c];
          ++n;
        }
      }
      const auto& want = testing::chart_patches()[py * 6 + px];
      for (int c = 0; c < 3; ++c) {
        const double mean = sum[c] / n / 0.8;
        ASSERT_TRUE(std::isfinite(mean));
        EXPECT_NEAR(mean, want[c], want[c] * tolerance) << what << " patch " << px << "," << py << " channel " << c;
      }
    }
  }
}

TEST(RawDevelop, ColourChartComesBackInTheWorkingSpace) {
  constexpr std::uint32_t kPatch = 24;  // interiors clear of the 13 x 13 X-Trans window
  for (const auto& m : every_mode()) {
    if (m.highlight == 0) continue;  // bright patches exceed the common clip level by design
    const RawSensorFrame f = frame_of(m.layout, 6 * kPatch, 4 * kPatch, testing::chart_scene(kPatch));
    auto r = develop(f, params(m.demosaic, m.highlight));
    ASSERT_TRUE(r) << r.error().diagnostic();
    for (float v : r->samples) ASSERT_TRUE(std::isfinite(v));
    expect_chart(*r, kPatch, 0.01, m.layout == SceneLayout::XTrans ? "x-trans" : "bayer/rgb");
  }
}

TEST(RawDevelop, ThreadCountDoesNotChangeTheResult) {
  // Large enough for the banded stages to split (over 262,144 values).
  for (const auto& m : every_mode()) {
    const RawSensorFrame f = frame_of(m.layout, 400, 240, testing::chart_scene(40));
    DevelopedImage one, eight;
    {
      ScopedProcessorCount count(1);
      auto r = develop(f, params(m.demosaic, m.highlight));
      ASSERT_TRUE(r);
      one = std::move(*r);
    }
    {
      ScopedProcessorCount count(8);
      auto r = develop(f, params(m.demosaic, m.highlight));
      ASSERT_TRUE(r);
      eight = std::move(*r);
    }
    ASSERT_EQ(one.samples.size(), eight.samples.size());
    EXPECT_EQ(std::memcmp(one.samples.data(), eight.samples.data(), one.samples.size() * 4), 0);
  }
}

TEST(RawDevelop, ClippedHighlightsReconstructToNeutral) {
  // A bright neutral disc blown out on the sensor: clip and reconstruct keep
  // it neutral, off leaves the white-balance cast.
  auto scene = [](std::uint32_t x, std::uint32_t y) {
    const double dx = double(x) - 24, dy = double(y) - 24;
    const double v = dx * dx + dy * dy < 100 ? 3.0 : 0.3;
    return std::array<double, 3>{v, v, v};
  };
  const RawSensorFrame f = frame_of(SceneLayout::Bayer, 48, 48, scene);
  for (std::uint8_t mode : {0, 2}) {
    auto r = develop(f, params(0, mode));
    ASSERT_TRUE(r);
    const float* c = &r->samples[(24 * 48 + 24) * 3];
    EXPECT_NEAR(c[0], c[1], 1e-4) << int(mode);
    EXPECT_NEAR(c[2], c[1], 1e-4) << int(mode);
  }
  auto off = develop(f, params(0, 1));
  ASSERT_TRUE(off);
  const float* c = &off->samples[(24 * 48 + 24) * 3];
  EXPECT_GT(std::fabs(c[0] - c[1]) + std::fabs(c[2] - c[1]), 0.01);
}

TEST(RawDevelop, OddCropAndThreeChannelFrames) {
  SceneSpec desc;
  desc.width = 99;
  desc.height = 67;
  desc.crop_left = 3;
  desc.crop_top = 1;
  desc.crop_width = 90;
  desc.crop_height = 64;
  const RawSensorFrame f = testing::render_scene(desc, testing::flat_scene(0.5));
  auto r = develop(f, params(1, 2));
  ASSERT_TRUE(r) << r.error().diagnostic();
  EXPECT_EQ(r->width, 90u);
  EXPECT_EQ(r->height, 64u);
  for (std::size_t i = 0; i < r->samples.size(); ++i) ASSERT_NEAR(r->samples[i], 0.4f, 2e-4) << i;
}

// Linear BT.2020 to display sRGB for looking at a develop.
std::vector<std::uint8_t> to_srgb8(const DevelopedImage& img, double scale) {
  const Mat3 m = mul3(*invert3(srgb_to_xyz_matrix()), bt2020_to_xyz_matrix());
  std::vector<std::uint8_t> out(std::size_t{img.width} * img.height * 4, 255);
  for (std::size_t i = 0; i < std::size_t{img.width} * img.height; ++i) {
    const float* p = &img.samples[i * 3];
    for (int c = 0; c < 3; ++c) {
      double v = (m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2]) * scale;
      v = std::clamp(v, 0.0, 1.0);
      v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      out[i * 4 + c] = static_cast<std::uint8_t>(std::lround(v * 255.0));
    }
  }
  return out;
}

TEST(RawDevelop, SavesLookablePngsWhenAsked) {
  // ORVO_RAW_DEVELOP_PNG_DIR=<folder> keeps the developed charts for a look.
  const char* dir = std::getenv("ORVO_RAW_DEVELOP_PNG_DIR");
  for (auto layout : {SceneLayout::Bayer, SceneLayout::XTrans}) {
    SceneSpec desc;
    desc.layout = layout;
    desc.width = 6 * 40;
    desc.height = 4 * 40;
    const RawSensorFrame f = testing::render_scene(desc, testing::chart_scene(40));
    auto r = develop(f, params(1, 2));
    ASSERT_TRUE(r);
    const auto rgba = to_srgb8(*r, 1.0 / 0.8);
    // The neutral row comes out grey in sRGB as well.
    const std::size_t grey = (std::size_t{3 * 40 + 20} * r->width + 3 * 40 + 20) * 4;
    EXPECT_NEAR(rgba[grey], rgba[grey + 1], 1);
    EXPECT_NEAR(rgba[grey + 2], rgba[grey + 1], 1);
    if (dir) {
      native::testing::write_png(std::filesystem::path(dir) /
                                     (layout == SceneLayout::Bayer ? "raw_develop_bayer.png" : "raw_develop_xtrans.png"),
                                 r->width, r->height, 4, rgba);
    }
  }
}

}  // namespace
}  // namespace orvo::engine::raw_develop
