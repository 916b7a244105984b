#include "engine/layers/layered/lod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "engine/layers/layered/lod_test_support.h"

namespace orvo::engine::layers {
namespace {

using test_support::brute_force;
using test_support::raster_of;

TEST(LodPlacement, WorkedExamples) {
  // Offset (-3, 5), width 10, level 2: x0 -1, W' 3, columns 0..3, 3..7, 7..10.
  const auto p = lod_placement(-3, 5, 10, 4, 2);
  EXPECT_EQ(p.x0, -1);
  EXPECT_EQ(p.width(), 3u);
  EXPECT_EQ(p.y0, 1);
  EXPECT_EQ(p.height(), 2u);
  EXPECT_EQ(lod_edges(p.x0, p.width(), -3, 10, 4), (std::vector<std::uint32_t>{0, 3, 7, 10}));
  // Offset -3, width 10, level 1: extent starts at -2 and is 6 wide; first
  // column [0, 1), second [1, 3), last [9, 10).
  const auto q = lod_placement(-3, 0, 10, 1, 1);
  EXPECT_EQ(q.x0, -2);
  EXPECT_EQ(q.extent_width, 6u);
  EXPECT_EQ(lod_edges(q.x0, 6, -3, 10, 2), (std::vector<std::uint32_t>{0, 1, 3, 5, 7, 9, 10}));
}

TEST(LodPixel, TwoPixelU8Block) {
  std::vector<std::byte> out;
  // (255, 0, 0, 255) and (0, 0, 255, 1)
  push_box_filtered_pixel(out, SampleDepth::U8, 256, {255u * 255u, 0, 255u}, 2);
  EXPECT_EQ(out,
            (std::vector<std::byte>{std::byte{254}, std::byte{0}, std::byte{1}, std::byte{128}}));
  // The same block through the whole-raster reducer.
  std::vector<std::byte> px{std::byte{255}, std::byte{0}, std::byte{0},   std::byte{255},
                            std::byte{0},   std::byte{0}, std::byte{255}, std::byte{1}};
  const auto r = *LayerRaster::make(px, 2, 1);
  EXPECT_EQ(*reduce_layer_raster(r, SampleDepth::U8, 1, 1, 0, 0, 0, 0, 1), out);
}

TEST(LodPixel, TransparentAndNaNBlocks) {
  std::vector<std::byte> u16;
  push_box_filtered_pixel(u16, SampleDepth::U16, 0, {0, 0, 0}, 4);
  EXPECT_EQ(u16, std::vector<std::byte>(8, std::byte{0}));
  float px[4];
  std::byte out[16];
  write_weighted_mean(out, 0.0, {5.0, 6.0, 7.0}, 4);
  std::memcpy(px, out, 16);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_EQ(px[3], 0.0f);
  write_weighted_mean(out, std::nan(""), {5.0, 6.0, 7.0}, 4);
  std::memcpy(px, out, 16);
  EXPECT_TRUE(std::isnan(px[0]));
  EXPECT_TRUE(std::isnan(px[3]));
}

TEST(LodReduce, LevelZeroKeepsOpaquePixelsAndClearsTransparentOnes) {
  for (const auto d : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
    const auto r = raster_of(d, 9, 5, 3);
    const auto out = *reduce_layer_raster(r, d, 9, 5, 0, 0, 0, 0, 0);
    const std::size_t bpp = bytes_per_pixel(d);
    for (std::size_t p = 0; p < 45; ++p) {
      const bool clear = (p % 9 + p / 9) % 7 == 0;
      const auto* got = out.data() + p * bpp;
      if (clear) {
        EXPECT_TRUE(std::all_of(got, got + bpp, [](std::byte b) { return b == std::byte{0}; }));
      } else {
        EXPECT_EQ(0, std::memcmp(got, r.bytes().data() + p * bpp, bpp)) << p;
      }
    }
  }
}

TEST(LodReduce, EqualsBruteForceAtAllDepthsOffsetsAndLevels) {
  std::mt19937 rng(7);
  for (const auto d : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
    for (int round = 0; round < 6; ++round) {
      const std::uint32_t w = 1 + rng() % 70, h = 1 + rng() % 50;
      const std::int32_t ox = static_cast<std::int32_t>(rng() % 41) - 20;
      const std::int32_t oy = static_cast<std::int32_t>(rng() % 41) - 20;
      const auto r = raster_of(d, w, h, static_cast<std::uint32_t>(round));
      for (std::uint32_t level : {0u, 1u, 2u, 3u, 5u, 17u}) {
        const auto p = lod_placement(ox, oy, w, h, level);
        const auto expected = brute_force(r, d, ox, oy, level);
        EXPECT_EQ(*reduce_layer_raster(r, d, p.width(), p.height(), p.x0, p.y0, ox, oy, level),
                  expected)
            << static_cast<int>(d) << " " << w << "x" << h << " at " << ox << "," << oy << " level "
            << level;
        EXPECT_EQ(*reduce_layer_raster_with_workers(r, d, p.width(), p.height(), p.x0, p.y0, ox, oy,
                                                    level, 8),
                  expected);
        EXPECT_EQ(*reduce_layer_raster_cancellable(r, d, p.width(), p.height(), p.x0, p.y0, ox, oy,
                                                   level, [] { return false; }),
                  expected);
      }
    }
  }
}

TEST(LodReduce, RefusesLevelsAndSizes) {
  const auto r = raster_of(SampleDepth::U8, 4, 4, 1);
  const auto level32 = reduce_layer_raster(r, SampleDepth::U8, 1, 1, 0, 0, 0, 0, 32);
  ASSERT_FALSE(level32);
  EXPECT_EQ(level32.error(), EngineError::invalid_parameter("invalid reduction level"));
  EXPECT_EQ(check_layer_decode_size(10000, 9000, SampleDepth::F32).error(),
            EngineError::invalid_parameter("layer decode exceeds allocation limit"));
  EXPECT_EQ(*check_layer_decode_size(10000, 9000, SampleDepth::U8), 360'000'000u);
  EXPECT_FALSE(check_layer_decode_size(0, 10, SampleDepth::U8));
  EXPECT_FALSE(check_layer_decode_size(std::uint64_t{1} << 33, 1, SampleDepth::U8));
}

TEST(LodReduce, WorkerCount) {
  EXPECT_EQ(lod_worker_count(127, 128, 2), 1u);
  const std::uint32_t p = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(lod_worker_count(128, 128, 2), std::min(8u, p));
  EXPECT_EQ(lod_worker_count(100000, 3, 2), std::min(3u, std::min(8u, p)));
  EXPECT_EQ(lod_worker_count(4096, 4096, 16), 1u);
}

TEST(LodReduce, CancellationProbes) {
  const auto r = raster_of(SampleDepth::U16, 64, 64, 2);
  const auto cancelled = EngineError::unsupported_operation("lensCorrection.cancelled");
  struct Case {
    const char* name;
    std::function<bool(int)> answer;  // by call number, from 1
    bool fails;
  };
  int calls = 0;
  int total_calls = 0;
  {
    // Count the probes of a full run: first, periodic, last.
    calls = 0;
    ASSERT_TRUE(reduce_layer_raster_cancellable(r, SampleDepth::U16, 16, 16, 0, 0, 0, 0, 2, [&] {
      ++calls;
      return false;
    }));
    total_calls = calls;
    // 4,096 pixels read in 64 x 64: a probe every 16 block rows or 4,096 pixels.
    EXPECT_GT(total_calls, 2);
  }
  const Case cases[] = {
      {"at the start", [](int n) { return n == 1; }, true},
      {"from the second call", [](int n) { return n >= 2; }, true},
      {"only at the last call", [&](int n) { return n == total_calls; }, true},
      {"never", [](int) { return false; }, false},
  };
  for (const auto& c : cases) {
    calls = 0;
    const auto out = reduce_layer_raster_cancellable(r, SampleDepth::U16, 16, 16, 0, 0, 0, 0, 2,
                                                     [&] { return c.answer(++calls); });
    EXPECT_EQ(!out, c.fails) << c.name;
    if (!out) {
      EXPECT_EQ(out.error(), cancelled) << c.name;
    }
  }
  // A cancellation from the second call stops at the first periodic probe.
  calls = 0;
  (void)reduce_layer_raster_cancellable(r, SampleDepth::U16, 16, 16, 0, 0, 0, 0, 2,
                                        [&] { return ++calls >= 2; });
  EXPECT_EQ(calls, 2);
}

TEST(LodRetainedBytes, CountsNameCurvesMaskAndText) {
  Layer l;
  l.name = "abc";
  EXPECT_EQ(layer_retained_bytes(10, l), 13u);
  l.psd_curves = PsdCurvesWire{};
  l.mask = std::vector<std::uint8_t>(100);
  l.text = TextSpec{};
  l.text->text = "hello";
  l.text->family = "Noto";
  EXPECT_EQ(layer_retained_bytes(0, l), 3u + 4096u + 100u + 5u + 4u);
  EXPECT_EQ(layer_retained_bytes(std::numeric_limits<std::uint64_t>::max() - 1, l),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace orvo::engine::layers
