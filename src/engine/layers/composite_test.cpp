#include "engine/layers/composite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/layers/blend.h"
#include "engine/layers/layer_pixels_test_support.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
using test_support::make_raster;
using test_support::seeded;

// A test develop: a gain of the colour channels with a declared halo, which
// checks that it got the tile grown by its halo and cuts the tile out again.
struct TestDevelop {
  std::uint32_t halo = 0;
  float gain = 1.0f;
  int calls = 0;
  int distortion_calls = 0;
  bool last_float_source = false;
  std::vector<float> last_samples;
  std::optional<PixelWindow> last_window;

  LayerRenderContract contract() {
    LayerRenderContract c = LayerRenderContract::cpu();
    c.develop_source_halo = [this](const RenderContractParams& p, std::uint32_t, std::uint32_t,
                                   std::uint32_t,
                                   std::uint32_t) -> std::expected<std::uint32_t, std::string> {
      RenderContractParams q = p;
      q.float_source = false;
      return q == RenderContractParams{} ? 0 : halo;
    };
    c.distortion_source_window = [this](PixelWindow tile, std::uint32_t, std::uint32_t, float,
                                        std::uint32_t) -> std::expected<PixelWindow, std::string> {
      ++distortion_calls;
      return tile;
    };
    c.prepare_adjustment_layer_render =
        [this](std::span<const float> s, std::optional<PixelWindow> window, PixelWindow tile,
               std::uint32_t, std::uint32_t,
               const RenderContractParams& p) -> std::expected<std::vector<float>, EngineError> {
      ++calls;
      last_float_source = p.float_source;
      last_samples.assign(s.begin(), s.end());
      last_window = window;
      const std::uint32_t k = window ? 0 : halo;
      return test_support::scaled_tile(s, tile, k, gain);
    };
    c.apply_psd_curves_to_pixel = [](const PsdCurvesWire&, std::array<float, 4> px, float strength,
                                     float,
                                     bool) -> std::expected<std::array<float, 4>, EngineError> {
      return std::array<float, 4>{px[0] + strength, px[1] + strength, px[2] + strength, px[3]};
    };
    return c;
  }
};

Layer layer_of(std::uint32_t w, std::uint32_t h, std::int32_t x = 0, std::int32_t y = 0) {
  Layer l;
  l.id = 3;
  l.source_asset_id = 9;
  l.size = {w, h};
  l.offset = {x, y};
  return l;
}

struct Source {
  std::vector<std::byte> bytes;
  std::uint32_t width = 0;
  SampleDepth depth = SampleDepth::U8;
  int reads = 0;
  LayerWindowReader reader() {
    return [this](std::uint64_t id, WindowRect w) -> std::optional<std::vector<std::byte>> {
      ++reads;
      if (id != 9) return std::nullopt;
      const std::size_t bpp = bytes_per_pixel(depth);
      std::vector<std::byte> out;
      for (std::uint32_t r = 0; r < w.height; ++r) {
        const auto* row = bytes.data() + ((std::size_t{w.y} + r) * width + w.x) * bpp;
        out.insert(out.end(), row, row + std::size_t{w.width} * bpp);
      }
      return out;
    };
  }
};

Source source_of(SampleDepth d, std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  return Source{
      make_raster(d, w, h, [&](std::uint32_t x, std::uint32_t y) { return seeded(x, y, seed); }), w,
      d};
}

Source float_source(std::vector<float> px, std::uint32_t w) {
  Source s;
  s.bytes.resize(px.size() * 4);
  std::memcpy(s.bytes.data(), px.data(), s.bytes.size());
  s.width = w;
  s.depth = SampleDepth::F32;
  return s;
}

// --- Source tiles -------------------------------------------------------------------------

TEST(LayerSourceTile, NeutralShortcutIsBytesOver255) {
  auto src = source_of(SampleDepth::U8, 20, 10);
  TestDevelop dev;
  const auto contract = dev.contract();
  const auto tile =
      prepare_layer_source_tile(layer_of(20, 10), {3, 2, 5, 4}, src.reader(), contract);
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->size(), 5u * 4 * 4);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 5; ++c) {
      for (int k = 0; k < 4; ++k) {
        const auto byte = std::to_integer<std::uint32_t>(src.bytes[((2 + r) * 20 + 3 + c) * 4 + k]);
        EXPECT_EQ((*tile)[(r * 5 + c) * 4 + k], static_cast<float>(byte) / 255.0f);
      }
    }
  }
  EXPECT_EQ(dev.calls, 0);
  EXPECT_EQ(src.reads, 1);
  // A tile that leaves the raster fails the develop's tile check.
  const auto outside = prepare_layer_source_tile(layer_of(20, 10), {18, 0, 4, 4}, src.reader());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), EngineError::invalid_parameter("invalid develop geometry"));
}

