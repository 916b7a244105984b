#include "engine/render_contract/colour_mixer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace orvo::engine::render_contract {
namespace {

struct Row {
  const char* name;
  int channel;  // the shifted channel, -1 for none
  HslChannel shift;
  Rgb input;
  bool extended;
  Rgb expected;
  float tolerance;  // 0: unchanged bit for bit
};

TEST(ColourMixerV2, Pixels) {
  const Row rows[] = {
      {"no shifts", -1, {}, {0.9f, 0.1f, 0.3f}, false, {0.9f, 0.1f, 0.3f}, 0},
      {"red +30 hue turns orange", 0, {30, 0, 0}, {1, 0, 0}, false, {1, 0.5f, 0}, 1e-6f},
      {"a grey never changes", 0, {30, 100, 50}, {0.4f, 0.4f, 0.4f}, false, {0.4f, 0.4f, 0.4f}, 0},
      {"chroma below 3/255 never changes",
       0,
       {30, 100, 50},
       {0.41f, 0.4f, 0.4f},
       false,
       {0.41f, 0.4f, 0.4f},
       0},
      {"a negative component never changes",
       0,
       {30, 100, 50},
       {0.9f, -0.01f, 0.1f},
       false,
       {0.9f, -0.01f, 0.1f},
       0},
      {"saturation +100 doubles",
       0,
       {0, 100, 0},
       {0.8f, 0.6f, 0.6f},
       false,
       {0.8f, 0.4f, 0.4f},
       1e-6f},
      {"saturation -100 removes",
       0,
       {0, -100, 0},
       {0.8f, 0.6f, 0.6f},
       false,
       {0.8f, 0.8f, 0.8f},
       1e-6f},
      {"luminance +50 on V 0.8",
       0,
       {0, 0, 50},
       {0.8f, 0.2f, 0.2f},
       false,
       {1, 0.25f, 0.25f},
       1e-6f},
      {"luminance +50 on V 0.8, extended",
       0,
       {0, 0, 50},
       {0.8f, 0.2f, 0.2f},
       true,
       {1.3f, 0.325f, 0.325f},
       1e-6f},
      {"hue 30 takes the orange shifts only: red",
       0,
       {30, 50, 50},
       {1, 0.5f, 0},
       false,
       {1, 0.5f, 0},
       0},
      {"hue 30 takes the orange shifts only: orange",
       1,
       {30, 0, 0},
       {1, 0.5f, 0},
       false,
       {1, 1, 0},
       1e-6f},
      {"half chroma weight at 9/255",
       0,
       {0, 0, 20},
       {9 / 255.0f, 0, 0},
       false,
       {9 / 255.0f + 0.1f, 0, 0},
       1e-6f},
      {"magenta range blends into red", 7, {0, 0, 40}, {1, 0, 1}, false, {1, 0, 1}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HslChannels hsl{};
    if (r.channel >= 0) hsl[static_cast<std::size_t>(r.channel)] = r.shift;
    Rgb rgb = r.input;
    colour_mixer_v2_pixel(rgb, hsl, r.extended);
    for (std::size_t c = 0; c < 3; ++c) {
      if (r.tolerance == 0) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(rgb[c]),
                  std::bit_cast<std::uint32_t>(r.expected[c]));
      } else {
        EXPECT_NEAR(rgb[c], r.expected[c], r.tolerance) << c;
      }
    }
  }
}

TEST(ColourMixerV2, Identity) {
  HslChannels hsl{};
  EXPECT_TRUE(hsl_is_identity(hsl));
  hsl[6].luminance_shift = -0.0f;
  EXPECT_TRUE(hsl_is_identity(hsl));
  hsl[6].luminance_shift = 1e-30f;
  EXPECT_FALSE(hsl_is_identity(hsl));
}

TEST(ColourMixerV2, MagentaRangeEndsAtRed) {
  // Hue 345 lies halfway between the magenta start (330) and 360, so it takes
  // half the magenta shift and half the red one.
  HslChannels hsl{};
  hsl[7].luminance_shift = 40;
  Rgb c{1, 0, 0.25f};  // hue 345
  colour_mixer_v2_pixel(c, hsl, true);
  EXPECT_NEAR(c[0], 1.2f, 1e-5f);
  hsl[0].luminance_shift = 40;
  Rgb d{1, 0, 0.25f};
  colour_mixer_v2_pixel(d, hsl, true);
  EXPECT_NEAR(d[0], 1.4f, 1e-5f);
}

}  // namespace
}  // namespace orvo::engine::render_contract
