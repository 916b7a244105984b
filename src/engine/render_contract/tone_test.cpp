#include "engine/render_contract/tone.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/render_contract/colour_mixer.h"
#include "engine/render_contract/curve_points.h"
#include "engine/render_contract/curve_table.h"
#include "engine/render_contract/mono_mix.h"

namespace orvo::engine::render_contract {
namespace {

std::vector<float> identity_curves() {
  std::vector<float> t(768);
  for (std::size_t i = 0; i < 768; ++i) t[i] = static_cast<float>(i % 256) / 255.0f;
  return t;
}

// A LUT of n^3 nodes mapping (r, g, b) to (g, b, r): visibly not the identity.
std::vector<float> rotating_lut(std::uint32_t n) {
  std::vector<float> lut;
  for (std::uint32_t b = 0; b < n; ++b) {
    for (std::uint32_t g = 0; g < n; ++g) {
      for (std::uint32_t r = 0; r < n; ++r) {
        const float d = static_cast<float>(n - 1);
        lut.insert(lut.end(), {g / d, b / d, r / d});
      }
    }
  }
  return lut;
}

Rgb chain(const RenderContractParams& p, Rgba px) {
  return tone_pixel_cpu(px, p, extreme_tone_guard_for(p)).rgb;
}

struct ChainRow {
  std::string name;
  std::function<void(RenderContractParams&)> edit;
  Rgba input;
  Rgb expected;
  float tolerance;  // 0: bit for bit
};

TEST(ToneChain, WorkedValues) {
  const std::vector<ChainRow> rows = {
      {"neutral keeps in-range pixels", [](auto&) {}, {0.2f, 0.5f, 0.9f, 1}, {0.2f, 0.5f, 0.9f}, 0},
      {"neutral with identity curves",
       [](auto& p) { p.curves = identity_curves(); },
       {0.1f, 0.7f, 1, 0.5f},
       {0.1f, 0.7f, 1},
       0},
      {"neutral clamps 1.2 to 1", [](auto&) {}, {1.2f, -0.1f, 0.5f, 1}, {1, 0, 0.5f}, 0},
      {"float source keeps 1.2",
       [](auto& p) { p.float_source = true; },
       {1.2f, -0.1f, 0.5f, 1},
       {1.2f, 0, 0.5f},
       0},
      {"exposure +1 doubles before levels",
       [](auto& p) { p.exposure_ev = 1; },
       {0.25f, 0.6f, 0.1f, 1},
       {0.5f, 1, 0.2f},
       0},
      {"temperature 100 scales red and blue",
       [](auto& p) { p.temperature = 100; },
       {0.4f, 0.4f, 0.4f, 1},
       {0.5f, 0.4f, 0.3f},
       1e-6f},
      {"tint 100 scales green by 0.82",
       [](auto& p) { p.tint = 100; },
       {0.5f, 0.5f, 0.5f, 1},
       {0.525f, 0.41f, 0.525f},
       1e-6f},
      {"levels black and white points",
       [](auto& p) {
         p.levels = {51, 1, 204, 0, 255};
       },
       {0.2f, 0.5f, 0.8f, 1},
       {0, 0.5f, 1},
       1e-6f},
      {"767 curve samples are ignored",
       [](auto& p) { p.curves.assign(767, 0.5f); },
       {0.2f, 0.3f, 0.4f, 1},
       {0.2f, 0.3f, 0.4f},
       0},
      {"one sample off the identity is applied",
       [](auto& p) {
         p.curves = identity_curves();
         p.curves[0] = std::numeric_limits<float>::denorm_min();
       },
       {0, 0.5f, 0.5f, 1},
       {std::numeric_limits<float>::denorm_min(), 0.5f, 0.5f},
       0},
      {"HSL red +30 turns pure red orange",
       [](auto& p) { p.hsl[0].hue_shift = 30; },
       {1, 0, 0, 1},
       {1, 0.5f, 0},
       1e-5f},
      {"HSL orange does not reach pure red",
       [](auto& p) { p.hsl[1].hue_shift = 90; },
       {1, 0, 0, 1},
       {1, 0, 0},
       0},
      {"mixer v2 red +30 turns pure red orange",
       [](auto& p) {
         p.colour_mixer_v2 = 1;
         p.hsl[0].hue_shift = 30;
       },
       {1, 0, 0, 1},
       {1, 0.5f, 0},
       1e-5f},
      {"mixer v2 luminance +50 on V 0.8 clamps",
       [](auto& p) {
         p.colour_mixer_v2 = 1;
         p.hsl[0].luminance_shift = 50;
       },
       {0.8f, 0.2f, 0.2f, 1},
       {1, 0.25f, 0.25f},
       1e-5f},
      {"mixer v2 luminance +50 on V 0.8 with extended range",
       [](auto& p) {
         p.colour_mixer_v2 = 1;
         p.hsl[0].luminance_shift = 50;
         p.float_source = true;
       },
       {0.8f, 0.2f, 0.2f, 1},
       {1.3f, 0.325f, 0.325f},
       1e-5f},
      {"shadows +100 with full width double dark values",
       [](auto& p) {
         p.shadow_highlight = {100, 100, 0, 50};
       },
       {0.1f, 0.2f, 0.3f, 1},
       {0.2f, 0.4f, 0.6f},
       0},
      {"LUT of size 1 is skipped",
       [](auto& p) {
         p.lut = rotating_lut(1);
         p.lut_size = 1;
       },
       {0.2f, 0.4f, 0.6f, 1},
       {0.2f, 0.4f, 0.6f},
       0},
      {"LUT of strength 0 is skipped",
       [](auto& p) {
         p.lut = rotating_lut(2);
         p.lut_size = 2;
         p.lut_strength = 0;
       },
       {0.2f, 0.4f, 0.6f, 1},
       {0.2f, 0.4f, 0.6f},
       0},
      {"LUT of the wrong length is skipped",
       [](auto& p) {
         p.lut = rotating_lut(3);
         p.lut_size = 2;
       },
       {0.2f, 0.4f, 0.6f, 1},
       {0.2f, 0.4f, 0.6f},
       0},
      {"LUT at strength 1 rotates the channels",
       [](auto& p) {
         p.lut = rotating_lut(2);
         p.lut_size = 2;
       },
       {0.2f, 0.4f, 0.6f, 1},
       {0.4f, 0.6f, 0.2f},
       1e-6f},
      {"LUT at strength 2 acts as 1",
       [](auto& p) {
         p.lut = rotating_lut(2);
         p.lut_size = 2;
         p.lut_strength = 2;
       },
       {0.2f, 0.4f, 0.6f, 1},
       {0.4f, 0.6f, 0.2f},
       1e-6f},
  };
  for (const ChainRow& row : rows) {
    SCOPED_TRACE(row.name);
    RenderContractParams p;
    row.edit(p);
    const ToneResult out = tone_pixel_cpu(row.input, p, extreme_tone_guard_for(p));
    for (std::size_t c = 0; c < 3; ++c) {
      if (row.tolerance == 0) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.rgb[c]),
                  std::bit_cast<std::uint32_t>(row.expected[c]))
            << "channel " << c << ": " << out.rgb[c] << " vs " << row.expected[c];
      } else {
        EXPECT_NEAR(out.rgb[c], row.expected[c], row.tolerance) << "channel " << c;
      }
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.alpha), std::bit_cast<std::uint32_t>(row.input[3]));
    EXPECT_EQ(out.toe_floor, 0.0f);
  }
}

