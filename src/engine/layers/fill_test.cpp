#include "engine/layers/fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "engine/layers/layer_pixels_test_support.h"

namespace orvo::engine::layers {
namespace {

using test_support::make_raster;
using Rgba8 = std::array<std::uint8_t, 4>;

constexpr SampleDepth kDepths[] = {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32};
constexpr std::uint64_t kLayer = 42;

EngineError invalid(const char* text) { return EngineError::invalid_parameter(text); }

// The layer's pixels in 8-bit steps after a fill, read back through the store.
std::vector<Rgba8> pixels8(const TileOverlay& map, const std::vector<std::byte>& base, SampleDepth d,
                           std::uint32_t w, std::uint32_t h) {
  auto all = read_layer_region(map, kLayer, base, w, h, {0, 0, w, h});
  EXPECT_TRUE(all.has_value());
  std::vector<Rgba8> out(static_cast<std::size_t>(w) * h);
  for (std::size_t p = 0; p < out.size(); ++p) {
    for (std::size_t c = 0; c < 4; ++c) out[p][c] = sample_to_u8(d, all->data(), 4 * p + c);
  }
  return out;
}

// The pixels that a fill of the given rule selects, found by a plain
// four-neighbour flood (or a scan) over the test's own pattern.
std::vector<bool> expected_region(std::uint32_t w, std::uint32_t h, std::uint32_t sx, std::uint32_t sy,
                                  bool contiguous, const std::function<bool(std::uint32_t, std::uint32_t)>& match) {
  std::vector<bool> in(static_cast<std::size_t>(w) * h, false);
  if (!contiguous) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) in[y * w + x] = match(x, y);
    in[sy * w + sx] = true;
    return in;
  }
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{sx, sy}};
  in[sy * w + sx] = true;
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    const std::pair<std::int64_t, std::int64_t> n[4] = {{x - 1ll, y}, {x + 1ll, y}, {x, y - 1ll}, {x, y + 1ll}};
    for (auto [nx, ny] : n) {
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const auto i = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
      if (in[i] || !match(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) continue;
      in[i] = true;
      queue.emplace_back(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
    }
  }
  return in;
}

// A 300 x 200 layer (two tile columns): a background of grey 100 with a
// near-grey band (within tolerance 10 of the seed, not 0) down the middle, a
// wall of 200 that cuts off the right part except for a door, and an island
// of grey 100 inside the wall's far side reachable only through the door.
Rgba8 scene(std::uint32_t x, std::uint32_t y) {
  if (x >= 150 && x < 154) return {108, 93, 105, 255};  // near grey
  if (x == 260 && y >= 20) return {200, 200, 200, 255};  // wall with a door at rows 0..19
  if (x > 270 && x < 290 && y > 100 && y < 120) return {20, 200, 20, 255};
  return {100, 100, 100, 255};
}

TEST(PixelFill, ToleranceContiguityAndAllLayers) {
  struct Case {
    const char* name;
    std::uint8_t tolerance;
    bool contiguous;
    bool all_layers;
  };
  const Case cases[] = {
      {"tolerance 0, contiguous", 0, true, false},
      {"tolerance 10 takes the near band", 10, true, false},
      {"global", 0, false, false},
      {"global with tolerance", 10, false, false},
      {"all layers: the region follows the reference", 0, true, true},
  };
  constexpr std::uint32_t w = 300, h = 200;
  // The reference the user sees: the left half darkened, so a seed there
  // only reaches the left half.
  std::vector<std::uint8_t> reference(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba8 v = x < 120 ? Rgba8{10, 10, 10, 255} : scene(x, y);
      std::memcpy(&reference[(y * w + x) * 4], v.data(), 4);
    }
  const Rgba8 colour{255, 0, 64, 255};
  for (SampleDepth d : kDepths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << sample_depth_name(d) << ": " << c.name);
      const auto base = make_raster(d, w, h, scene);
      const TileOverlay input;
      FillParams params{1.0f, {colour[0], colour[1], colour[2]}, c.tolerance, c.contiguous};
      FillOptions options{false, c.all_layers, BlendMode::Normal};
      std::optional<ReferenceRaster> ref;
      if (c.all_layers) ref = ReferenceRaster{reference, w, h};
      auto out = apply_pixel_fill(input, base, w, h, kLayer, 5, 5, params, options, ref);
      ASSERT_TRUE(out.has_value()) << out.error().display();
      const int step = c.tolerance;
      const auto region = expected_region(w, h, 5, 5, c.contiguous, [&](auto x, auto y) {
        const Rgba8 seed = c.all_layers ? Rgba8{10, 10, 10, 255} : scene(5, 5);
        Rgba8 v = scene(x, y);
        if (c.all_layers) std::memcpy(v.data(), &reference[(y * w + x) * 4], 4);
        for (int i = 0; i < 4; ++i)
          if (std::abs(v[i] - seed[i]) > step) return false;
        return true;
      });
      const auto got = pixels8(*out, base, d, w, h);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const Rgba8 want = region[y * w + x] ? colour : scene(x, y);
          ASSERT_EQ(got[y * w + x], want) << x << "," << y;
        }
      }
    }
  }
}