TEST(LayerSourceTile, FloatSourcesAreReEncodedAndDevelopedOnACopy) {
  auto src = float_source({2.0f, -0.5f, 0.25f, 2.0f}, 1);
  TestDevelop dev;
  const Layer l = layer_of(1, 1);
  const auto tile = prepare_layer_source_tile(l, {0, 0, 1, 1}, src.reader(), dev.contract());
  ASSERT_TRUE(tile);
  EXPECT_EQ(dev.calls, 1);
  EXPECT_TRUE(dev.last_float_source);
  EXPECT_FALSE(l.tone.float_source);
  EXPECT_NEAR((*tile)[0], 1.353f, 1e-3f);
  EXPECT_NEAR((*tile)[1], -0.735f, 1e-3f);
  EXPECT_EQ((*tile)[3], 2.0f);
}

TEST(LayerSourceTile, HaloCornersRepeatTheEdges) {
  auto src = source_of(SampleDepth::U16, 30, 20, 4);
  TestDevelop dev;
  dev.halo = 12;
  dev.gain = 0.5f;
  Layer l = layer_of(30, 20);
  l.tone.exposure_ev = 0.5f;
  const auto tile = prepare_layer_source_tile(l, {0, 0, 4, 3}, src.reader(), dev.contract());
  ASSERT_TRUE(tile);
  const std::uint32_t pw = 4 + 24;
  ASSERT_EQ(dev.last_samples.size(), std::size_t{pw} * (3 + 24) * 4);
  auto padded = [&](std::uint32_t r, std::uint32_t c) {
    return std::vector<float>(dev.last_samples.begin() + (r * pw + c) * 4,
                              dev.last_samples.begin() + (r * pw + c) * 4 + 4);
  };
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const auto v = load_rgba_pixel(SampleDepth::U16, src.bytes.data(), std::size_t{y} * 30 + x);
    return std::vector<float>(v.begin(), v.end());
  };
  for (std::uint32_t k = 0; k < 12; ++k) {
    EXPECT_EQ(padded(k, 12 + 2), pixel(2, 0));  // top rows repeat row 0
    EXPECT_EQ(padded(12 + 1, k), pixel(0, 1));  // left columns repeat column 0
    EXPECT_EQ(padded(k, k), pixel(0, 0));       // the corner repeats the corner
  }
  EXPECT_EQ(padded(12 + 2, 12 + 3), pixel(3, 2));
  EXPECT_EQ(padded(12 + 2, 12 + 3 + 12), pixel(15, 2));  // the right halo reads real pixels
  EXPECT_FLOAT_EQ((*tile)[0], pixel(0, 0)[0] * 0.5f);
}

TEST(LayerSourceTile, DistortionPathChoiceAndReadFailures) {
  auto src = source_of(SampleDepth::U8, 8, 8);
  TestDevelop dev;
  const auto contract = dev.contract();
  Layer l = layer_of(8, 8);
  l.tone.develop.distortion = -0.0f;
  ASSERT_TRUE(prepare_layer_source_tile(l, {0, 0, 2, 2}, src.reader(), contract));
  EXPECT_EQ(dev.distortion_calls, 0);
  l.tone.develop.distortion = NAN;
  ASSERT_TRUE(prepare_layer_source_tile(l, {0, 0, 2, 2}, src.reader(), contract));
  EXPECT_EQ(dev.distortion_calls, 1);
  EXPECT_EQ(dev.last_window, (PixelWindow{0, 0, 2, 2}));
  // The engine's own contract refuses a NaN strength.
  auto real = LayerRenderContract::cpu();
  real.develop_source_halo = dev.contract().develop_source_halo;
  EXPECT_EQ(prepare_layer_source_tile(l, {0, 0, 2, 2}, src.reader(), real).error(),
            EngineError::unsupported_operation("invalid distortion geometry or strength"));

  const LayerWindowReader three_bytes = [](std::uint64_t, WindowRect w) {
    return std::optional<std::vector<std::byte>>(
        std::vector<std::byte>(std::size_t{w.width} * w.height * 3));
  };
  const LayerWindowReader nothing = [](std::uint64_t, WindowRect) {
    return std::optional<std::vector<std::byte>>();
  };
  EXPECT_EQ(
      prepare_layer_source_tile(layer_of(8, 8), {0, 0, 2, 2}, three_bytes, contract).error().text(),
      "source RGBA8 length differs from requested tile");
  EXPECT_EQ(prepare_layer_source_tile(layer_of(8, 8), {0, 0, 0, 2}, src.reader(), contract)
                .error()
                .text(),
            "source RGBA8 length differs from requested tile");
  EXPECT_EQ(prepare_layer_source_tile(layer_of(8, 8), {0, 0, 2, 2}, nothing, contract).error(),
            EngineError::source_missing());
}