TEST(ToneChain, GammaIsClampedToItsRange) {
  const Rgba px{0.3f, 0.5f, 0.7f, 1};
  auto with_gamma = [&](float g) {
    RenderContractParams p;
    p.levels.in_gamma = g;
    return chain(p, px);
  };
  EXPECT_EQ(with_gamma(0.05f), with_gamma(0.1f));
  EXPECT_EQ(with_gamma(4), with_gamma(3));
  EXPECT_NE(with_gamma(3), with_gamma(2));
  EXPECT_NEAR(with_gamma(0.1f)[0], std::pow(0.3f, 10.0f), 1e-9);
  EXPECT_NEAR(with_gamma(4)[1], std::pow(0.5f, 0.33333334f), 1e-7);
}

// A record with every stage of the chain on; the chain must equal its stages
// run one after another in the documented order.
RenderContractParams everything_on() {
  RenderContractParams p;
  p.raw_white_balance = RawWhiteBalance{5000, 3, 6200, 10};
  p.temperature = 20;
  p.tint = -10;
  p.exposure_ev = 0.3f;
  p.levels = {10, 1.2f, 245, 5, 250};
  const auto soft = soft_curve_channel();
  for (int c = 0; c < 3; ++c) p.curves.insert(p.curves.end(), soft.begin(), soft.end());
  p.hsl[0] = {12, 20, -10};
  p.hsl[3] = {-20, -30, 15};
  p.hsl[5] = {8, 40, 5};
  p.colour_mixer_v2 = 1;
  p.shadow_highlight = {25, 40, -30, 60};
  MonoMixParams mix;
  mix.mixer_enabled = true;
  mix.matrix = {{{0.9f, 0.1f, 0.05f, 0.01f}, {0.05f, 0.9f, 0.05f, 0}, {0, 0.2f, 0.8f, -0.02f}}};
  p.mono_mix = mix;
  ColourGradingParams grading;
  grading.shadows = {210, 0.4f};
  grading.midtones = {40, 0.2f};
  grading.highlights = {50, 0.6f};
  grading.blending = 30;
  grading.balance = -20;
  p.colour_grading = grading;
  p.lut = rotating_lut(5);
  p.lut_size = 5;
  p.lut_strength = 0.4f;
  return p;
}

