#include "engine/render_contract/develop.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvo::engine::render_contract {
namespace {

LightParams light_with_id(std::uint32_t id) {
  LightParams l;
  l.id = id;
  return l;
}

// A seeded window of the image: gradients, noise and a hard edge, with every
// cell outside the image set to `outside`.
std::vector<float> window_pixels(PixelWindow w, std::uint32_t m, std::uint32_t width,
                                 std::uint32_t height, float outside, std::uint32_t seed = 1) {
  const std::int64_t gw = std::int64_t{w.width} + 2 * m;
  const std::int64_t gh = std::int64_t{w.height} + 2 * m;
  std::vector<float> px(static_cast<std::size_t>(gw * gh * 4));
  for (std::int64_t j = 0; j < gh; ++j) {
    for (std::int64_t i = 0; i < gw; ++i) {
      const std::int64_t x = std::int64_t{w.x} - m + i;
      const std::int64_t y = std::int64_t{w.y} - m + j;
      float* p = &px[static_cast<std::size_t>((j * gw + i) * 4)];
      if (x < 0 || y < 0 || x >= width || y >= height) {
        p[0] = p[1] = p[2] = p[3] = outside;
        continue;
      }
      std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^
                        static_cast<std::uint32_t>(y) * 40503u ^ seed;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      const float noise = static_cast<float>(h >> 8) / 16777216.0f;
      p[0] = static_cast<float>(x % 97) / 96.0f;
      p[1] = x + y < static_cast<std::int64_t>(width) ? 0.15f : 0.85f;  // a hard diagonal edge
      p[2] = 0.5f * noise + 0.25f;
      p[3] = 1.0f;
    }
  }
  return px;
}

struct HaloRow {
  const char* name;
  std::function<void(RenderContractParams&)> edit;
  std::uint32_t width, height;
  std::uint32_t halo;  // when text is empty
  std::string text;
};

TEST(DevelopHalo, Table) {
  const std::vector<HaloRow> rows = {
      {"no neighbourhood effect", [](auto&) {}, 100, 100, 0, ""},
      {"vignette and grain need no halo",
       [](auto& p) {
         p.develop.vignette = 50;
         p.develop.grain = 50;
       },
       100, 100, 0, ""},
      {"sharpen alone", [](auto& p) { p.develop.sharpen = 40; }, 100, 100, 12, ""},
      {"blur 1 on 100 x 100: radius 8", [](auto& p) { p.basic.blur = 1; }, 100, 100, 12, ""},
      {"aberration 100 on 10,000 x 10,000", [](auto& p) { p.develop.chromatic_aberration = 100; },
       10000, 10000, 81, ""},
      {"aberration 100 on 1000 x 1000", [](auto& p) { p.develop.chromatic_aberration = 100; }, 1000,
       1000, 12, ""},
      {"aberration, sharpen and blur add up",
       [](auto& p) {
         p.develop.chromatic_aberration = 100;
         p.develop.sharpen = 10;
         p.basic.blur = 1;
       },
       10000, 10000, 81 + 1 + 8, ""},
      {"a sum above 512", [](auto& p) { p.develop.chromatic_aberration = 640; }, 10000, 10000, 0,
       "develop source halo exceeds supported cap"},
      {"dehaze adds the statistics halo", [](auto& p) { p.develop.dehaze = 10; }, 4000, 3000, 15,
       ""},
      {"texture alone uses the fine radius", [](auto& p) { p.develop.texture = 10; }, 4000, 3000,
       12, ""},
      {"basic value out of range", [](auto& p) { p.basic.contrast = 1.5f; }, 100, 100, 0,
       "basic brightness, contrast and saturation must be finite within -1..1"},
      {"blur NaN", [](auto& p) { p.basic.blur = NAN; }, 100, 100, 0,
       "basic blur must be finite within 0..1"},
      {"dehaze above 100", [](auto& p) { p.develop.dehaze = 101; }, 100, 100, 0,
       "hazeDetail.invalidValue"},
      {"aberration NaN", [](auto& p) { p.develop.chromatic_aberration = NAN; }, 100, 100, 0,
       "nonfinite chromatic aberration"},
      {"image side 0", [](auto& p) { p.develop.sharpen = 1; }, 0, 100, 0,
       "invalid develop image size"},
      {"haze on a 40,000 pixel side", [](auto& p) { p.develop.clarity = 1; }, 40000, 100, 0,
       "hazeDetail.invalidImage"},
      {"mono mix of a newer version",
       [](auto& p) {
         p.mono_mix = MonoMixParams{};
         p.mono_mix->schema_version = 2;
       },
       100, 100, 0, "monoMix.newerSettings"},
      {"lens blur focus on a missing mask",
       [](auto& p) {
         p.lens_blur = LensBlurParams{};
         p.lens_blur->focus = FocusLocalMask{7};
       },
       100, 100, 0, "lensBlur.focusMissing"},
      {"lighting relief adds radius + 1",
       [](auto& p) {
         LightingParams l;
         l.smoothness = 1;
         l.lights.push_back(light_with_id(1));
         p.lighting = l;
       },
       3000, 2000, 2000 / 500 + 1, ""},
      {"an enabled lens blur is not available yet",
       [](auto& p) {
         p.lens_blur = LensBlurParams{};
         p.lens_blur->amount = 0.5f;
       },
       100, 100, 0, "lens blur preparation unavailable"},
  };
  for (const HaloRow& r : rows) {
    SCOPED_TRACE(r.name);
    RenderContractParams p;
    r.edit(p);
    const auto halo = develop_source_halo(p, r.width, r.height, r.width, r.height);
    if (r.text.empty()) {
      ASSERT_TRUE(halo.has_value()) << halo.error();
      EXPECT_EQ(*halo, r.halo);
    } else {
      ASSERT_FALSE(halo.has_value()) << *halo;
      EXPECT_EQ(halo.error(), r.text);
    }
  }
  // The blur radius never passes 8.
  for (float b : {0.01f, 0.1f, 0.5f, 1.0f}) EXPECT_LE(blur_kernel(b, 16000, 9000).radius, 8u);
  EXPECT_EQ(blur_kernel(1, 100, 100).radius, 8u);
  EXPECT_EQ(blur_kernel(0.1f, 100, 100).radius, 1u);  // sigma 0.5
}

TEST(DevelopHalo, TileChecks) {
  RenderContractParams p;
  p.develop.chromatic_aberration = 100;
  p.develop.sharpen = 20;
  p.basic.blur = 0.3f;
  // Every tile of the image passes with the halo of develop_source_halo.
  for (std::uint32_t y = 0; y < 1000; y += 250) {
    for (std::uint32_t x = 0; x < 1200; x += 300) {
      EXPECT_FALSE(develop_tile_halo(300, 250, x, y, 1200, 1000, p).has_value()) << x << "," << y;
    }
  }
  EXPECT_EQ(develop_tile_halo(300, 250, 901, 0, 1200, 1000, p), "invalid develop geometry");
  EXPECT_EQ(develop_tile_halo(0, 250, 0, 0, 1200, 1000, p), "invalid develop geometry");
  // A halo one short of the aberration taps does not cover them.
  const std::uint32_t m = *develop_source_halo(p, 1200, 1000, 1200, 1000);
  EXPECT_TRUE(develop_tile_covered(300, 250, 0, 0, 1200, 1000, p, m));
  EXPECT_FALSE(develop_tile_covered(300, 250, 0, 0, 1200, 1000, p, 8));
}

PixelWindow tile(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return {x, y, w, h};
}

TEST(DevelopWindow, CornerTileIgnoresCellsOutsideTheImage) {
  RenderContractParams p;
  p.develop.chromatic_aberration = 60;
  p.develop.sharpen = 30;
  p.develop.noise_reduction = 10;
  p.develop.vignette = -40;
  p.develop.grain = 20;
  p.basic.blur = 0.2f;
  p.exposure_ev = 0.4f;
  const std::uint32_t W = 300, H = 257;
  const std::uint32_t m = *develop_source_halo(p, W, H, W, H);
  for (const PixelWindow w : {tile(0, 0, 40, 33), tile(260, 224, 40, 33), tile(0, 200, 1, 57)}) {
    const auto zeros = develop_window(window_pixels(w, m, W, H, 0.0f), w, W, H, p);
    const auto nans = develop_window(
        window_pixels(w, m, W, H, std::numeric_limits<float>::quiet_NaN()), w, W, H, p);
    ASSERT_TRUE(zeros.has_value()) << zeros.error().text;
    ASSERT_TRUE(nans.has_value());
    ASSERT_EQ(zeros->size(), std::size_t{w.width} * w.height * 4);
    for (std::size_t i = 0; i < zeros->size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>((*zeros)[i]), std::bit_cast<std::uint32_t>((*nans)[i]))
          << i;
    }
  }
  // The same pixels developed inside a bigger window are identical.
  const PixelWindow small = tile(10, 12, 5, 4);
  const PixelWindow big = tile(0, 0, 40, 33);
  const auto a = develop_window(window_pixels(small, m, W, H, 0.0f), small, W, H, p);
  const auto b = develop_window(window_pixels(big, m, W, H, 0.0f), big, W, H, p);
  ASSERT_TRUE(a && b);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ((*a)[(y * 5 + x) * 4 + k], (*b)[((12 + y) * 40 + 10 + x) * 4 + k]);
      }
    }
  }
}