TEST(LayerSourceTile, SamplesToFloat) {
  const std::vector<std::byte> five{std::byte{0xFF}, std::byte{0xFF}, std::byte{0x00},
                                    std::byte{0x80}, std::byte{7}};
  EXPECT_EQ(samples_to_f32(five, SampleDepth::U16),
            (std::vector<float>{1.0f, 32768.0f / 65535.0f}));
  EXPECT_TRUE(samples_to_f32({}, SampleDepth::U8).empty());
}

TEST(LayerSourceTile, ReadersOnlySetTheirFlags) {
  auto src = float_source(std::vector<float>(16, 0.5f), 2);
  std::atomic<bool> wanted{false}, seen{false};
  auto reporting = float_reporting_reader(src.reader(), wanted, seen);
  ASSERT_TRUE(reporting(9, {0, 0, 2, 2}));
  EXPECT_FALSE(seen.load());
  wanted = true;
  // Recorded even though the preparation then fails (a develop refusal).
  TestDevelop dev;
  auto contract = dev.contract();
  contract.prepare_adjustment_layer_render =
      [](auto...) -> std::expected<std::vector<float>, EngineError> {
    return std::unexpected(EngineError::invalid_parameter("refused"));
  };
  EXPECT_FALSE(prepare_layer_source_tile(layer_of(2, 2), {0, 0, 2, 2}, reporting, contract));
  EXPECT_TRUE(seen.load());
  wanted = false;
  ASSERT_TRUE(reporting(9, {0, 0, 1, 1}));
  EXPECT_TRUE(seen.load());  // never cleared

  auto u16 = source_of(SampleDepth::U16, 2, 2);
  std::atomic<bool> deep{false}, is_float{false};
  auto tracking = depth_tracking_reader(u16.reader(), deep, is_float);
  ASSERT_TRUE(tracking(9, {0, 0, 2, 2}));
  EXPECT_TRUE(deep.load());
  EXPECT_FALSE(is_float.load());
}

// --- Layer runs ---------------------------------------------------------------------------

std::vector<float> gradient_accumulator(std::uint32_t w, std::uint32_t h) {
  std::vector<float> acc(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < acc.size(); i += 4) {
    const float a = 0.25f + 0.5f * static_cast<float>(i % 7) / 7.0f;
    acc[i] = 0.3f * a;
    acc[i + 1] = 0.6f * a;
    acc[i + 2] = 0.9f * a;
    acc[i + 3] = a;
  }
  return acc;
}

TEST(CompositeLayerTile, EntryChecks) {
  auto src = source_of(SampleDepth::U8, 4, 4);
  std::vector<float> acc(60);
  const Layer l = layer_of(4, 4);
  EXPECT_TRUE(composite_layer_tile(acc, {&l, 1}, src.reader(), {0, 0, 5, 3}));
  std::vector<float> short_acc(56);
  EXPECT_EQ(composite_layer_tile(short_acc, {&l, 1}, src.reader(), {0, 0, 5, 3}).error().text(),
            "accumulator size differs from window");
  EXPECT_EQ(
      composite_layer_tile(acc, {}, src.reader(), {0, 0, 0x80000000u, 0x80000000u}).error().text(),
      "tile size overflow");
}