TEST(PixelFill, ToleranceUnitsFollowTheDepth) {
  // One pixel 10 steps away from the seed's grey: tolerance 10 takes it at
  // every depth (2570 units at 16 bits), tolerance 9 does not.
  for (SampleDepth d : kDepths) {
    for (std::uint8_t tol : {std::uint8_t{9}, std::uint8_t{10}}) {
      SCOPED_TRACE(testing::Message() << sample_depth_name(d) << " tolerance " << int(tol));
      const auto base = make_raster(d, 4, 1, [](auto x, auto) {
        return x == 2 ? Rgba8{110, 100, 100, 255} : Rgba8{100, 100, 100, 255};
      });
      auto out = apply_pixel_fill({}, base, 4, 1, kLayer, 0, 0, {1.0f, {0, 0, 0}, tol, true}, {}, std::nullopt);
      ASSERT_TRUE(out.has_value());
      const auto got = pixels8(*out, base, d, 4, 1);
      EXPECT_EQ(got[3][0], tol == 10 ? 0 : 100) << "the far pixel is reached only through the near one";
    }
  }
}

TEST(PixelFill, TransparentSeedTakesEveryClearPixel) {
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const auto base = make_raster(d, 6, 1, [](auto x, auto) {
      const Rgba8 px[6] = {{0, 0, 0, 0}, {255, 0, 0, 3}, {9, 200, 9, 0}, {1, 1, 1, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}};
      return px[x];
    });
    auto out = apply_pixel_fill({}, base, 6, 1, kLayer, 0, 0, {1.0f, {10, 20, 30}, 3, false}, {}, std::nullopt);
    ASSERT_TRUE(out.has_value());
    const auto got = pixels8(*out, base, d, 6, 1);
    for (int x : {0, 1, 2, 4, 5}) EXPECT_EQ(got[x], (Rgba8{10, 20, 30, 255})) << x;
    EXPECT_EQ(got[3], (Rgba8{1, 1, 1, 4})) << "alpha 4 is above the threshold";
  }
}

TEST(PixelFill, NoLeakThroughADiagonalGap) {
  // A checkerboard of 8 x 8 cells; cells touch their diagonal neighbours only
  // at a corner, so a contiguous fill stays inside its cell.
  constexpr std::uint32_t w = 64, h = 64;
  auto checker = [](std::uint32_t x, std::uint32_t y) {
    return ((x / 8 + y / 8) % 2) ? Rgba8{0, 0, 0, 255} : Rgba8{255, 255, 255, 255};
  };
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const auto base = make_raster(d, w, h, checker);
    for (bool contiguous : {true, false}) {
      auto out = apply_pixel_fill({}, base, w, h, kLayer, 9, 9, {1.0f, {255, 0, 0}, 0, contiguous}, {},
                                  std::nullopt);
      ASSERT_TRUE(out.has_value());
      const auto got = pixels8(*out, base, d, w, h);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const bool white = checker(x, y)[0] == 255;
          const bool filled = contiguous ? (x / 8 == 1 && y / 8 == 1) : white;
          const Rgba8 want = filled ? Rgba8{255, 0, 0, 255} : checker(x, y);
          ASSERT_EQ(got[y * w + x], want) << x << "," << y;
        }
      }
    }
  }
}

