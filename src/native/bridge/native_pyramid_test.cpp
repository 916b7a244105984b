#include "native/bridge/native_pyramid.h"

#include <gtest/gtest.h>

#include <numeric>

#include "native/bridge/native_codecs.h"
#include "native/engine/pyramid.h"
#include "native/test_support/dng_writer.h"
#include "native/test_support/image_fixtures.h"

namespace orvo::native {
namespace {

namespace nt = testing;

class NativePyramidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pattern = nt::make_rgba_pattern(kW, kH);
    nt::write_png(dir / "p.png", kW, kH, 4, pattern);
  }
  static constexpr uint32_t kW = 1000, kH = 600;
  nt::TempDir dir;
  std::vector<uint8_t> pattern;
};

TEST_F(NativePyramidTest, OpensWithTheEnginesGeometryAndExactTiles) {
  auto codecs = create_native_codecs();
  auto p = codecs->open_pyramid((dir / "p.png").string(), 256);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->description().width, kW);
  EXPECT_EQ(p->description().height, kH);
  ASSERT_TRUE(p->level(2).has_value());
  EXPECT_EQ(*p->level(0), (LevelRecord{0, 1000, 600, 4, 3}));
  EXPECT_EQ(*p->level(1), (LevelRecord{1, 500, 300, 2, 2}));
  EXPECT_EQ(*p->level(2), (LevelRecord{2, 250, 150, 1, 1}));
  EXPECT_FALSE(p->level(3).has_value());

  // The last column of level 0 is 1000 - 3 * 256 = 232 pixels wide.
  auto tile = p->read_tile(TileKey{p->identity(), 0, 3, 1});
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->width, 232u);
  EXPECT_EQ(tile->height, 256u);
  EXPECT_EQ(tile->byte_length, size_t(232) * 256 * 4);
  std::vector<uint8_t> want;
  for (uint32_t y = 256; y < 512; ++y) {
    const uint8_t* row = &pattern[(size_t(y) * kW + 768) * 4];
    want.insert(want.end(), row, row + size_t(232) * 4);
  }
  EXPECT_EQ(*tile->bytes, want);
  auto fetched = p->fetch_tile(TileKey{p->identity(), 0, 3, 1});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched->bytes, want);
}

TEST_F(NativePyramidTest, BadKeysFailWithTheirKinds) {
  auto p = open_native_pyramid((dir / "p.png").string(), 256);
  ASSERT_TRUE(p.has_value());
  const uint64_t id = p->identity();
  struct Case {
    TileKey key;
    RenderFailureKind read;
    SourceFailureKind fetch;
  };
  const Case cases[] = {
      {{id + 1000, 0, 0, 0}, RenderFailureKind::IdentityMismatch, SourceFailureKind::Identity},
      {{id, 3, 0, 0}, RenderFailureKind::TileDecodeFailed, SourceFailureKind::TilePayload},
      {{id, 0, 4, 0}, RenderFailureKind::TileDecodeFailed, SourceFailureKind::TilePayload},
      {{id, 0, 0, 3}, RenderFailureKind::TileDecodeFailed, SourceFailureKind::TilePayload},
      {{id, 0, -1, 0}, RenderFailureKind::TileDecodeFailed, SourceFailureKind::TilePayload},
  };
  for (const Case& c : cases) {
    auto read = p->read_tile(c.key);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.read);
    auto fetch = p->fetch_tile(c.key);
    ASSERT_FALSE(fetch.has_value());
    EXPECT_EQ(fetch.error().kind, c.fetch);
    EXPECT_EQ(fetch.error().label, "native_pyramid_fetch");
  }
}

TEST_F(NativePyramidTest, HistogramCountsEveryPixelAtStepOne) {
  auto p = open_native_pyramid((dir / "p.png").string(), 256);
  ASSERT_TRUE(p.has_value());
  const auto h1 = p->histogram(1);
  ASSERT_EQ(h1.size(), 768u);
  EXPECT_EQ(p->histogram(0), h1);
  EXPECT_EQ(std::accumulate(h1.begin(), h1.begin() + 256, uint64_t{0}), uint64_t(kW) * kH);
  // A step above the tile size is clamped to it: one sample per tile.
  const auto big = p->histogram(100000);
  EXPECT_EQ(std::accumulate(big.begin(), big.begin() + 256, uint64_t{0}), 12u);
}

TEST_F(NativePyramidTest, OpenRefusals) {
  struct Case {
    std::string path;
    uint32_t tile;
    std::string error;
  };
  const std::string png = (dir / "p.png").string();
  nt::write_file_bytes(dir / "junk.png", {1, 2, 3});
  const Case cases[] = {
      {"", 256, "native codec path is empty or contains NUL"},
      {png + std::string(1, '\0'), 256, "native codec path is empty or contains NUL"},
      {png, 0, "native pyramid tile size must be 1..=32768"},
      {png, 32769, "native pyramid tile size must be 1..=32768"},
      {(dir / "junk.png").string(), 256, "native pyramid could not decode the source"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto p = open_native_pyramid(c.path, c.tile);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(p.has_value()) << c.path;
    EXPECT_EQ(p.error(), c.error);
  }
  auto whole = open_native_pyramid(png, 32768);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->description().levels.size(), 1u);
}

TEST_F(NativePyramidTest, SharesKeepTheNativePyramidUntilTheLastIsDropped) {
  auto opened = open_native_pyramid((dir / "p.png").string(), 256);
  ASSERT_TRUE(opened.has_value());
  auto q = open_native_pyramid((dir / "p.png").string(), 256);
  ASSERT_TRUE(q.has_value());
  EXPECT_NE(opened->identity(), q->identity());
  std::optional<NativePyramid> p = std::move(*opened);
  const uint64_t handle = p->inner().get();
  std::optional<NativePyramid> shared = p->share();
  EXPECT_EQ(shared->identity(), p->identity());
  p.reset();
  EXPECT_EQ(pipeline::get_pyramid_meta(handle).width, kW);
  EXPECT_TRUE(shared->read_tile(TileKey{shared->identity(), 2, 0, 0}).has_value());
  shared.reset();
  EXPECT_EQ(pipeline::get_pyramid_meta(handle).width, 0u);
}

TEST(LodLevels, HalvesRoundingUp) {
  const auto levels = build_lod_levels(5, 3, 1, 4);
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[1], (LevelRecord{1, 3, 2, 3, 2}));
  EXPECT_EQ(levels[3], (LevelRecord{3, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace orvo::native