TEST(DevelopWindow, TapCacheEqualsNaiveTaps) {
  RenderContractParams p;
  p.basic.blur = 1;  // 17 x 17 on a 100-pixel side
  p.develop.sharpen = 25;
  p.develop.chromatic_aberration = 30;
  p.develop.vignette = 30;
  p.develop.grain = 40;
  p.basic.sepia = true;
  const std::uint32_t W = 120, H = 100;
  const PixelWindow w = tile(50, 40, 31, 23);
  const std::uint32_t m = *develop_source_halo(p, W, H, W, H);
  const std::vector<float> src = window_pixels(w, m, W, H, 0.0f);
  const auto out = develop_window(src, w, W, H, p);
  ASSERT_TRUE(out.has_value()) << out.error().text;

  const ToneSetup tone = prepare_tone(p, extreme_tone_guard_for(p));
  const DevelopTapContext ctx{src, w, m, W, H, &p, &tone};
  const BlurKernel k = blur_kernel(p.basic.blur, W, H);
  ASSERT_EQ(k.radius, 8u);
  // The tap cache answers the pre-blur value of the clamped position, also
  // when its slots are reused across rows: taps of a window in the image's
  // corner, over and past its top and left edges, within the window's halo.
  ASSERT_GE(m, k.radius);
  const PixelWindow corner = tile(0, 0, 31, 23);
  const std::vector<float> corner_src = window_pixels(corner, m, W, H, 0.0f);
  const DevelopTapContext corner_ctx{corner_src, corner, m, W, H, &p, &tone};
  DevelopTapCache cache;
  for (std::int64_t y = -3; y < std::int64_t{corner.height} + k.radius; ++y) {
    for (std::int64_t x = -3; x < std::int64_t{corner.width} + k.radius; x += 3) {
      const Rgba a = cache.get(x, y, corner_ctx);
      const Rgba b = develop_preblur_at(corner_ctx, std::max<std::int64_t>(x, 0),
                                        std::max<std::int64_t>(y, 0));
      for (std::size_t c = 0; c < 4; ++c)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[c]), std::bit_cast<std::uint32_t>(b[c]));
    }
  }
  const std::int64_t r = k.radius;
  for (std::uint32_t y = 0; y < w.height; ++y) {
    for (std::uint32_t x = 0; x < w.width; ++x) {
      Rgba sum{0, 0, 0, 0};
      float total = 0;
      for (std::int64_t j = -r; j <= r; ++j) {
        for (std::int64_t i = -r; i <= r; ++i) {
          const float wt =
              std::exp(-static_cast<float>(i * i + j * j) / (k.sigma * (k.sigma * 2.0f)));
          const Rgba t = develop_preblur_at(ctx, w.x + x + i, w.y + y + j);
          for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] + wt * t[c];
          total = total + wt;
        }
      }
      Rgba v;
      for (std::size_t c = 0; c < 4; ++c) v[c] = sum[c] / total;
      v = apply_after_blur(v, p.basic);
      for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v[c]),
                  std::bit_cast<std::uint32_t>((*out)[(std::size_t{y} * w.width + x) * 4 + c]))
            << x << "," << y;
      }
    }
  }
}