TEST(PixelFill, SoftEdgeCoverage) {
  // A 3 x 3 white block on black: the corner-touching pixel gets 1/9 of the
  // opacity, a pixel beside the middle of an edge 3/9, the block itself all.
  constexpr std::uint32_t w = 9, h = 9;
  auto block = [](std::uint32_t x, std::uint32_t y) {
    return (x >= 3 && x < 6 && y >= 3 && y < 6) ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255};
  };
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const auto base = make_raster(d, w, h, block);
    auto out = apply_pixel_fill({}, base, w, h, kLayer, 4, 4, {1.0f, {255, 255, 0}, 0, true},
                                {true, false, BlendMode::Normal}, std::nullopt);
    ASSERT_TRUE(out.has_value());
    auto all = *read_layer_region(*out, kLayer, base, w, h, {0, 0, w, h});
    auto red = [&](std::uint32_t x, std::uint32_t y) {
      return sample_value_unchecked(d, all.data(), (y * w + x) * 4);
    };
    auto blue = [&](std::uint32_t x, std::uint32_t y) {
      return sample_value_unchecked(d, all.data(), (y * w + x) * 4 + 2);
    };
    const float tol = d == SampleDepth::F32 ? 1e-6f : 0.0f;
    if (d == SampleDepth::F32) {
      // Linear light: 1/9 of linear 1 over black.
      EXPECT_NEAR(red(2, 2), 1.0f / 9.0f, tol);
      EXPECT_NEAR(red(2, 4), 3.0f / 9.0f, tol);
    } else {
      const float scale = d == SampleDepth::U8 ? 255.0f : 65535.0f;
      EXPECT_EQ(red(2, 2), std::round(scale / 9.0f) / scale);  // 28 at 8 bits
      EXPECT_EQ(red(2, 4), std::round(scale * 3.0f / 9.0f) / scale);
      EXPECT_EQ(red(3, 3) * scale, scale);
    }
    EXPECT_EQ(blue(4, 4), 0.0f) << "the block takes the fill colour";
    EXPECT_EQ(red(1, 1), 0.0f) << "two pixels away stays untouched";
    EXPECT_EQ(red(6, 6) > 0.0f, true);
  }
  // At the layer's edge the soft border stops at the layer.
  const auto edge = make_raster(SampleDepth::U8, 2, 2, [](auto x, auto y) {
    return x == 0 && y == 0 ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255};
  });
  auto out = apply_pixel_fill({}, edge, 2, 2, kLayer, 0, 0, {1.0f, {255, 0, 0}, 0, true},
                              {true, false, BlendMode::Normal}, std::nullopt);
  ASSERT_TRUE(out.has_value());
  const auto got = pixels8(*out, edge, SampleDepth::U8, 2, 2);
  EXPECT_EQ(got[3], (Rgba8{28, 0, 0, 255}));
}

TEST(PixelFill, TileEntriesFollowTheBase) {
  constexpr std::uint32_t w = 300, h = 300;
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const auto base = make_raster(d, w, h, [](auto, auto) { return Rgba8{50, 60, 70, 255}; });
    // An earlier edit painted a square inside tile (1, 1); other layers have tiles too.
    const auto painted = make_raster(d, 44, 44, [](auto x, auto y) {
      return x < 10 && y < 10 ? Rgba8{200, 10, 10, 255} : Rgba8{50, 60, 70, 255};
    });
    TileOverlay input;
    input[{kLayer, 1, 1}] = std::make_shared<const std::vector<std::byte>>(painted);
    input[{kLayer + 1, 0, 0}] = std::make_shared<const std::vector<std::byte>>(std::vector<std::byte>(16));
    const TileOverlay snapshot = input;
    const auto before_bytes = *input.at({kLayer, 1, 1});

    // Filling the square with the base colour brings the tile back to its
    // base bytes: the entry goes.
    auto restored = apply_pixel_fill(input, base, w, h, kLayer, 260, 260, {1.0f, {50, 60, 70}, 0, true},
                                     {false, false, BlendMode::Normal}, std::nullopt);
    ASSERT_TRUE(restored.has_value());
    EXPECT_FALSE(restored->contains({kLayer, 1, 1}));
    EXPECT_TRUE(restored->contains({kLayer + 1, 0, 0}));
    EXPECT_EQ(restored->at({kLayer + 1, 0, 0}).get(), input.at({kLayer + 1, 0, 0}).get()) << "shared, not copied";

    // Filling the background changes tiles (0,0), (1,0), (0,1) and (1,1).
    auto background = apply_pixel_fill(input, base, w, h, kLayer, 0, 0, {0.5f, {0, 0, 255}, 0, true},
                                       {false, false, BlendMode::Multiply}, std::nullopt);
    ASSERT_TRUE(background.has_value());
    for (std::uint32_t ty = 0; ty < 2; ++ty)
      for (std::uint32_t tx = 0; tx < 2; ++tx) EXPECT_TRUE(background->contains({kLayer, tx, ty}));

    // With all layers set, a region that already holds the colour at full
    // alpha changes nothing.
    std::vector<std::uint8_t> ref(w * h * 4, 255);
    for (std::uint32_t y = 256; y < 266; ++y)
      for (std::uint32_t x = 256; x < 266; ++x) ref[(y * w + x) * 4] = 0;  // the painted square
    auto same = apply_pixel_fill(input, base, w, h, kLayer, 0, 0, {1.0f, {50, 60, 70}, 0, true},
                                 {false, true, BlendMode::Normal}, ReferenceRaster{ref, w, h});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, input);

    // The caller's map never changes.
    EXPECT_EQ(input, snapshot);
    EXPECT_EQ(*input.at({kLayer, 1, 1}), before_bytes);
  }
}

