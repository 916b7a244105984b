#include "engine/render_contract/params_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace orvo::engine::render_contract {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Row {
  const char* name;
  std::function<void(RenderContractParams&)> change;
  const char* message;  // nullptr: accepted
};

LocalMask radial_mask(std::uint64_t id) {
  LocalMask m;
  m.id = id;
  m.shape = RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.3f}};
  return m;
}

void check_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    RenderContractParams p;
    row.change(p);
    const auto r = p.validate();
    if (row.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << row.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(r.error(), EngineError::invalid_parameter(row.message)) << row.name << ": " << r.error().display();
    }
  }
}

TEST(RenderContractValidate, OrderAndMessages) {
  const Row rows[] = {
      {"default", [](auto&) {}, nullptr},
      {"soft curve", [](auto& p) { p = RenderContractParams::with_soft_curve(); }, nullptr},
      {"tone guard before temperature", [](auto& p) { p.extreme_tone_guard = 2, p.temperature = 500; },
       "unsupported extreme tone guard"},
      {"tone guard 1", [](auto& p) { p.extreme_tone_guard = 1, p.colour_mixer_v2 = 1; }, nullptr},
      {"mixer version", [](auto& p) { p.colour_mixer_v2 = 2; }, "unsupported colour mixer version"},
      {"lighting before mono mix",
       [](auto& p) {
         p.lighting.emplace().schema_version = 2;
         p.mono_mix.emplace().schema_version = 2;
       },
       "lighting.newerVersion"},
      {"mono mix", [](auto& p) { p.mono_mix.emplace().schema_version = 2; }, "monoMix.newerSettings"},
      {"colour grading", [](auto& p) { p.colour_grading.emplace().blending = 101; }, "colourGrading.invalidValue"},
      {"dehaze before temperature and curves",
       [](auto& p) {
         p.develop.dehaze = 150;
         p.temperature = 500;
         p.curves.resize(3);
       },
       "hazeDetail.invalidValue"},
      {"texture NaN", [](auto& p) { p.develop.texture = kNaN; }, "hazeDetail.invalidValue"},
      {"lens blur focus missing",
       [](auto& p) {
         p.lens_blur.emplace().focus = FocusLocalMask{7};
         p.local_masks.push_back(radial_mask(6));
       },
       "lensBlur.focusMissing"},
      {"lens blur focus found",
       [](auto& p) {
         p.lens_blur.emplace().focus = FocusLocalMask{7};
         p.local_masks.push_back(radial_mask(7));
       },
       nullptr},
      {"raw white balance", [](auto& p) { p.raw_white_balance = RawWhiteBalance{5000, 0, 1000, 0}; },
       "RAW white balance Kelvin must be finite within 1667..25000"},
      {"raw tint", [](auto& p) { p.raw_white_balance = RawWhiteBalance{5000, 0, 5000, 101}; },
       "RAW white balance tint offset must be finite within -100..100"},
      {"raw as-shot tint", [](auto& p) { p.raw_white_balance = RawWhiteBalance{5000, 501, 5000, 0}; },
       "RAW as-shot tint estimate must be finite within -500..500"},
      {"temperature 100", [](auto& p) { p.temperature = 100, p.tint = -100; }, nullptr},
      {"temperature 100.01", [](auto& p) { p.temperature = 100.01f; },
       "temperature must be finite within -100..100, got 100.01"},
      {"temperature NaN", [](auto& p) { p.temperature = kNaN; }, "temperature must be finite within -100..100, got NaN"},
      {"tint", [](auto& p) { p.tint = -1e20f; }, "tint must be finite within -100..100, got -1e20"},
      {"exposure inf", [](auto& p) { p.exposure_ev = kInf; }, "exposure must be finite within -20..20 EV, got inf"},
      {"levels out_black", [](auto& p) { p.levels.out_black = -1; },
       "levels out_black must be finite within 0..255, got -1.0"},
      {"levels in_white before gamma", [](auto& p) { p.levels.in_white = 256, p.levels.in_gamma = 0; },
       "levels in_white must be finite within 0..255, got 256.0"},
      {"gamma 0.1", [](auto& p) { p.levels.in_gamma = 0.1f; }, nullptr},
      {"gamma 0.09", [](auto& p) { p.levels.in_gamma = 0.09f; },
       "levels in_gamma must be finite within 0.1..3.0, got 0.09"},
      {"767 curve samples", [](auto& p) { p.curves.assign(767, 0.5f); },
       "curves must be empty or 768 samples, got 767"},
      {"curve sample 5",
       [](auto& p) {
         p.curves.assign(768, 0.5f);
         p.curves[5] = 1.5f;
       },
       "curves sample 5 must be finite within 0..1, got 1.5"},
      {"hue 180", [](auto& p) { p.hsl[7].hue_shift = 180; }, nullptr},
      {"hue 180.5 on channel 3", [](auto& p) { p.hsl[3].hue_shift = 180.5f; },
       "hsl channel 3 hue_shift must be finite within -180..180, got 180.5"},
      {"luminance", [](auto& p) { p.hsl[0].luminance_shift = -100.5f; },
       "hsl channel 0 luminance_shift must be finite within -100..100, got -100.5"},
      {"channel 0 before channel 1", [](auto& p) { p.hsl[1].saturation_shift = -101, p.hsl[0].luminance_shift = kNaN; },
       "hsl channel 0 luminance_shift must be finite within -100..100, got NaN"},
      {"shadow amount", [](auto& p) { p.shadow_highlight.highlight_amount = -200; },
       "shadow_highlight highlight_amount must be finite within -100..100, got -200.0"},
      {"shadow width", [](auto& p) { p.shadow_highlight.shadow_width = -0.5f; },
       "shadow_highlight shadow_width must be finite within 0..100, got -0.5"},
      {"lut size 65", [](auto& p) { p.lut_size = 65; }, "lut_size must be 0 or 2..=64, got 65"},
      {"lut size 2 needs 24", [](auto& p) { p.lut_size = 2, p.lut.assign(23, 0.5f); },
       "lut needs 24 entries for size 2, got 23"},
      {"lut size 2 with 24", [](auto& p) { p.lut_size = 2, p.lut.assign(24, 0.5f); }, nullptr},
      {"lut size 1 empty", [](auto& p) { p.lut_size = 1; }, nullptr},
      {"lut data without size", [](auto& p) { p.lut.assign(24, 0.5f); }, "lut data requires lut_size >= 2"},
      {"lut entries -1 and 2",
       [](auto& p) {
         p.lut_size = 2;
         p.lut.assign(24, -1.0f);
         p.lut[23] = 2.0f;
       },
       nullptr},
      {"lut entry 2.01",
       [](auto& p) {
         p.lut_size = 2;
         p.lut.assign(24, 0.0f);
         p.lut[7] = 2.01f;
       },
       "lut entry 7 must be finite near 0..1, got 2.01"},
      // Long tables are scanned in blocks; the first bad entry is still named.
      {"lut 64 entry NaN",
       [](auto& p) {
         p.lut_size = 64;
         p.lut.assign(786432, 0.5f);
         p.lut[700001] = kNaN;
         p.lut[786431] = 3;
       },
       "lut entry 700001 must be finite near 0..1, got NaN"},
      {"curve sample inf at the end",
       [](auto& p) {
         p.curves.assign(768, 0.5f);
         p.curves[767] = -kInf;
       },
       "curves sample 767 must be finite within 0..1, got -inf"},
      {"lut strength", [](auto& p) { p.lut_strength = 1.5f; }, "lut_strength must be finite within 0..1, got 1.5"},
      {"vignette -100", [](auto& p) { p.develop.vignette = -100; }, nullptr},
      {"sharpen -1", [](auto& p) { p.develop.sharpen = -1; }, "develop sharpen must be finite within 0..100, got -1.0"},
      {"distortion", [](auto& p) { p.develop.distortion = 100.5f; },
       "develop distortion must be finite within -100..100, got 100.5"},
      {"grain before vignette", [](auto& p) { p.develop.grain = 101, p.develop.vignette = 101; },
       "develop grain must be finite within 0..100, got 101.0"},
      {"basic saturation before blur", [](auto& p) { p.basic.saturation = 1.5f, p.basic.blur = 2; },
       "basic brightness, contrast and saturation must be finite within -1..1"},
      {"basic blur", [](auto& p) { p.basic.blur = 2; }, "basic blur must be finite within 0..1"},
      {"five masks",
       [](auto& p) {
         for (std::uint64_t id = 1; id <= 5; ++id) p.local_masks.push_back(radial_mask(id));
       },
       "invalid local adjustment mask metadata"},
  };
  check_rows(rows);
}