TEST(DevelopWindow, Refusals) {
  const std::uint32_t W = 64, H = 48;
  const PixelWindow w = tile(8, 8, 16, 16);
  LocalMask raster;
  raster.id = 1;
  raster.shape = RasterShape<MaskFamily>{};
  raster.adjustments.exposure = 1;
  std::get<RasterShape<MaskFamily>>(raster.shape).raster = {3, 64, 48, {}};
  struct Row {
    const char* name;
    std::function<void(RenderContractParams&)> edit;
    std::int64_t length_delta;
    std::string text;
    bool missing_route;
  };
  const std::vector<Row> rows = {
      {"one float short", [](auto& p) { p.develop.sharpen = 5; }, -1,
       "develop input/halo length mismatch", false},
      {"distortion", [](auto& p) { p.develop.distortion = 10; }, 0,
       "distortion requires image-space resampling and is not implemented", false},
      {"a raster mask without windows", [&](auto& p) { p.local_masks = {raster}; }, 0,
       "raster local masks require registered resources", false},
      {"masks over the limit: the mask text wins over distortion",
       [&](auto& p) {
         p.develop.distortion = 10;
         for (std::uint64_t i = 1; i <= 5; ++i) {
           LocalMask m;
           m.id = i;
           m.shape = LinearShape<MaskFamily>{};
           p.local_masks.push_back(m);
         }
       },
       0, "invalid local masks", false},
      {"the basic text wins over the mask text",
       [&](auto& p) {
         p.basic.brightness = 2;
         p.local_masks = {raster, raster};
       },
       0, "basic brightness, contrast and saturation must be finite within -1..1", false},
      {"lighting",
       [](auto& p) {
         p.lighting = [] {
           LightingParams l;
           l.ambient_ev = -1;
           return l;
         }();
       },
       0, "develop product pipeline unavailable", true},
      {"dehaze", [](auto& p) { p.develop.dehaze = 20; }, 0, "haze develop unavailable", true},
      {"local clarity",
       [](auto& p) {
         LocalMask m;
         m.id = 1;
         m.shape = RadialShape<MaskFamily>{};
         m.local_adjust_v1 = LocalAdjustV1Settings{1, 50, 0, 0, 20, 0};
         p.local_masks = {m};
       },
       0, "local detail develop unavailable", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RenderContractParams p;
    r.edit(p);
    const std::uint32_t m = develop_source_halo(p, W, H, W, H).value_or(0);
    std::vector<float> src = window_pixels(w, m, W, H, 0.0f);
    src.resize(static_cast<std::size_t>(static_cast<std::int64_t>(src.size()) + r.length_delta));
    const auto out = develop_window(src, w, W, H, p);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text, r.text);
    EXPECT_EQ(out.error().missing_route, r.missing_route);
    const auto layer = prepare_adjustment_layer_render(src, std::nullopt, w, W, H, p);
    ASSERT_FALSE(layer.has_value());
    EXPECT_EQ(layer.error().kind(), r.missing_route ? EngineError::Kind::UnsupportedOperation
                                                    : EngineError::Kind::InvalidParameter);
    EXPECT_EQ(layer.error().text(), r.text);
  }
  RenderContractParams plain;
  const auto distorted = prepare_adjustment_layer_render(window_pixels(w, 0, W, H, 0),
                                                         tile(0, 0, W, H), w, W, H, plain);
  ASSERT_FALSE(distorted.has_value());
  EXPECT_EQ(distorted.error(),
            EngineError::unsupported_operation(
                "distortion requires image-space resampling and is not implemented"));
}