TEST(PixelFill, Checks) {
  const auto base = make_raster(SampleDepth::U8, 4, 4, [](auto, auto) { return Rgba8{0, 0, 0, 255}; });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::uint8_t> small_ref(3 * 4 * 4);
  struct Case {
    const char* name;
    float opacity;
    std::uint32_t w, h;
    std::size_t base_length;
    std::uint32_t sx, sy;
    FillOptions options;
    std::optional<ReferenceRaster> ref;
    const char* error;  // nullptr: accepted
  };
  const FillOptions plain{};
  const FillOptions soft{true, false, BlendMode::Normal};
  const FillOptions all{false, true, BlendMode::Normal};
  const Case cases[] = {
      {"opacity 0", 0.0f, 4, 4, 64, 0, 0, plain, {}, "fill opacity must be within (0, 1]"},
      {"opacity NaN", nan, 4, 4, 64, 0, 0, soft, {}, "fill opacity must be within (0, 1]"},
      {"opacity above 1", 1.01f, 4, 4, 64, 0, 0, plain, {}, "fill opacity must be within (0, 1]"},
      {"opacity infinite", std::numeric_limits<float>::infinity(), 4, 4, 64, 0, 0, soft, {},
       "fill opacity must be within (0, 1]"},
      {"zero width", 1.0f, 0, 4, 0, 0, 0, plain, {}, "zero layer dimension"},
      {"zero height", 1.0f, 4, 0, 0, 0, 0, soft, {}, "zero layer dimension"},
      // 2^26 pixels pass the size check and reach the length check.
      {"2^26 pixels accepted", 1.0f, 8192, 8192, 0, 0, 0, plain, {}, "base RGBA8 length differs from layer size"},
      {"2^26 pixels accepted (full path)", 1.0f, 67108864, 1, 0, 0, 0, soft, {},
       "base RGBA8 length differs from layer size"},
      {"one pixel more refused", 1.0f, 67108865, 1, 0, 0, 0, plain, {}, "Layer is too large to fill"},
      {"one pixel more refused (full path)", 1.0f, 8193, 8192, 0, 0, 0, soft, {}, "Layer is too large to fill"},
      {"bad base length", 1.0f, 4, 4, 63, 0, 0, soft, {}, "base RGBA8 length differs from layer size"},
      {"seed x at the width", 1.0f, 4, 4, 64, 4, 0, plain, {}, "Fill point outside layer"},
      {"seed y at the height", 1.0f, 4, 4, 64, 0, 4, soft, {}, "Fill point outside layer"},
      {"all layers without reference", 1.0f, 4, 4, 64, 0, 0, all, {}, "Fill needs a reference raster"},
      {"reference of another size", 1.0f, 4, 4, 64, 0, 0, all, ReferenceRaster{small_ref, 3, 4},
       "Fill reference size differs from the layer"},
      {"reference is ignored without all layers", 1.0f, 4, 4, 64, 0, 0, soft, ReferenceRaster{small_ref, 3, 4},
       nullptr},
      {"opacity 1", 1.0f, 4, 4, 64, 3, 3, plain, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> b(c.base_length);
    if (c.base_length == 64) b = base;
    auto r = apply_pixel_fill({}, b, c.w, c.h, kLayer, c.sx, c.sy, {c.opacity, {1, 2, 3}, 0, true}, c.options, c.ref);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), invalid(c.error));
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
}

