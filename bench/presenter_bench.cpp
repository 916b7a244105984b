// present_frame at 1920 x 1080 with 40 tiles of 256 x 256 (an 8 x 5 grid):
// cold (every tile quantized: a new render stamp each frame), cached (every
// tile from the cache) and minified at zoom 0.25 (the Lanczos path). Each
// iteration waits until the frame's GPU work has completed.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/presenter/presenter.h"
#include "engine/presenter/presenter_testing.h"
#include "gpu/gpu.h"

namespace {

using namespace orvo;
using namespace orvo::engine::presenter;

constexpr std::uint32_t kTile = 256, kCols = 8, kRows = 5;

struct Setup {
  std::shared_ptr<gpu::Device> device;
  std::unique_ptr<Presenter> presenter;
  std::vector<std::shared_ptr<const TilePixels>> pixels;
};

Setup* setup() {
  static Setup* s = [] {
    ::setenv("ORVO_GPU_ALLOW_SOFTWARE", "1", 0);
    auto* out = new Setup();
    auto instance = gpu::Instance::create({});
    if (!instance) return out;
    auto adapter = (*instance)->request_adapter();
    if (!adapter) return out;
    auto device = (*adapter)->request_device({"presenter-bench"});
    if (!device) return out;
    out->device = *device;
    PresenterOptions o;
    o.surface_width = 1920;
    o.surface_height = 1080;
    auto p = Presenter::create(out->device, o);
    if (!p) return out;
    out->presenter = std::move(*p);
    for (std::uint32_t i = 0; i < kCols * kRows; ++i) {
      auto img = testing::make_image(
          kTile, kTile,
          [i](std::uint32_t x, std::uint32_t y) {
            return testing::Rgba{x / 255.0f, y / 255.0f, (i % 7) / 6.0f, 1.0f};
          },
          i % 3 == 0);
      out->pixels.push_back(testing::upload(*out->device, img));
    }
    return out;
  }();
  return s;
}

PresentFrame frame(const Setup& s, std::uint64_t generation, double zoom) {
  PresentFrame f;
  f.document_id = 1;
  f.revision = 1;
  f.render_generation = generation;
  f.level_width = f.full_width = kTile * kCols;
  f.level_height = f.full_height = kTile * kRows;
  f.view = {0, 0, double(f.level_width), double(f.level_height), 1, 1, zoom, 0, 0, zoom, 0, 0};
  f.viewport_width = 1920;
  f.viewport_height = 1080;
  for (std::uint32_t i = 0; i < kCols * kRows; ++i) {
    PresentTile t;
    t.rect = {(i % kCols) * kTile, (i / kCols) * kTile, kTile, kTile};
    t.key = {1, f.stamp(), 0, 0, t.rect.x, t.rect.y};
    t.pixels = s.pixels[i];
    f.tiles.push_back(t);
  }
  return f;
}

void finish(Setup& s) {
  if (auto last = s.device->queue().last_submission()) (void)s.device->wait(last, std::chrono::seconds(60));
}

void run(benchmark::State& state, bool cold, double zoom) {
  Setup* s = setup();
  if (!s->presenter) {
    state.SkipWithError("no GPU device");
    return;
  }
  std::uint64_t generation = 1;
  s->presenter->present_frame(frame(*s, generation, zoom));
  finish(*s);
  for (auto _ : state) {
    if (cold) ++generation;
    s->presenter->present_frame(frame(*s, generation, zoom));
    finish(*s);
  }
  state.counters["quantized"] = static_cast<double>(s->presenter->counters().quantize_submissions);
}

void BM_PresentFrameCold(benchmark::State& state) { run(state, true, 1.0); }
void BM_PresentFrameCached(benchmark::State& state) { run(state, false, 1.0); }
void BM_PresentFrameLanczos(benchmark::State& state) { run(state, false, 0.25); }

BENCHMARK(BM_PresentFrameCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentFrameCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentFrameLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
