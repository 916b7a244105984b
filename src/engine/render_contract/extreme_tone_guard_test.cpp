#include "engine/render_contract/extreme_tone_guard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {
namespace {

std::vector<float> identity_curves() {
  std::vector<float> t(768);
  for (std::size_t i = 0; i < 768; ++i) t[i] = static_cast<float>(i % 256) / 255.0f;
  return t;
}

RenderContractParams guarded(float exposure) {
  RenderContractParams p;
  p.extreme_tone_guard = 1;
  p.exposure_ev = exposure;
  p.curves = identity_curves();
  return p;
}

TEST(ExtremeToneGuard, ReferenceCrossings) {
  const auto [x8, x16] = guard_reference_crossings();
  EXPECT_NEAR(x8, 0.97200, 5e-5);
  EXPECT_NEAR(x16, 0.99986, 5e-5);
  EXPECT_LT(x8, x16);
}

TEST(ExtremeToneGuard, ExposurePlusOneShoulder) {
  const auto guard = extreme_tone_guard_for(guarded(1));
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(guard->exposure_factor, 2.0f);
  for (const ToneShoulder& s : guard->channels) {
    EXPECT_EQ(s.plateau, 1.0f);
    EXPECT_EQ(s.clip, 2.0f);
    EXPECT_NEAR(s.width, 0.2512f, 5e-4f);
    EXPECT_NEAR(s.knee, 1.0f - s.width, 1e-6f);
  }
  struct Row {
    float source;
    float expected;
    float tolerance;
  };
  const float width = guard->channels[0].width;
  const Row rows[] = {
      {1.0f, 1.0f, 0},  // at or above 1 before exposure: the plateau
      {1.7f, 1.0f, 0},
      {0.3f, 0.6f, 0},          // 0.6 after exposure is below the knee
      {0.45f, 0.8624f, 5e-4f},  // on the shoulder instead of 0.9
      {0.49f, 1.0f - width + width * (1 - std::exp(-(0.98f - (1.0f - width)) / width)), 1e-6f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    const ToneResult out = tone_pixel_cpu({r.source, r.source, r.source, 1}, guarded(1), guard);
    EXPECT_NEAR(out.rgb[0], r.expected, r.tolerance);
    EXPECT_EQ(out.rgb[0], out.rgb[2]);
  }
}

TEST(ExtremeToneGuard, RefusalsDevelopAsWithoutTheFlag) {
  struct Row {
    const char* name;
    RenderContractParams params;
    std::string_view error;  // empty: the guard is absent without an error
  };
  RenderContractParams plus_two = guarded(2);
  RenderContractParams nan_curve = guarded(0.5f);
  nan_curve.curves[300] = std::numeric_limits<float>::quiet_NaN();
  RenderContractParams nan_exposure = guarded(std::numeric_limits<float>::quiet_NaN());
  RenderContractParams low_plateau = guarded(1);
  for (int j = 102; j < 256; ++j) low_plateau.curves[256 + j] = 1.0f;  // green reaches 1 at 0.4
  RenderContractParams neutral = guarded(0);
  RenderContractParams nan_levels = guarded(1);
  nan_levels.levels.in_gamma = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"exposure +2", plus_two, guard_errors::insufficient},
      {"NaN curve sample", nan_curve, guard_errors::non_finite_input},
      {"NaN exposure", nan_exposure, guard_errors::non_finite_input},
      {"plateau at 0.4", low_plateau, guard_errors::plateau_below_half},
      {"NaN gamma", nan_levels, guard_errors::non_finite_levels},
      {"tone-neutral record", neutral, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.error.empty()) {
      const auto computed = compute_extreme_tone_guard(r.params);
      ASSERT_FALSE(computed.has_value());
      EXPECT_EQ(computed.error(), r.error);
    }
    EXPECT_FALSE(extreme_tone_guard_for(r.params).has_value());
    RenderContractParams off = r.params;
    off.extreme_tone_guard = 0;
    for (float v : {0.0f, 0.01f, 0.3f, 0.49f, 0.9f, 1.0f, 1.3f}) {
      const Rgba px{v, v * 0.5f, 1.0f - v, 1};
      const ToneResult with = tone_pixel_cpu(px, r.params, extreme_tone_guard_for(r.params));
      const ToneResult without = tone_pixel_cpu(px, off, extreme_tone_guard_for(off));
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(with.rgb[c]),
                  std::bit_cast<std::uint32_t>(without.rgb[c]));
      }
      EXPECT_EQ(with.toe_floor, 0.0f);
    }
  }
}

TEST(ExtremeToneGuard, ExposureMinusOneKeepsLevelsUnclampedAndGivesTheToe) {
  const auto guard = extreme_tone_guard_for(guarded(-1));
  ASSERT_TRUE(guard.has_value());
  for (const ToneShoulder& s : guard->channels) EXPECT_EQ(s, ToneShoulder{});
  // Guarded levels: base not clamped above 1 before output scaling, result
  // clamped to 0..1.
  RenderContractParams p = guarded(-1);
  p.levels.out_white = 127.5f;
  const auto g2 = extreme_tone_guard_for(p);
  ASSERT_TRUE(g2.has_value());
  Rgb rgb{3.0f, 1.0f, 0.0f};  // after exposure
  const float largest = levels_guarded_pixel(*g2, rgb, p.levels);
  EXPECT_EQ(rgb[0], 1.0f);  // 3 x 0.5 = 1.5, clamped after scaling
  EXPECT_EQ(rgb[1], 0.5f);
  EXPECT_EQ(largest, 1.0f);

  // Toe floor: 0.3 x the largest channel below 2/255, then 0.6/255.
  struct Row {
    float source;
    float floor;
  };
  const Row rows[] = {{0.0f, 0.0f}, {1.0f / 255.0f, 0.3f * (0.5f / 255.0f)}, {0.5f, 0.0023529413f}};
  for (const Row& r : rows) {
    const ToneResult out = tone_pixel_cpu({r.source, r.source * 0.5f, 0, 1}, guarded(-1), guard);
    EXPECT_NEAR(out.toe_floor, r.floor, 1e-9f) << r.source;
  }
}

}  // namespace
}  // namespace orvo::engine::render_contract
