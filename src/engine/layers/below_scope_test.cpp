#include "engine/layers/below_scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/layers/layer_pixels_test_support.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
using test_support::make_raster;
using test_support::seeded;

std::uint32_t test_halo(const RenderContractParams& p) {
  return static_cast<std::uint32_t>(std::lround(std::fabs(p.exposure_ev) * 10.0f));
}

// A test develop: the halo is ten pixels per stop of exposure, and the
// develop doubles the colour of the tile it cuts from its padded input.
LayerRenderContract test_contract() {
  LayerRenderContract c = LayerRenderContract::cpu();
  c.develop_source_halo =
      [](const RenderContractParams& p, std::uint32_t, std::uint32_t, std::uint32_t,
         std::uint32_t) -> std::expected<std::uint32_t, std::string> { return test_halo(p); };
  c.prepare_adjustment_layer_render =
      [](std::span<const float> s, std::optional<PixelWindow>, PixelWindow tile, std::uint32_t,
         std::uint32_t,
         const RenderContractParams& p) -> std::expected<std::vector<float>, EngineError> {
    const std::uint32_t k = test_halo(p);
    return test_support::scaled_tile(s, tile, k, 2.0f);
  };
  return c;
}

Layer pixel_layer(std::uint64_t id, std::uint32_t w, std::uint32_t h) {
  Layer l;
  l.id = id;
  l.source_asset_id = id;
  l.size = {w, h};
  return l;
}

Layer below_layer(std::uint64_t id, float exposure) {
  Layer l;
  l.id = id;
  l.source_asset_id = 0;
  l.tone_scope = ToneScope::below;
  l.tone.exposure_ev = exposure;
  return l;
}

TEST(BelowScopePlan, StepsAndWindows) {
  const LayerRenderContract contract = test_contract();
  struct Case {
    const char* name;
    std::vector<Layer> layers;
    TileRect request;
    std::vector<std::uint64_t> steps;
    TileRect widest;
  };
  std::vector<Layer> seven(7, pixel_layer(1, 10, 10));
  for (std::size_t i = 0; i < seven.size(); ++i) seven[i].id = i;
  auto two_and_five = seven;
  two_and_five[2] = below_layer(2, 0.4f);  // halo 4
  two_and_five[5] = below_layer(5, 0.8f);  // halo 8
  auto hidden = seven;
  hidden[3] = below_layer(3, 1.0f);
  hidden[3].visible = false;
  auto transparent = seven;
  transparent[3] = below_layer(3, 1.0f);
  transparent[3].opacity = NAN;
  auto guard_only = seven;
  guard_only[3] = below_layer(3, 0.0f);
  guard_only[3].tone.extreme_tone_guard = 1;
  const Case cases[] = {
      {"no below-scope layer", seven, {50, 40, 20, 10}, {}, {50, 40, 20, 10}},
      {"steps at 2 and 5", two_and_five, {50, 40, 20, 10}, {2, 5}, {38, 28, 44, 34}},
      {"corner with halo 32",
       {pixel_layer(1, 10, 10), below_layer(2, 3.2f)},
       {0, 0, 50, 40},
       {1},
       {0, 0, 82, 72}},
      {"clipped at the far edge",
       {below_layer(2, 3.2f)},
       {180, 90, 20, 10},
       {0},
       {148, 58, 52, 42}},
      {"hidden", hidden, {50, 40, 20, 10}, {}, {50, 40, 20, 10}},
      {"NaN opacity", transparent, {50, 40, 20, 10}, {}, {50, 40, 20, 10}},
      {"tone guard only", guard_only, {50, 40, 20, 10}, {}, {50, 40, 20, 10}},
  };
  for (const auto& c : cases) {
    LayerStack stack{c.layers, 200, 100};
    TileRect window = c.request;
    const auto plan = build_below_scope_plan(stack, window, contract);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().text();
    std::vector<std::uint64_t> indices;
    for (const auto& s : *plan) indices.push_back(s.layer_index);
    EXPECT_EQ(indices, c.steps) << c.name;
    EXPECT_TRUE(window.x == c.widest.x && window.y == c.widest.y &&
                window.width == c.widest.width && window.height == c.widest.height)
        << c.name << ": " << window.x << "," << window.y << " " << window.width << "x"
        << window.height;
    if (!plan->empty()) {
      const auto& last = plan->back().output_window;
      EXPECT_TRUE(last.x == c.request.x && last.width == c.request.width) << c.name;
      for (std::size_t k = 1; k < plan->size(); ++k) {
        EXPECT_EQ((*plan)[k].source_window.x, (*plan)[k - 1].output_window.x) << c.name;
        EXPECT_EQ((*plan)[k].source_window.width, (*plan)[k - 1].output_window.width) << c.name;
      }
    }
  }
}