TEST(DevelopWindow, CancellationAtEveryPollPoint) {
  RenderContractParams p;
  p.basic.blur = 0.05f;  // radius 2 on 64 x 48: 5 kernel rows per pixel
  const std::uint32_t W = 600, H = 48;
  const PixelWindow w = tile(0, 0, 520, 3);
  const std::uint32_t m = *develop_source_halo(p, W, H, W, H);
  const std::vector<float> src = window_pixels(w, m, W, H, 0.0f);
  int polls = 0;
  const auto counted = develop_window_direct(src, w, W, H, p, [&] {
    ++polls;
    return false;
  });
  ASSERT_TRUE(counted.has_value());
  // start, before allocation, 3 rows, 2 extra polls per row (columns 256 and
  // 512), 5 kernel rows per pixel, and the end.
  const int radius = static_cast<int>(blur_kernel(p.basic.blur, W, H).radius);
  EXPECT_EQ(polls, 2 + 3 * (1 + 2 + 520 * (2 * radius + 1)) + 1);
  for (int stop = 1; stop <= polls; stop += std::max(1, polls / 37)) {
    int n = 0;
    const auto out = develop_window_direct(src, w, W, H, p, [&] { return ++n == stop; });
    ASSERT_FALSE(out.has_value()) << stop;
    EXPECT_EQ(out.error().text, "lensBlur.cancelled");
  }
  int n = 0;
  const auto last = develop_window_direct(src, w, W, H, p, [&] { return ++n == polls; });
  ASSERT_FALSE(last.has_value());
  EXPECT_FALSE(develop_window_cancellable(src, w, W, H, p, [] { return true; }).has_value());
  // Every route checks the blocks first: a haze record with a newer mono mix
  // reports the mono mix, not the missing haze route.
  RenderContractParams haze = p;
  haze.develop.dehaze = 10;
  haze.mono_mix = MonoMixParams{};
  haze.mono_mix->schema_version = 2;
  const auto refused = develop_window_cancellable(src, w, W, H, haze, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (DevelopFailure{"monoMix.newerSettings", false}));
}

TEST(DevelopWindow, AnalyticMasksApplyAtTheNormalisedPosition) {
  RenderContractParams p;
  LocalMask m;
  m.id = 4;
  m.shape = LinearShape<MaskFamily>{{0, 0}, {1, 0}};
  m.feather = 0.2f;
  m.adjustments.exposure = 1;
  p.local_masks = {m};
  const std::uint32_t W = 64, H = 8;
  const PixelWindow w = tile(0, 0, W, H);
  std::vector<float> src(std::size_t{W} * H * 4, 0.25f);
  const auto out = develop_window(src, w, W, H, p);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  // The linear mask rises over the first fifth of the segment and falls over
  // the last: the left edge is almost untouched, the middle gets +1 EV.
  EXPECT_NEAR((*out)[0], 0.25f, 0.002f);
  EXPECT_FLOAT_EQ((*out)[32 * 4], 0.5f);
  EXPECT_NEAR((*out)[63 * 4], 0.25f, 0.002f);
  EXPECT_EQ((*out)[32 * 4 + 3], 0.25f);  // alpha unchanged
}

}  // namespace
}  // namespace orvo::engine::render_contract