TEST(RenderContractValidate, LocalMaskChecks) {
  auto with_masks = [](std::vector<LocalMask> masks) {
    return [masks](RenderContractParams& p) { p.local_masks = masks; };
  };
  auto linear = [](float end_x) {
    LocalMask m = radial_mask(1);
    m.shape = LinearShape<MaskFamily>{{0, 0}, {end_x, 1}};
    return m;
  };
  auto radial_radius = [](float r) {
    LocalMask m = radial_mask(1);
    m.shape = RadialShape<MaskFamily>{{0.5f, 0.5f}, {r, 0.1f}};
    return m;
  };
  auto raster = [](std::uint64_t source, std::uint32_t w) {
    LocalMask m = radial_mask(1);
    m.shape = RasterShape<MaskFamily>{RasterMaskRef{source, w, 10, RasterMaskOrigin::paint}};
    return m;
  };
  auto v1 = [](LocalMask m, float amount, std::uint16_t feather_px) {
    m.local_adjust_v1 = LocalAdjustV1Settings{1, amount, 0, 0, 0, 0};
    m.raster_feather_px = feather_px;
    return m;
  };
  auto composite = [](std::size_t components, std::uint32_t version) {
    LocalMask m = radial_mask(1);
    CompositeShape c;
    c.version = version;
    c.components.resize(components);
    m.shape = c;
    return m;
  };
  const char* meta = "invalid local adjustment mask metadata";
  LocalMask far_linear = linear(std::numeric_limits<float>::infinity());
  LocalMask exposure = radial_mask(2);
  exposure.adjustments.exposure = 3.5f;
  LocalMask feather = radial_mask(1);
  feather.feather = -0.0f;
  const Row rows[] = {
      {"duplicate ids", with_masks({radial_mask(3), radial_mask(3)}), meta},
      {"four masks", with_masks({radial_mask(1), radial_mask(2), radial_mask(3), radial_mask(4)}), nullptr},
      {"linear end 1.25", with_masks({linear(1.25f)}), nullptr},
      {"linear end 1.26", with_masks({linear(1.26f)}), meta},
      {"linear end infinite", with_masks({far_linear}), meta},
      {"radius -0", with_masks({radial_radius(-0.0f)}), nullptr},
      {"radius -0.001", with_masks({radial_radius(-0.001f)}), meta},
      {"raster source 0", with_masks({raster(0, 10)}), "local mask raster source id must be positive"},
      {"raster too wide", with_masks({raster(5, 40000)}), meta},
      {"raster", with_masks({raster(5, 10)}), nullptr},
      {"exposure", with_masks({radial_mask(1), exposure}), meta},
      {"feather -0", with_masks({feather}), nullptr},
      {"v1 radial with raster feather", with_masks({v1(radial_mask(1), 50, 2)}), meta},
      {"radial with raster feather", with_masks({[] {
         LocalMask m = radial_mask(1);
         m.raster_feather_px = 2;
         return m;
       }()}),
       nullptr},
      {"v1 amount 101", with_masks({v1(radial_mask(1), 101, 0)}), meta},
      {"v1 linear", with_masks({v1(linear(1), 10, 0)}), meta},
      {"composite without components", with_masks({composite(0, 1)}), "local_mask.component_limit"},
      {"composite of nine", with_masks({composite(9, 1)}), "local_mask.component_limit"},
      {"composite of eight", with_masks({composite(8, 1)}), nullptr},
  };
  check_rows(rows);
  RenderContractParams newer;
  newer.local_masks = {composite(2, 2)};
  EXPECT_EQ(newer.validate().error(), EngineError::unsupported_operation("local_mask.newer_format"));
}

