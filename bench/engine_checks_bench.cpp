// Per-call cost of the checks that run on every tile, window and edit.

#include <benchmark/benchmark.h>

#include "engine/geometry/develop_geometry.h"
#include "engine/limits/layer_transform.h"
#include "engine/render_contract/params_validation.h"

namespace {

using orvo::engine::geometry::DevelopGeometry;
using orvo::engine::geometry::PixelWindow;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// Walks 256 x 256 output tiles so that every call maps a different window.
void run_windows(benchmark::State& state, const DevelopGeometry& g) {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  for (auto _ : state) {
    auto w = g.source_window_for_output(PixelWindow{x, y, 256, 256}, 16, kWidth, kHeight);
    benchmark::DoNotOptimize(w);
    x += 256;
    if (x >= 3800) x = 0, y = (y + 256) % 3800;
  }
}

void BM_SourceWindowInteger(benchmark::State& state) {
  DevelopGeometry g;
  g.rotation = 90;
  g.crop = PixelWindow{100, 100, 5000, 3800};
  run_windows(state, g);
}
BENCHMARK(BM_SourceWindowInteger);

void BM_SourceWindowStraighten(benchmark::State& state) {
  DevelopGeometry g;
  g.straighten_millidegrees = 2500;
  run_windows(state, g);
}
BENCHMARK(BM_SourceWindowStraighten);

// The perspective window admits its matrix on every call.
void BM_SourceWindowPerspective(benchmark::State& state) {
  DevelopGeometry g;
  g.perspective.vertical_milli = 300;
  g.perspective.horizontal_milli = -150;
  g.perspective.scale_milli = 50;
  run_windows(state, g);
}
BENCHMARK(BM_SourceWindowPerspective);

void BM_HomographyAdmission(benchmark::State& state) {
  DevelopGeometry g;
  g.perspective.vertical_milli = 300;
  g.perspective.rotate_millidegrees = 1200;
  g.crop = PixelWindow{200, 100, 5000, 3500};
  for (auto _ : state) {
    auto h = g.homography(kWidth, kHeight);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HomographyAdmission);

void BM_ValidateLayerTransform(benchmark::State& state) {
  const orvo::engine::limits::LayerTransform t{.scale_x = 1.5f, .scale_y = 0.75f, .translation_x = 12.5f,
                                               .rotation_degrees = 33.0f};
  for (auto _ : state) {
    auto g = orvo::engine::limits::validate_layer_transform(4000, 3000, -20, 40, t, 1, 0);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_ValidateLayerTransform);

// A full record: a 64^3 LUT (786,432 entries), sampled point curves, four
// masks, every optional block. It runs on every edit: keep it under 1 ms.
void BM_RenderContractValidateLut64(benchmark::State& state) {
  using namespace orvo::engine::render_contract;
  RenderContractParams p;
  p.lut_size = 64;
  p.lut.resize(3 * 64 * 64 * 64);
  for (std::size_t i = 0; i < p.lut.size(); ++i) p.lut[i] = static_cast<float>(i % 1000) / 1000.0f;
  CurvePoints points;
  points.master = {{0, 0}, {64, 50}, {190, 210}, {255, 255}};
  points.red = points.green = points.blue = {{0, 0}, {255, 255}};
  p = *p.with_curve_points(points);
  p.lighting.emplace();
  p.mono_mix.emplace();
  p.colour_grading.emplace();
  for (std::uint64_t id = 1; id <= 4; ++id) {
    LocalMask m;
    m.id = id;
    m.shape = RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.2f}};
    p.local_masks.push_back(m);
  }
  if (!p.validate()) state.SkipWithError("the benchmark record does not validate");
  for (auto _ : state) {
    auto r = p.validate();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderContractValidateLut64)->Unit(benchmark::kMicrosecond);

}  // namespace