TEST(ToneChain, EqualsItsStagesInOrder) {
  const RenderContractParams p = everything_on();
  const ToneSetup setup = prepare_tone(p, std::nullopt);
  ASSERT_TRUE(setup.white_balance);
  ASSERT_TRUE(setup.curves && setup.hsl && setup.mono_mix && setup.grading && setup.lut);
  const auto grading = prepare_colour_grading(*p.colour_grading);
  ASSERT_TRUE(grading.has_value());
  const Rgb gains = raw_white_balance_gains(*p.raw_white_balance);

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.05f, 1.1f);
  for (int i = 0; i < 2000; ++i) {
    const Rgba px{d(rng), d(rng), d(rng), i % 7 == 0 ? 0.0f : 1.0f};
    Rgb rgb{px[0], px[1], px[2]};
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = srgb_encode(srgb_decode(rgb[c]) * gains[c]);
    rgb[0] = rgb[0] * ((1.0f + 0.25f * 0.2f) + 0.05f * -0.1f);
    rgb[1] = rgb[1] * (1.0f + (-0.18f) * -0.1f);
    rgb[2] = rgb[2] * ((1.0f - 0.25f * 0.2f) + 0.05f * -0.1f);
    for (float& c : rgb) c = c * std::exp2(0.3f);
    levels_pixel(rgb, p.levels, false);
    apply_curve_table(rgb, p.curves);
    colour_mixer_v2_pixel(rgb, p.hsl, false);
    shadow_highlight_pixel(rgb, p.shadow_highlight, false);
    const Rgba mixed = mono_mix_pixel({rgb[0], rgb[1], rgb[2], px[3]}, *p.mono_mix, false);
    rgb = apply_colour_grading({mixed[0], mixed[1], mixed[2]}, px[3], *grading);
    apply_lut_pixel(rgb, p.lut, p.lut_size, p.lut_strength);

    const ToneResult prepared = tone_pixel_cpu(px, setup);
    const ToneResult one_shot = tone_pixel_cpu(px, p, std::nullopt);
    for (std::size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(prepared.rgb[c]), std::bit_cast<std::uint32_t>(rgb[c]))
          << "pixel " << i << " channel " << c;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(one_shot.rgb[c]),
                std::bit_cast<std::uint32_t>(rgb[c]));
    }
  }
}

TEST(ToneChain, GradingCacheFollowsTheRecord) {
  RenderContractParams p;
  ColourGradingParams g;
  g.midtones = {0, 0.8f};
  p.colour_grading = g;
  const Rgba px{0.5f, 0.5f, 0.5f, 1};
  const Rgb red_tinted = chain(p, px);
  EXPECT_GT(red_tinted[0], 0.5f);
  p.colour_grading->midtones.hue_degrees = 240;  // a new record replaces the cached one
  const Rgb blue_tinted = chain(p, px);
  EXPECT_GT(blue_tinted[2], 0.5f);
  EXPECT_LT(blue_tinted[0], 0.5f);
  // A record that does not prepare leaves the pixel alone and is not cached.
  p.colour_grading->midtones.hue_degrees = 360;
  EXPECT_EQ(chain(p, px), (Rgb{0.5f, 0.5f, 0.5f}));
  p.colour_grading->midtones.hue_degrees = 240;
  EXPECT_EQ(chain(p, px), blue_tinted);
}

