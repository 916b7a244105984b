#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

CalibratedMosaic bayer(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> labels = {0, 1, 1, 2}) {
  CalibratedMosaic m;
  m.width = w;
  m.height = h;
  m.kind = CfaKind::Bayer;
  for (int i = 0; i < 4; ++i) m.pattern[i] = labels[i];
  m.samples.assign(std::size_t{w} * h, 0.5f);
  m.clip.assign(std::size_t{w} * h, 0);
  return m;
}

TEST(RawDemosaic, MirroredReadsSkipTheEdgeSample) {
  const std::vector<float> plane = {10, 11, 12, 13};  // one row of 4
  struct Case {
    std::int64_t x;
    float want;
  };
  const Case cases[] = {{-1, 11}, {-2, 12}, {0, 10}, {3, 13}, {4, 12}, {5, 11}, {6, 10}, {-7, 11}};
  for (const auto& c : cases) EXPECT_EQ(mirrored_sample(plane, 4, 1, c.x, 0), c.want) << c.x;
}

TEST(RawDemosaic, BayerRefusals) {
  struct Case {
    const char* name;
    CalibratedMosaic mosaic;
    const char* text;
  };
  CalibratedMosaic mismatched = bayer(4, 4);
  mismatched.clip.pop_back();
  CalibratedMosaic infinite = bayer(40, 40);
  infinite.samples[1234] = std::numeric_limits<float>::infinity();
  CalibratedMosaic xtrans = bayer(4, 4);
  xtrans.kind = CfaKind::XTrans;
  const Case cases[] = {
      {"greens in a column", bayer(4, 4, {0, 1, 2, 1}), "expected an RGB Bayer lattice"},
      {"x-trans descriptor", xtrans, "expected an RGB Bayer lattice"},
      {"one row", bayer(8, 1), "Bayer dimensions outside the stage bounds"},
      {"flags mismatch", mismatched, "mosaic and flags must match dimensions"},
      {"infinite sample", infinite, "nonfinite sensor sample"},
  };
  for (const auto& c : cases) {
    for (std::uint8_t q : {0, 1}) {
      auto r = demosaic_bayer(c.mosaic, q, {});
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
  }
}

TEST(RawDemosaic, SmallestBayerAndEveryLattice) {
  for (auto labels : {std::array<std::uint8_t, 4>{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}}) {
    for (std::uint8_t q : {0, 1, 200}) {
      auto r = demosaic_bayer(bayer(2, 2, labels), q, {});
      ASSERT_TRUE(r) << int(q);
      for (float v : r->samples) EXPECT_EQ(v, 0.5f);
    }
  }
}

TEST(RawDemosaic, DirectionalGreenAveragesEqualGradients) {
  // A red site with a symmetric neighbourhood: horizontal and vertical
  // gradients are equal, so the green is the mean of both estimates.
  CalibratedMosaic m = bayer(8, 8);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) m.samples[y * 8 + x] = 0.2f + 0.1f * float(std::abs(int(x) - 4) + std::abs(int(y) - 4));
  }
  // (4, 4) is a red site (RGGB, even row and column).
  const GreenEstimate hz = directional_green(m.samples, 8, 8, 4, 4, 1, 0);
  const GreenEstimate vt = directional_green(m.samples, 8, 8, 4, 4, 0, 1);
  ASSERT_EQ(hz.gradient, vt.gradient);
  auto r = demosaic_bayer(m, 1, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples[(4 * 8 + 4) * 3 + 1], float(0.5 * double(hz.estimate) + 0.5 * double(vt.estimate)));
  // A vertical edge: the vertical estimate wins at a red site left of it.
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) m.samples[y * 8 + x] = x < 3 ? 0.2f : 0.8f;
  }
  auto edge = demosaic_bayer(m, 1, {});
  ASSERT_TRUE(edge);
  EXPECT_FLOAT_EQ(edge->samples[(2 * 8 + 2) * 3 + 1], 0.2f);
}

TEST(RawDemosaic, BilinearBorderUsesMirroredNeighbours) {
  CalibratedMosaic m = bayer(4, 4);
  for (std::uint32_t i = 0; i < 16; ++i) m.samples[i] = float(i);
  auto r = demosaic_bayer(m, 0, {});
  ASSERT_TRUE(r);
  // (0, 0) is red: green = (left + right + up + down) / 4 with left = column 1
  // and up = row 1.
  EXPECT_FLOAT_EQ(r->samples[1], (1.0f + 1.0f + 4.0f + 4.0f) * 0.25f);
  // (3, 0) is green in a red row: red from the horizontal pair (2, then the mirrored 2).
  EXPECT_FLOAT_EQ(r->samples[3 * 3 + 0], 2.0f);
}

TEST(RawDemosaic, XTransRefusalsAndBudget) {
  CalibratedMosaic m;
  m.kind = CfaKind::XTrans;
  const std::array<std::uint8_t, 36> good = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                             1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
  m.pattern = good;
  m.width = 40'000;
  m.height = 1'500;
  // Refused before the output is reserved or any sample is looked at (the
  // input itself has to exist for the size check before the budget).
  m.samples.resize(60'000'000);
  m.clip.resize(60'000'000);
  auto big = demosaic_xtrans(m, {});
  ASSERT_FALSE(big);
  ASSERT_TRUE(std::holds_alternative<MemoryBudgetExceeded>(big.error().value)) << big.error().diagnostic();
  EXPECT_EQ(std::get<MemoryBudgetExceeded>(big.error().value).needed, 1'260'000'000u);
  EXPECT_EQ(std::get<MemoryBudgetExceeded>(big.error().value).limit, 1'200'000'000u);

  struct Case {
    const char* name;
    std::function<void(CalibratedMosaic&)> edit;
    const char* text;
  };
  const Case cases[] = {
      {"label 3", [](CalibratedMosaic& c) { c.pattern[7] = 3; }, "CFA label outside RGB"},
      {"row without green", [](CalibratedMosaic& c) { for (int i = 0; i < 6; ++i) c.pattern[6 + i] = i % 2 ? 0 : 2; },
       "CFA row without green"},
      {"column without green",
       [](CalibratedMosaic& c) {
         for (int r = 0; r < 6; ++r) {
           if (c.pattern[r * 6] == 1) c.pattern[r * 6] = 0, c.pattern[r * 6 + 1] = 1;
         }
       },
       "incomplete CFA colour support"},
      {"one pixel high without local blue",
       [](CalibratedMosaic& c) {
         c.height = 1;
         c.width = 1;
         c.samples.resize(1);
         c.clip.resize(1);
       },
       "crop lacks local RGB support"},
  };
  for (const auto& c : cases) {
    CalibratedMosaic small;
    small.kind = CfaKind::XTrans;
    small.pattern = good;
    small.width = 12;
    small.height = 12;
    small.samples.assign(144, 0.5f);
    small.clip.assign(144, 0);
    c.edit(small);
    auto r = demosaic_xtrans(small, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // One row high is fine when the window still meets all three colours.
  CalibratedMosaic row;
  row.kind = CfaKind::XTrans;
  row.pattern = good;
  row.width = 12;
  row.height = 1;
  row.samples.assign(12, 0.25f);
  row.clip.assign(12, 0);
  auto ok = demosaic_xtrans(row, {});
  ASSERT_TRUE(ok) << ok.error().diagnostic();
  for (float v : ok->samples) EXPECT_FLOAT_EQ(v, 0.25f);
}

}  // namespace
}  // namespace orvo::engine::raw_develop
