#include "engine/layers/composite_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/layers/layer_pixels_test_support.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;

std::uint32_t test_halo(const RenderContractParams& p) {
  return static_cast<std::uint32_t>(std::lround(std::fabs(p.exposure_ev) * 10.0f));
}

struct Develop {
  std::vector<PixelWindow> tiles;
  LayerRenderContract contract() {
    LayerRenderContract c = LayerRenderContract::cpu();
    c.develop_source_halo =
        [](const RenderContractParams& p, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t) -> std::expected<std::uint32_t, std::string> { return test_halo(p); };
    c.prepare_adjustment_layer_render =
        [this](std::span<const float> s, std::optional<PixelWindow>, PixelWindow tile,
               std::uint32_t, std::uint32_t,
               const RenderContractParams& p) -> std::expected<std::vector<float>, EngineError> {
      tiles.push_back(tile);
      const std::uint32_t k = test_halo(p);
      return test_support::scaled_tile(s, tile, k, 0.5f);
    };
    return c;
  }
};

struct Source {
  std::vector<std::byte> bytes;
  std::uint32_t width = 0;
  std::vector<WindowRect> reads;
  LayerWindowReader reader() {
    return [this](std::uint64_t, WindowRect w) -> std::optional<std::vector<std::byte>> {
      reads.push_back(w);
      std::vector<std::byte> out;
      for (std::uint32_t r = 0; r < w.height; ++r) {
        const auto* row = bytes.data() + ((std::size_t{w.y} + r) * width + w.x) * 4;
        out.insert(out.end(), row, row + std::size_t{w.width} * 4);
      }
      return out;
    };
  }
};

Source source(std::uint32_t w, std::uint32_t h) {
  return Source{test_support::make_raster(
                    SampleDepth::U8, w, h,
                    [](std::uint32_t x, std::uint32_t y) { return test_support::seeded(x, y); }),
                w,
                {}};
}

LayerStack one_layer(std::uint32_t w, std::uint32_t h) {
  Layer l;
  l.id = 1;
  l.source_asset_id = 1;
  l.size = {w, h};
  return {{l}, w, h};
}

TEST(CompositeLayersWindow, WindowChecks) {
  auto src = source(40, 30);
  const auto stack = one_layer(40, 30);
  struct Case {
    TileRect window;
    std::string text;
  };
  const Case cases[] = {
      {{0, 0, 40, 30}, ""},
      {{39, 29, 1, 1}, ""},
      {{39, 0, 2, 1}, "tile outside canvas"},
      {{0, 0, 0, 1}, "tile outside canvas"},
      {{4294967295u, 4294967295u, 1, 1}, "tile x overflow"},
      {{0, 4294967295u, 1, 1}, "tile y overflow"},
  };
  for (const auto& c : cases) {
    const auto r = composite_layers_window(stack, {}, src.reader(), c.window, nullptr);
    EXPECT_EQ(r ? std::string() : r.error().text(), c.text) << c.window.x << "," << c.window.y;
    if (r) {
      EXPECT_EQ(r->size(), std::size_t{c.window.width} * c.window.height * 4);
    }
  }
  RenderContractParams bad;
  bad.develop.distortion = 100.5f;
  EXPECT_EQ(composite_layers_window(stack, bad, src.reader(), {0, 0, 1, 1}, nullptr).error().text(),
            "develop distortion must be finite within -100..100");
}

TEST(CompositeLayersWindow, NeutralRoadIsTheStackComposite) {
  auto src = source(40, 30);
  const auto stack = one_layer(40, 30);
  const auto got = composite_layers_window(stack, {}, src.reader(), {3, 4, 20, 10}, nullptr);
  const auto want = render_below_scope_window(stack, src.reader(), {3, 4, 20, 10});
  ASSERT_TRUE(got && want);
  EXPECT_EQ(std::memcmp(got->data(), want->data(), want->size() * 4), 0);
}

TEST(CompositeLayersWindow, HaloRoad) {
  auto src = source(40, 30);
  const auto stack = one_layer(40, 30);
  Develop dev;
  RenderContractParams tone;
  tone.exposure_ev = 1.2f;  // halo 12 in the test develop
  // One pixel at least 12 from every edge composites 25 x 25.
  const auto one =
      composite_layers_window(stack, tone, src.reader(), {15, 14, 1, 1}, nullptr, dev.contract());
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(src.reads.size(), 1u);
  EXPECT_EQ(src.reads[0].x, 3u);
  EXPECT_EQ(src.reads[0].width, 25u);
  EXPECT_EQ(src.reads[0].height, 25u);
  ASSERT_EQ(one->size(), 4u);
  // The developed pixel is the composite's, colour halved, premultiplied again.
  const auto plain = render_below_scope_window(stack, src.reader(), {15, 14, 1, 1});
  const float a = (*plain)[3];
  EXPECT_FLOAT_EQ((*one)[0], ((*plain)[0] / a) * 0.5f * a);
  EXPECT_EQ((*one)[3], a);
  // At the corner the grown window starts at (0, 0) and the develop still
  // receives the full bordered layout.
  src.reads.clear();
  ASSERT_TRUE(
      composite_layers_window(stack, tone, src.reader(), {0, 0, 4, 4}, nullptr, dev.contract()));
  EXPECT_EQ(src.reads[0].x, 0u);
  EXPECT_EQ(src.reads[0].width, 16u);
}

TEST(CompositeLayersWindow, CanvasSizeLimitOnlyOnAToneRoad) {
  auto src = source(1, 1);
  LayerStack wide = one_layer(1, 1);
  wide.width = 16'777'217;
  EXPECT_TRUE(composite_layers_window(wide, {}, src.reader(), {0, 0, 1, 1}, nullptr));
  RenderContractParams tone;
  tone.exposure_ev = 0.5f;
  const auto refused = composite_layers_window(wide, tone, src.reader(), {0, 0, 1, 1}, nullptr);
  // The develop refuses the canvas size (its own text).
  ASSERT_FALSE(refused);
  wide.width = 16'777'216;
  const auto accepted = composite_layers_window(wide, tone, src.reader(), {0, 0, 1, 1}, nullptr);
  EXPECT_TRUE(accepted) << accepted.error().text();
}

}  // namespace
}  // namespace orvo::engine::layers