TEST(ToneStages, WhiteBalanceGains) {
  EXPECT_EQ(raw_white_balance_gains({5000, 0, 5000, 0}), (Rgb{1, 1, 1}));
  EXPECT_EQ(raw_white_balance_gains({5000, 0, 30000, 0}), (Rgb{1, 1, 1}));  // out of range
  EXPECT_EQ(raw_white_balance_gains({5000, 600, 6000, 0}), (Rgb{1, 1, 1}));
  const Rgb warmer = raw_white_balance_gains({5000, 0, 7000, 0});
  EXPECT_EQ(warmer[1], 1.0f);
  EXPECT_GT(warmer[0], 1.0f);
  EXPECT_LT(warmer[2], 1.0f);
  // Far from the as-shot white a gain is soft-capped below 100.
  for (const RawWhiteBalance& wb :
       {RawWhiteBalance{25000, 0, 1667, 0}, RawWhiteBalance{1667, 0, 25000, 0}}) {
    const Rgb g = raw_white_balance_gains(wb);
    for (float v : g) {
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_LT(v, 100.0f);
    }
    EXPECT_GT(std::fmax(g[0], g[2]), 1.0f);
  }
  const Rgb d65 = white_point_rgb(6504, 0);
  // The black body near 6500 K is close to the sRGB white (a few percent off
  // the locus's D65 neighbour).
  EXPECT_NEAR(d65[0] / d65[1], 1.0f, 0.08f);
  EXPECT_NEAR(d65[2] / d65[1], 1.0f, 0.08f);
  const Rgb candle = white_point_rgb(1700, 0);
  EXPECT_GT(candle[0], candle[2]);
  EXPECT_GE(candle[2], 0.001f);
}

TEST(ToneStages, GrainNoiseIsStableAcrossThreads) {
  const float here = grain_noise(0, 0);
  std::vector<float> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = grain_noise(0, 0); });
  }
  for (auto& t : threads) t.join();
  for (float v : seen)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(here));
  // The hash of (0, 0), worked by hand from the lowbias32 steps.
  std::uint32_t y = 0x9E3779B9u;
  auto hash = [](std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
  };
  EXPECT_EQ(here, static_cast<float>(hash(hash(y)) >> 8) / 16777216.0f - 0.5f);
  float lo = 1, hi = -1;
  for (std::uint32_t py = 0; py < 64; ++py) {
    for (std::uint32_t px = 0; px < 64; ++px) {
      const float n = grain_noise(px, py);
      lo = std::fmin(lo, n);
      hi = std::fmax(hi, n);
    }
  }
  EXPECT_GE(lo, -0.5f);
  EXPECT_LT(hi, 0.5f);
  EXPECT_LT(lo, -0.4f);  // spread over the whole range
  EXPECT_GT(hi, 0.4f);
}

TEST(ToneStages, VignetteAndGrain) {
  // Grain 100 adds at most +-1/32 to a mid grey.
  for (std::uint32_t i = 0; i < 200; ++i) {
    Rgb c{0.5f, 0.5f, 0.5f};
    apply_vignette_grain(c, 0, 0, i, 3 * i, 0, 100);
    EXPECT_LE(std::fabs(c[0] - 0.5f), 0.03125f);
  }
  // Vignette -100 darkens the corner by 75%, +100 brightens it.
  Rgb corner{0.4f, 0.4f, 0.4f};
  apply_vignette_grain(corner, optical_coordinate(0, 100), optical_coordinate(0, 100), 0, 0, -100,
                       0);
  EXPECT_NEAR(corner[0], 0.1f, 1e-6f);
  Rgb centre{0.4f, 0.4f, 0.4f};
  apply_vignette_grain(centre, 0, 0, 50, 50, -100, 0);
  EXPECT_EQ(centre[0], 0.4f);
  EXPECT_EQ(optical_coordinate(0, 2), -0.5f);
  EXPECT_EQ(optical_coordinate(1, 2), 0.5f);
}