TEST(FillBlend, PixelRules) {
  struct Case {
    const char* name;
    SampleDepth depth;
    std::array<float, 4> pixel;  // normalised (F32: as stored)
    std::array<float, 3> colour;
    float coverage;
    BlendMode mode;
    bool dither;
    float threshold;
    bool changed;
    std::array<float, 4> expected;
  };
  using M = BlendMode;
  const float lin128 = srgb_decode(128.0f / 255.0f);
  const Case cases[] = {
      {"coverage 0 on a clear pixel", SampleDepth::U8, {0, 0, 0, 0}, {255, 0, 0}, 0.0f, M::Normal, false, 0, false,
       {0, 0, 0, 0}},
      {"coverage above 1 acts as 1", SampleDepth::U8, {0, 0, 0, 1}, {255, 128, 0}, 7.0f, M::Normal, false, 0, true,
       {1, 128.0f / 255.0f, 0, 1}},
      {"source-over at 1 writes the colour (U16)", SampleDepth::U16, {0.2f, 0.2f, 0.2f, 0.5f}, {255, 128, 0}, 1.0f,
       M::Normal, false, 0, true, {1, 32896.0f / 65535.0f, 0, 1}},
      {"source-over at 1 writes the linear colour (F32)", SampleDepth::F32, {2, 2, 2, 0.25f}, {255, 128, 0}, 1.0f,
       M::Normal, false, 0, true, {1, lin128, 0, 1}},
      {"any separable mode over clear gives the colour", SampleDepth::U8, {0, 0, 0, 0}, {255, 0, 0}, 0.6f,
       M::Multiply, false, 0, true, {1, 0, 0, 153.0f / 255.0f}},
      {"float values above 1 survive", SampleDepth::F32, {3, 3, 3, 1}, {0, 0, 0}, 0.5f, M::Normal, false, 0, true,
       {1.5f, 1.5f, 1.5f, 1}},
      {"dither 0.5 rounds halves up, alpha not dithered", SampleDepth::U8, {0, 0, 0, 0.5f}, {127.5f, 0, 0}, 1.0f,
       M::Normal, true, 0.5f, true, {128.0f / 255.0f, 0, 0, 1}},
      {"reproducing the bytes is no change", SampleDepth::U8, {1, 0, 0, 1}, {255, 0, 0}, 1.0f, M::Normal, false, 0,
       false, {1, 0, 0, 1}},
      {"multiply by white is no change", SampleDepth::U16, {0.25f, 0.5f, 0.75f, 1}, {255, 255, 255}, 1.0f,
       M::Multiply, false, 0, false, {0.25f, 0.5f, 0.75f, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> px(bytes_per_pixel(c.depth));
    for (int i = 0; i < 4; ++i) write_float_sample(c.depth, px.data(), i, c.pixel[i]);
    const auto old = px;
    EXPECT_EQ(blend_fill_into_tile(c.depth, px, c.colour, c.coverage, c.mode, c.dither, c.threshold), c.changed);
    if (!c.changed) {
      EXPECT_EQ(px, old);
    }
    for (int i = 0; i < 4; ++i) {
      if (c.depth == SampleDepth::F32) {
        EXPECT_FLOAT_EQ(read_f32_sample(px.data(), i), c.expected[i]) << i;
      } else {
        std::vector<std::byte> want(bytes_per_pixel(c.depth));
        write_float_sample(c.depth, want.data(), i, c.expected[i]);
        EXPECT_EQ(read_integer_sample(px.data(), c.depth, i), read_integer_sample(want.data(), c.depth, i)) << i;
      }
    }
  }
}

TEST(FillBlend, NonSeparableModesTakeThePremultipliedPath) {
  // Hue over a half-covered pixel: the alpha is the one blend_pixel returns.
  std::vector<std::byte> px(4);
  for (int i = 0; i < 4; ++i) write_float_sample(SampleDepth::U8, px.data(), i, std::array{0.8f, 0.2f, 0.2f, 0.5f}[i]);
  float straight[4];
  for (int i = 0; i < 4; ++i) straight[i] = sample_value_unchecked(SampleDepth::U8, px.data(), i);
  ASSERT_TRUE(blend_fill_into_tile(SampleDepth::U8, px, {0, 0, 255}, 0.5f, BlendMode::Hue, false, 0));
  float dst[4] = {straight[0] * straight[3], straight[1] * straight[3], straight[2] * straight[3], straight[3]};
  const float src[4] = {0, 0, 1, 0.5f};
  blend_pixel(std::span<float, 4>(dst, 4), std::span<const float, 4>(src, 4), BlendMode::Hue, 1.0f);
  EXPECT_EQ(static_cast<int>(px[3]), 192) << "0.5 + (128 / 255) x 0.5 = 0.751";
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(static_cast<int>(px[c]), static_cast<int>(std::lround(dst[c] / dst[3] * 255.0f))) << c;
  }
  EXPECT_GT(static_cast<int>(px[2]), static_cast<int>(px[0])) << "the hue moved towards blue";
}

}  // namespace
}  // namespace orvo::engine::layers