TEST(RenderContractValidate, CurvePointsMustAgreeWithTheCurves) {
  CurvePoints points;
  points.master = {{0, 0}, {255, 255}};
  points.red = {{0, 0}, {128, 200}, {255, 255}};
  points.green = points.blue = points.master;
  const auto p = RenderContractParams{}.with_curve_points(points);
  ASSERT_TRUE(p.has_value()) << p.error().display();
  EXPECT_TRUE(p->validate());
  EXPECT_EQ(p->curve_points, points);

  auto edited = *p;
  edited.curves[300] = 0.25f;
  EXPECT_EQ(edited.validate().error(), EngineError::invalid_parameter("curve points disagree with sampled curves"));
  edited.curve_points.reset();
  EXPECT_TRUE(edited.validate());

  // 0.0 and -0.0 differ as stored samples.
  auto negative_zero = *p;
  negative_zero.curves[0] = -0.0f;
  EXPECT_FALSE(negative_zero.check_curve_points());

  auto bad = points;
  bad.blue = {{0, 0}};
  const auto refused = RenderContractParams{}.with_curve_points(bad);
  EXPECT_EQ(refused.error(), EngineError::invalid_parameter("curve points blue needs 2..=256 points, got 1"));
}

}  // namespace
}  // namespace orvo::engine::render_contract