TEST(BelowScopePlan, WhatCountsAsAChange) {
  struct Case {
    const char* name;
    std::function<void(Layer&)> change;
    bool adjusts;
  };
  std::vector<float> identity(768);
  for (std::size_t k = 0; k < 768; ++k) identity[k] = static_cast<float>(k % 256) / 255.0f;
  const Case cases[] = {
      {"neutral", [](Layer&) {}, false},
      {"768 identity samples", [&](Layer& l) { l.tone.curves = identity; }, false},
      {"767 samples", [&](Layer& l) { l.tone.curves.assign(767, 0.9f); }, false},
      {"one sample off",
       [&](Layer& l) {
         l.tone.curves = identity;
         l.tone.curves[300] += 1e-6f;
       },
       true},
      {"NaN opacity",
       [](Layer& l) {
         l.tone.exposure_ev = 1;
         l.opacity = NAN;
       },
       false},
      {"NaN temperature", [](Layer& l) { l.tone.temperature = NAN; }, true},
      {"colour mixer v2 only", [](Layer& l) { l.tone.colour_mixer_v2 = 1; }, false},
      {"grayscale", [](Layer& l) { l.tone.basic.grayscale = true; }, true},
      {"shadow width", [](Layer& l) { l.tone.shadow_highlight.shadow_width = 40; }, true},
  };
  for (const auto& c : cases) {
    Layer l = below_layer(1, 0.0f);
    c.change(l);
    EXPECT_EQ(below_scope_adjusts(l), c.adjusts) << c.name;
  }
}

TEST(BelowScopePlan, Admission) {
  Layer blur = below_layer(1, 0.0f);
  blur.visible = false;
  blur.tone.lens_blur = render_contract::LensBlurParams{};
  blur.tone.lens_blur->schema_version = 7;
  TileRect w{0, 0, 10, 10};
  const auto refused = build_below_scope_plan({{blur}, 20, 20}, w);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::unsupported_operation("lensBlur.chooseDocument"));
  Layer lit = below_layer(1, 0.0f);
  lit.tone.lighting = render_contract::LightingParams{};
  lit.tone.lighting->enabled = false;
  EXPECT_EQ(validate_below_scope_layer(lit).error(),
            EngineError::unsupported_operation("lighting.documentOnly"));
  Layer warped = below_layer(1, 0.0f);
  warped.tone.develop.distortion = NAN;
  EXPECT_EQ(validate_below_scope_layer(warped).error().text(),
            "below scope does not support layer distortion");

  Layer curves;
  curves.psd_curves = PsdCurvesWire{};
  EXPECT_TRUE(check_psd_curves_case(*curves.psd_curves, curves));
  PsdCurvesWire hidden_state;
  hidden_state.disposition = records::PsdCurvesDispositionWire::preserved_hidden;
  EXPECT_FALSE(check_psd_curves_case(hidden_state, curves));  // visible
  curves.visible = false;
  EXPECT_TRUE(check_psd_curves_case(hidden_state, curves));
  curves.opacity = 0.5f;
  EXPECT_EQ(check_psd_curves_case(hidden_state, curves).error(),
            EngineError::unsupported_operation("files.psd.curves_case_unsupported"));
  Layer moved;
  moved.offset = {1, 0};
  EXPECT_FALSE(check_psd_curves_case(PsdCurvesWire{}, moved));

  EXPECT_EQ(rgba_f32_tile_bytes(0, 100).error().text(), "tile size overflow");
  EXPECT_EQ(*rgba_f32_tile_bytes(256, 256), 1'048'576u);
}

struct Pixels {
  std::vector<std::vector<std::byte>> rasters;
  LayerWindowReader reader() const {
    return [this](std::uint64_t id, WindowRect w) -> std::optional<std::vector<std::byte>> {
      if (id == 0 || id > rasters.size()) return std::nullopt;
      const auto& r = rasters[id - 1];
      const std::uint32_t width = 40;
      std::vector<std::byte> out;
      for (std::uint32_t y = 0; y < w.height; ++y) {
        const auto* row = r.data() + ((std::size_t{w.y} + y) * width + w.x) * 4;
        out.insert(out.end(), row, row + std::size_t{w.width} * 4);
      }
      return out;
    };
  }
};