TEST(ToneStages, BasicAdjustments) {
  const Rgba grey{0.3f, 0.6f, 0.9f, 0.5f};
  EXPECT_EQ(apply_basic_adjustments(grey, {0, -1, 0, 0}, 0), (Rgba{0.5f, 0.5f, 0.5f, 0.5f}));
  const Rgba hard = apply_basic_adjustments(grey, {0, 1, 0, 0}, 0);
  EXPECT_EQ(hard, (Rgba{0, 1, 1, 0.5f}));  // k = 2.03 / 0.015
  EXPECT_EQ(apply_basic_adjustments({0.9f, 0.2f, 0.5f, 1}, {0.2f, 0, 0, 0}, 0),
            (Rgba{1, 0.4f, 0.7f, 1}));
  // Saturation -1 pulls every channel to the maximum; +1 pushes it away.
  EXPECT_EQ(apply_basic_adjustments(grey, {0, 0, -1, 0}, 0), (Rgba{0.9f, 0.9f, 0.9f, 0.5f}));
  const Rgba vivid = apply_basic_adjustments(grey, {0, 0, 1, 0}, 0);
  EXPECT_EQ(vivid[0], 0.0f);
  EXPECT_NEAR(vivid[1], 0.3f, 1e-6f);
  // The toe lifts values below 3f towards f and leaves brighter ones alone.
  const float f = 0.0023529413f;
  const Rgba toe = apply_basic_adjustments({0, 0.004f, 0.5f, 1}, {}, f);
  EXPECT_NEAR(toe[0], f + 2 * f * std::exp(-1.5f), 1e-9);
  EXPECT_GT(toe[1], 0.004f);
  EXPECT_EQ(toe[2], 0.5f);
  // Brightness and contrast clamp to 1 even for float sources (no flag here).
  EXPECT_EQ(apply_basic_adjustments({1.5f, 0.5f, 0.5f, 1}, {0.1f, 0, 0, 0}, 0)[0], 1.0f);
}

TEST(ToneStages, AfterBlur) {
  const Rgba px{0.2f, 0.4f, 0.9f, 0.7f};
  BasicFilterParams b;
  b.grayscale = true;
  EXPECT_EQ(apply_after_blur(px, b), (Rgba{0.5f, 0.5f, 0.5f, 0.7f}));
  b = {};
  b.sepia = true;
  const Rgba sepia = apply_after_blur(px, b);
  EXPECT_NEAR(sepia[0], (0.393f * 0.2f + 0.769f * 0.4f) + 0.189f * 0.9f, 1e-7);
  EXPECT_NEAR(sepia[2], (0.272f * 0.2f + 0.534f * 0.4f) + 0.131f * 0.9f, 1e-7);
  b.invert = true;
  b.sepia = false;
  EXPECT_EQ(apply_after_blur(px, b), (Rgba{0.8f, 0.6f, 1.0f - 0.9f, 0.7f}));
  b.grayscale = true;  // grayscale first, then invert
  EXPECT_EQ(apply_after_blur(px, b), (Rgba{0.5f, 0.5f, 0.5f, 0.7f}));
}

TEST(ToneStages, LegacyHslBlendsFromTheInputHue) {
  // The yellow channel (centre 60) does not reach hue 30 and acts with
  // weight 1/2 on hue 45, blending halfway to its candidate colour.
  HslChannels hsl{};
  hsl[2].saturation_shift = -100;
  Rgb orange{1, 0.5f, 0};
  hsl_pixel(orange, hsl);  // 30 degrees from yellow: weight 0
  EXPECT_EQ(orange, (Rgb{1, 0.5f, 0}));
  Rgb yellowish{1, 0.75f, 0};  // hue 45: weight 1 - smooth(0.5) = 0.5
  hsl_pixel(yellowish, hsl);   // candidate: saturation 1 - 0.5 gives blue 0.5
  EXPECT_NEAR(yellowish[2], 0.25f, 1e-6f);
  EXPECT_NEAR(yellowish[0], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace orvo::engine::render_contract
