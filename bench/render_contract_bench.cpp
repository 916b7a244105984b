// The develop's per-pixel tone chain over one megapixel (1024 x 1024 RGBA
// floats): a neutral record and a record with every stage on (curves, colour
// mixer v2, mono mix, grading, the extreme tone guard and a 33^3 LUT), on one
// thread and split into rows across all cores with oneTBB. Items are pixels,
// so the rate reads as pixels per second and the time as the time of one
// megapixel (2^20 pixels).

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/render_contract/curve_points.h"
#include "engine/render_contract/tone.h"

namespace rc = orvo::engine::render_contract;

namespace {

constexpr std::uint32_t kSide = 1024;

std::vector<float> pixels() {
  std::vector<float> px(std::size_t{kSide} * kSide * 4);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(0, 1);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = d(rng);
    px[i + 1] = d(rng);
    px[i + 2] = d(rng);
    px[i + 3] = 1;
  }
  return px;
}

rc::RenderContractParams everything_on() {
  rc::RenderContractParams p;
  p.temperature = 15;
  p.tint = -5;
  p.exposure_ev = 0.5f;
  p.levels = {8, 1.1f, 250, 2, 252};
  const auto soft = rc::soft_curve_channel();
  for (int c = 0; c < 3; ++c) p.curves.insert(p.curves.end(), soft.begin(), soft.end());
  p.colour_mixer_v2 = 1;
  p.hsl[0] = {10, 20, -10};
  p.hsl[4] = {-15, 30, 10};
  p.shadow_highlight = {20, 40, -25, 60};
  rc::MonoMixParams mix;
  mix.mixer_enabled = true;
  mix.matrix = {{{0.9f, 0.1f, 0.05f, 0}, {0.05f, 0.9f, 0.05f, 0}, {0, 0.2f, 0.8f, 0}}};
  p.mono_mix = mix;
  rc::ColourGradingParams g;
  g.shadows = {210, 0.4f};
  g.midtones = {40, 0.2f};
  g.highlights = {50, 0.6f};
  p.colour_grading = g;
  constexpr std::uint32_t n = 33;
  for (std::uint32_t b = 0; b < n; ++b) {
    for (std::uint32_t gg = 0; gg < n; ++gg) {
      for (std::uint32_t r = 0; r < n; ++r) {
        p.lut.insert(p.lut.end(), {(r + gg) / 64.0f, gg / 32.0f, (b + r) / 64.0f});
      }
    }
  }
  p.lut_size = n;
  p.lut_strength = 0.6f;
  p.extreme_tone_guard = 1;
  return p;
}

void develop_rows(const rc::ToneSetup& setup, const std::vector<float>& in, std::vector<float>& out,
                  std::uint32_t y0, std::uint32_t y1) {
  for (std::size_t i = std::size_t{y0} * kSide * 4; i < std::size_t{y1} * kSide * 4; i += 4) {
    const rc::ToneResult r = rc::tone_pixel_cpu({in[i], in[i + 1], in[i + 2], in[i + 3]}, setup);
    out[i] = r.rgb[0];
    out[i + 1] = r.rgb[1];
    out[i + 2] = r.rgb[2];
    out[i + 3] = r.alpha;
  }
}

void run(benchmark::State& state, const rc::RenderContractParams& p, bool parallel) {
  const std::vector<float> in = pixels();
  std::vector<float> out(in.size());
  const auto guard = rc::extreme_tone_guard_for(p);
  if (p.extreme_tone_guard != 0 && !guard) {
    state.SkipWithError("the record's tone guard did not build");
    return;
  }
  for (auto _ : state) {
    if (parallel) {
      tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kSide, 16), [&](const auto& r) {
        const rc::ToneSetup setup = rc::prepare_tone(p, guard);
        develop_rows(setup, in, out, r.begin(), r.end());
      });
    } else {
      develop_rows(rc::prepare_tone(p, guard), in, out, 0, kSide);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_ToneNeutral(benchmark::State& state) { run(state, rc::RenderContractParams{}, false); }
void BM_ToneNeutralAllCores(benchmark::State& state) { run(state, rc::RenderContractParams{}, true); }
void BM_ToneEverything(benchmark::State& state) { run(state, everything_on(), false); }
void BM_ToneEverythingAllCores(benchmark::State& state) { run(state, everything_on(), true); }

}  // namespace

BENCHMARK(BM_ToneNeutral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneNeutralAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneEverything)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneEverythingAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