Pixels pixels(int n) {
  Pixels p;
  for (int k = 0; k < n; ++k) {
    p.rasters.push_back(make_raster(SampleDepth::U8, 40, 30, [&](std::uint32_t x, std::uint32_t y) {
      auto v = seeded(x, y, static_cast<std::uint32_t>(k + 1));
      v[3] = static_cast<std::uint8_t>(100 + (v[3] % 100));
      return v;
    }));
  }
  return p;
}

TEST(BelowScopeRender, OpacityMixAndRuns) {
  const auto contract = test_contract();
  const auto src = pixels(2);
  Layer bottom = pixel_layer(1, 40, 30);
  Layer top = pixel_layer(2, 40, 30);
  top.blend = BlendMode::Screen;
  top.opacity = 0.6f;
  Layer step = below_layer(9, 0.5f);  // halo 5
  step.opacity = 0.25f;
  const TileRect request{30, 0, 10, 8};  // at the canvas corner: the halo repeats edges

  const LayerStack stack{{bottom, step, top}, 40, 30};
  const auto got = render_below_scope_window(stack, src.reader(), request, contract);
  ASSERT_TRUE(got) << got.error().text();

  // Expected: the bottom layer over the request, its straight copy doubled
  // by the test develop and premultiplied, mixed 0.75 / 0.25, then the top.
  std::vector<float> beneath(std::size_t{request.width} * request.height * 4, 0.0f);
  ASSERT_TRUE(composite_layer_tile(beneath, {&bottom, 1}, src.reader(), request, contract));
  std::vector<float> want(beneath.size());
  for (std::size_t i = 0; i < beneath.size(); i += 4) {
    const float a = beneath[i + 3];
    float toned[4];
    for (int c = 0; c < 3; ++c) toned[c] = (a > 0 ? beneath[i + c] / a : 0.0f) * 2.0f * a;
    toned[3] = a;
    for (int c = 0; c < 4; ++c) want[i + c] = beneath[i + c] * (1.0f - 0.25f) + toned[c] * 0.25f;
  }
  ASSERT_TRUE(composite_layer_tile(want, {&top, 1}, src.reader(), request, contract));
  ASSERT_EQ(got->size(), want.size());
  EXPECT_EQ(std::memcmp(got->data(), want.data(), want.size() * 4), 0);

  // Without an adjusting below-scope layer the render is the plain run.
  Layer idle = step;
  idle.opacity = 0.0f;
  const LayerStack plain{{bottom, idle, top}, 40, 30};
  std::vector<float> run(beneath.size(), 0.0f);
  ASSERT_TRUE(composite_layer_tile(run, plain.layers, src.reader(), request, contract));
  EXPECT_EQ(*render_below_scope_window(plain, src.reader(), request, contract), run);
}

TEST(BelowScopeRender, BrokenPlansAndWindows) {
  const auto contract = test_contract();
  const auto src = pixels(1);
  const LayerStack stack{{pixel_layer(1, 40, 30), below_layer(9, 0.3f)}, 40, 30};
  const TileRect request{5, 5, 10, 10};
  TileRect widest = request;
  const auto plan = build_below_scope_plan(stack, widest, contract);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 1u);
  // The renderer follows the given plan: its first window is the step's own
  // source window, so a second step is needed for a break in the chain.
  auto two = *plan;
  two.push_back(two[0]);
  two[1].layer_index = 1;
  EXPECT_EQ(render_below_scope_plan(stack, src.reader(), request, two, contract).error().text(),
            "below scope plan windows do not chain");
  auto elsewhere = *plan;
  elsewhere[0].output_window.y += 1;
  EXPECT_EQ(
      render_below_scope_plan(stack, src.reader(), request, elsewhere, contract).error().text(),
      "below scope plan does not end at the request");
  EXPECT_EQ(render_below_scope_window(stack, src.reader(), {35, 0, 6, 1}, contract).error().text(),
            "tile outside canvas");
  EXPECT_EQ(render_below_scope_window(stack, src.reader(), {0, 0, 0, 1}, contract).error().text(),
            "tile outside canvas");
}

}  // namespace
}  // namespace orvo::engine::layers