TEST(CompositeLayerTile, NegativeOffsetCorner) {
  auto src = source_of(SampleDepth::U8, 20, 20, 2);
  const Layer l = layer_of(20, 20, -10, -10);
  std::vector<float> acc(16 * 16 * 4, 0.0f);
  ASSERT_TRUE(composite_layer_tile(acc, {&l, 1}, src.reader(), {0, 0, 16, 16}));
  for (std::uint32_t r = 0; r < 16; ++r) {
    for (std::uint32_t c = 0; c < 16; ++c) {
      const float* got = acc.data() + (r * 16 + c) * 4;
      if (r >= 10 || c >= 10) {
        EXPECT_EQ(got[3], 0.0f);
        continue;
      }
      const auto px =
          load_rgba_pixel(SampleDepth::U8, src.bytes.data(), std::size_t{10 + r} * 20 + 10 + c);
      std::array<float, 4> want{0, 0, 0, 0};
      blend_pixel(want, px, BlendMode::Normal, 1.0f);
      EXPECT_EQ(std::memcmp(got, want.data(), 16), 0) << r << "," << c;
    }
  }
}

TEST(CompositeLayerTile, MaskOpacityAndModeOrder) {
  // HardMix with mask 128 and opacity 0.7 over nothing: alpha (a x 0.7) x (128/255), bit for bit.
  auto src = source_of(SampleDepth::U8, 3, 1, 5);
  Layer l = layer_of(3, 1);
  l.blend = BlendMode::HardMix;
  l.opacity = 0.7f;
  l.mask = std::vector<std::uint8_t>{128, 128, 0};
  std::vector<float> acc(12, 0.0f);
  ASSERT_TRUE(composite_layer_tile(acc, {&l, 1}, src.reader(), {0, 0, 3, 1}));
  for (int p = 0; p < 2; ++p) {
    const float a = static_cast<float>(std::to_integer<int>(src.bytes[4 * p + 3])) / 255.0f;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(acc[4 * p + 3]),
              std::bit_cast<std::uint32_t>((a * 0.7f) * (128.0f / 255.0f)));
  }
  EXPECT_EQ(acc[8], 0.0f);  // mask 0 leaves the pixel
  EXPECT_EQ(acc[11], 0.0f);

  // Mask 255, opacity 0.5, source alpha 1.5: modes 0..11 get coverage 0.5 and
  // the source unchanged; modes 12..25 get alpha 0.5 and coverage 1.
  auto f = float_source({0.2f, 0.4f, 0.6f, 1.5f}, 1);
  TestDevelop dev;  // float samples always develop; the test develop is a gain of 1
  const auto contract = dev.contract();
  for (std::uint8_t code = 0; code < 26; ++code) {
    Layer m = layer_of(1, 1);
    m.blend = *blend_mode_from_code(code);
    m.opacity = 0.5f;
    m.mask = std::vector<std::uint8_t>{255};
    auto acc1 = gradient_accumulator(1, 1);
    auto want = acc1;
    ASSERT_TRUE(composite_layer_tile(acc1, {&m, 1}, f.reader(), {0, 0, 1, 1}, contract));
    const auto s = load_rgba_pixel(SampleDepth::F32, f.bytes.data(), 0);
    std::span<float, 4> dst(want.data(), 4);
    if (code < 12) {
      blend_pixel(dst, s, m.blend, 1.0f * 0.5f);
    } else {
      blend_pixel(dst, std::array<float, 4>{s[0], s[1], s[2], 0.5f}, m.blend, 1.0f);
    }
    EXPECT_EQ(std::memcmp(acc1.data(), want.data(), 16), 0) << int(code);
  }
}

