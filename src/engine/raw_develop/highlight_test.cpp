#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

DevelopedImage flat(std::uint32_t w, std::uint32_t h, std::array<float, 3> rgb) {
  DevelopedImage img;
  img.width = w;
  img.height = h;
  for (std::uint32_t i = 0; i < w * h; ++i) img.samples.insert(img.samples.end(), rgb.begin(), rgb.end());
  return img;
}

CalibratedMosaic mosaic_for(const DevelopedImage& img) {
  CalibratedMosaic m;
  m.width = img.width;
  m.height = img.height;
  m.kind = CfaKind::Bayer;
  m.pattern[0] = 0;
  m.pattern[1] = 1;
  m.pattern[2] = 1;
  m.pattern[3] = 2;
  m.clip.assign(std::size_t{img.width} * img.height, 0);
  return m;
}

float* px(DevelopedImage& img, std::uint32_t x, std::uint32_t y) { return &img.samples[(y * img.width + x) * 3]; }

TEST(RawHighlights, ClipAndOff) {
  const WhiteBalanceGains gains{2.0f, 1.0f, 1.5f};
  DevelopedImage img = flat(3, 3, {1.8f, 1.2f, 0.4f});
  px(img, 1, 1)[0] = NAN;
  DevelopedImage lin = img;
  handle_mosaic_highlights(img, mosaic_for(img), gains, 0);
  EXPECT_EQ(px(img, 0, 0)[0], 1.0f);
  EXPECT_EQ(px(img, 0, 0)[1], 1.0f);
  EXPECT_EQ(px(img, 0, 0)[2], 0.4f);
  EXPECT_TRUE(std::isnan(px(img, 1, 1)[0]));
  handle_linear_highlights(lin, {}, gains, 0);
  EXPECT_EQ(std::memcmp(lin.samples.data(), img.samples.data(), img.samples.size() * 4), 0);

  DevelopedImage off = flat(5, 5, {3.0f, 0.2f, NAN});
  const auto before = off.samples;
  handle_mosaic_highlights(off, mosaic_for(off), gains, 1);
  handle_linear_highlights(off, {}, gains, 1);
  EXPECT_EQ(std::memcmp(off.samples.data(), before.data(), before.size() * 4), 0);
}

TEST(RawHighlights, MosaicReconstruction) {
  const WhiteBalanceGains gains{2.0f, 1.0f, 1.5f};
  // A neutral-chroma field (0.4, 0.2, 0.3) = 0.2 * gains.
  DevelopedImage img = flat(11, 11, {0.4f, 0.2f, 0.3f});
  px(img, 2, 2)[0] = 2.0f, px(img, 2, 2)[1] = 1.0f, px(img, 2, 2)[2] = 1.5f;  // all at clip
  px(img, 5, 5)[1] = 0.99f;                                                  // green near clip
  DevelopedImage mode7 = img;
  handle_mosaic_highlights(img, mosaic_for(img), gains, 2);
  EXPECT_EQ(px(img, 2, 2)[0], 1.0f);
  EXPECT_EQ(px(img, 2, 2)[2], 1.0f);
  // Estimate from neighbours' chromaticity (0.4 : 0.2 : 0.3) scaled by the
  // pixel's own unflagged channels: E = 0.2 / 0.7 * 0.7 = 0.2.
  const double q = 0.5 * 0.5 * (3.0 - 2.0 * 0.5);
  EXPECT_NEAR(px(img, 5, 5)[1], 0.99 + (0.2 - 0.99) * q, 1e-5);
  EXPECT_EQ(px(img, 5, 5)[0], 0.4f);
  handle_mosaic_highlights(mode7, mosaic_for(mode7), gains, 7);
  EXPECT_EQ(std::memcmp(mode7.samples.data(), img.samples.data(), img.samples.size() * 4), 0);

  // A flagged pixel whose window holds no usable neighbour keeps its values.
  DevelopedImage lonely = flat(9, 9, {0.0f, 0.0f, 0.0f});
  px(lonely, 4, 4)[0] = 0.3f, px(lonely, 4, 4)[1] = 0.995f, px(lonely, 4, 4)[2] = 0.3f;
  const auto before = lonely.samples;
  handle_mosaic_highlights(lonely, mosaic_for(lonely), gains, 2);
  EXPECT_EQ(lonely.samples, before);

  // The sensor clip mask flags the measured channel whatever its value.
  DevelopedImage masked = flat(5, 5, {0.4f, 0.2f, 0.3f});
  CalibratedMosaic m = mosaic_for(masked);
  m.clip[2 * 5 + 2] = 1;  // (2, 2) is a red site
  px(masked, 2, 2)[0] = 0.1f;
  handle_mosaic_highlights(masked, m, gains, 2);
  EXPECT_NEAR(px(masked, 2, 2)[0], 0.4f, 1e-6);
}

TEST(RawHighlights, LinearReferenceChannel) {
  const WhiteBalanceGains gains{2.0f, 1.0f, 1.5f};
  struct Case {
    const char* name;
    std::array<float, 3> field;
    float want_red;
  };
  // Red is masked at the centre; the reference is the larger unclipped channel
  // (ties to blue). Neighbours have red = 2 x green and red = 3 x blue.
  const Case cases[] = {
      {"green larger", {0.6f, 0.3f, 0.2f}, 2.0f * 0.5f},
      {"tie goes to blue", {0.6f, 0.3f, 0.2f}, 3.0f * 0.5f},
  };
  for (int k = 0; k < 2; ++k) {
    const auto& c = cases[k];
    DevelopedImage img = flat(5, 5, c.field);
    std::vector<std::uint8_t> mask(75, 0);
    mask[(2 * 5 + 2) * 3] = 1;
    px(img, 2, 2)[1] = 0.5f;
    px(img, 2, 2)[2] = k == 0 ? 0.4f : 0.5f;
    handle_linear_highlights(img, mask, gains, 2);
    EXPECT_FLOAT_EQ(px(img, 2, 2)[0], c.want_red) << c.name;
  }
  DevelopedImage all = flat(3, 3, {2.5f, 1.2f, 1.6f});
  handle_linear_highlights(all, {}, gains, 2);
  EXPECT_EQ(px(all, 1, 1)[0], 1.0f);
  EXPECT_EQ(px(all, 1, 1)[2], 1.0f);
}

}  // namespace
}  // namespace orvo::engine::raw_develop
