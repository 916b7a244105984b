#include "engine/render_contract/mono_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo::engine::render_contract {
namespace {

MonoMixParams bw(std::size_t channel = 0, float weight = 0) {
  MonoMixParams p;
  p.bw_enabled = true;
  p.bw_mix[channel] = weight;
  return p;
}

TEST(MonoMix, ActiveAndNeutral) {
  MonoMixParams p;
  EXPECT_FALSE(is_active(p));
  p.bw_mix[2] = 40;  // written, but not active
  EXPECT_FALSE(is_neutral(p));
  EXPECT_FALSE(is_active(p));
  p = {};
  p.mixer_enabled = true;
  p.keep_brightness = true;
  EXPECT_FALSE(is_active(p));  // identity rows, keep_brightness alone
  EXPECT_EQ(mono_mix_pixel({0.2f, 0.3f, 0.4f, 1}, p, false), (Rgba{0.2f, 0.3f, 0.4f, 1}));
  p.matrix[1][3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(is_active(p));
  p.matrix[1][3] = 0;
  p.monochrome = true;
  EXPECT_TRUE(is_active(p));
}

TEST(MonoMix, Pixels) {
  MonoMixParams mono_keep;
  mono_keep.mixer_enabled = true;
  mono_keep.monochrome = true;
  mono_keep.keep_brightness = true;
  mono_keep.matrix[0] = {2, 2, 2, 1};  // ignored
  MonoMixParams shift_all;
  shift_all.mixer_enabled = true;
  shift_all.keep_brightness = true;
  for (auto& row : shift_all.matrix) row[3] = 0.2f;
  MonoMixParams swap;
  swap.mixer_enabled = true;
  swap.matrix = {{{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0.1f}}};
  MonoMixParams overflow = swap;
  overflow.matrix[0] = {2, 0, 0, 0};
  struct Row {
    const char* name;
    MonoMixParams p;
    Rgba in;
    bool extended;
    Rgba out;
  };
  const Row rows[] = {
      {"red to its luma", bw(), {1, 0, 0, 1}, false, {0.2126f, 0.2126f, 0.2126f, 1}},
      {"red weight 100 adds a quarter",
       bw(0, 100),
       {1, 0, 0, 1},
       false,
       {0.4626f, 0.4626f, 0.4626f, 1}},
      {"orange weight does not reach red",
       bw(1, 100),
       {1, 0, 0, 1},
       false,
       {0.2126f, 0.2126f, 0.2126f, 1}},
      {"a grey passes", bw(0, 100), {0.3f, 0.3f, 0.3f, 1}, false, {0.3f, 0.3f, 0.3f, 1}},
      {"a grey of 1.2 is clamped", bw(0, 100), {1.2f, 1.2f, 1.2f, 1}, false, {1, 1, 1, 1}},
      {"a grey of 1.2 survives extended",
       bw(0, 100),
       {1.2f, 1.2f, 1.2f, 1},
       true,
       {1.2f, 1.2f, 1.2f, 1}},
      {"alpha 0 passes", bw(), {1, 0, 0, 0}, false, {1, 0, 0, 0}},
      {"alpha above 1 passes", bw(), {1, 0, 0, 1.5f}, false, {1, 0, 0, 1.5f}},
      {"a NaN channel passes", bw(), {NAN, 0, 0, 1}, false, {NAN, 0, 0, 1}},
      {"monochrome keep: the luma",
       mono_keep,
       {1, 0, 0, 0.5f},
       false,
       {0.2126f, 0.2126f, 0.2126f, 0.5f}},
      {"rows swap red and blue", swap, {0.2f, 0.5f, 0.7f, 1}, false, {0.7f, 0.5f, 0.3f, 1}},
      {"an overflowing row clamps", overflow, {0.8f, 0.5f, 0.7f, 1}, false, {1, 0.5f, 0.9f, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Rgba out = mono_mix_pixel(r.in, r.p, r.extended);
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::isnan(r.out[c])) {
        EXPECT_TRUE(std::isnan(out[c]));
      } else {
        EXPECT_NEAR(out[c], r.out[c], 1e-6f) << c;
      }
    }
  }
  // The same constant in all three rows cancels out with keep_brightness.
  const Rgba kept = mono_mix_pixel({0.2f, 0.5f, 0.7f, 1}, shift_all, false);
  EXPECT_NEAR(kept[0], 0.2f, 1e-6f);
  EXPECT_NEAR(kept[2], 0.7f, 1e-6f);
}

}  // namespace
}  // namespace orvo::engine::render_contract