TEST(CompositeLayerTile, SkippedLayersCurvesLayersAndTrace) {
  auto src = source_of(SampleDepth::U8, 4, 4);
  TestDevelop dev;
  const auto contract = dev.contract();
  Layer hidden = layer_of(4, 4);
  hidden.visible = false;
  Layer clear = layer_of(4, 4);
  clear.opacity = NAN;
  Layer curves = layer_of(0, 0);
  curves.psd_curves = PsdCurvesWire{};
  curves.opacity = 0.5f;
  Layer outside = layer_of(4, 4, 100, 100);
  Layer plain = layer_of(4, 4);
  plain.id = 12;
  plain.blend = BlendMode::Multiply;

  auto acc = gradient_accumulator(6, 6);
  const auto before = acc;
  const std::vector<Layer> quiet{hidden, clear, outside};
  detail::force_composite_trace(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(composite_layer_tile(acc, quiet, src.reader(), {0, 0, 6, 6}, contract));
  const std::string quiet_trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(acc, before);
  // Only the layer outside the window was a traced pass, with zero source and blend times.
  EXPECT_EQ(quiet_trace.rfind(
                "XFAST_LAYER id=3 blend=Normal x=0 y=0 width=6 height=6 source_tone_ms=0.000 "
                "blend_ms=0.000 total_ms=",
                0),
            0u)
      << quiet_trace;
  EXPECT_EQ(quiet_trace.find("XFAST_LAYER", 1), std::string::npos);

  const std::vector<Layer> run{curves, plain};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(composite_layer_tile(acc, run, src.reader(), {0, 0, 6, 6}, contract));
  const std::string trace = testing::internal::GetCapturedStderr();
  detail::force_composite_trace(std::nullopt);
  EXPECT_EQ(trace.rfind("XFAST_LAYER id=12 blend=Multiply ", 0), 0u) << trace;
  EXPECT_EQ(trace.find("XFAST_LAYER", 1), std::string::npos);
  // The curves layer touched every pixel, also those no layer covers.
  for (std::size_t i = 0; i < acc.size(); i += 4) {
    const std::size_t p = i / 4;
    if (p % 6 >= 4 || p / 6 >= 4) {
      EXPECT_EQ(acc[i], before[i] + 0.5f) << p;
    }
  }
}

TEST(CompositeLayerTile, EffectsPath) {
  auto src = source_of(SampleDepth::U8, 4, 4, 3);
  TestDevelop dev;
  auto contract = dev.contract();
  // A footprint of the window grown by one pixel; the "effects" cut the
  // window back out, so the layer lands as a plain layer would.
  contract.raster_effects_footprint =
      [](std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
         const RasterDisplayEffects&,
         WindowRect win) -> std::expected<EffectsFootprint, EngineError> {
    EffectsFootprint f;
    f.x = std::int64_t{win.x} - x - 1;
    f.y = std::int64_t{win.y} - y - 1;
    f.width = win.width + 2;
    f.height = win.height + 2;
    const std::int64_t x0 = std::max<std::int64_t>(f.x, 0), y0 = std::max<std::int64_t>(f.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(f.x + f.width, w),
                       y1 = std::min<std::int64_t>(f.y + f.height, h);
    f.intersects = x1 > x0 && y1 > y0;
    f.layer_rect = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                    static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    return f;
  };
  contract.apply_raster_display_effects =
      [](std::span<const float> region, const RasterDisplayEffects&,
         const EffectsFootprint& f) -> std::expected<std::vector<float>, EngineError> {
    std::vector<float> out;
    for (std::uint32_t r = 1; r + 1 < f.height; ++r) {
      out.insert(out.end(), region.begin() + (std::size_t{r} * f.width + 1) * 4,
                 region.begin() + (std::size_t{r} * f.width + f.width - 1) * 4);
    }
    return out;
  };
  Layer fx = layer_of(4, 4);
  fx.display_effects.outline = RasterOutline{{0, 0, 0, 1}, 2};
  Layer plain = layer_of(4, 4);
  auto a = gradient_accumulator(4, 4), b = a;
  ASSERT_TRUE(composite_layer_tile(a, {&fx, 1}, src.reader(), {0, 0, 4, 4}, contract));
  ASSERT_TRUE(composite_layer_tile(b, {&plain, 1}, src.reader(), {0, 0, 4, 4}, contract));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << i;
  // A footprint that starts right of the layer's pixels is refused.
  auto shifted = contract;
  shifted.raster_effects_footprint = [&](auto... args) {
    auto f = contract.raster_effects_footprint(args...);
    f->x += 5;
    return f;
  };
  EXPECT_EQ(composite_layer_tile(a, {&fx, 1}, src.reader(), {0, 0, 4, 4}, shifted).error().text(),
            "effect input x");
  // The engine's own contract reports display effects as not rendered yet.
  EXPECT_EQ(composite_layer_tile(a, {&fx, 1}, src.reader(), {0, 0, 4, 4}).error().kind(),
            EngineError::Kind::UnsupportedOperation);
}

}  // namespace
}  // namespace orvo::engine::layers
