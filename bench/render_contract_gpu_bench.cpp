// A develop slider on the GPU: a 24 MP photo shown at fit in a 1440 x 900
// view is a 1350 x 900 level cut into 6 x 4 planned 256 x 256 tiles, whose
// sources are already resident. One exposure change re-packs the settings
// array and re-develops every visible tile: encode, submit, wait. Counters
// give the CPU time of packing and encoding per tile. Beside it the CPU
// reference develops the same tiles on all cores with oneTBB.
//
// On the software device (lavapipe) the shader runs on the CPU too, so the
// ratio shows the encoding overhead rather than a GPU speed-up.

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/render_contract/develop.h"
#include "engine/render_contract/gpu_shared.h"
#include "engine/render_contract/local_mask_gpu.h"
#include "gpu/gpu.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;
namespace rc = orvo::engine::render_contract;

constexpr std::uint32_t kLevelW = 1350, kLevelH = 900, kTile = 256;

std::shared_ptr<rc::DevelopGpuContext> bench_context() {
  static std::shared_ptr<rc::DevelopGpuContext> ctx = []() -> std::shared_ptr<rc::DevelopGpuContext> {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    gpu::InstanceDescriptor id;
    id.validation = false;
    auto instance = gpu::Instance::create(id);
    if (!instance) return nullptr;
    auto adapter = (*instance)->request_adapter();
    if (!adapter) return nullptr;
    gpu::DeviceDescriptor dd;
    dd.label = "render-contract-bench";
    auto device = (*adapter)->request_device(dd);
    if (!device) return nullptr;
    auto c = rc::create_develop_gpu_context(*device);
    return c ? *c : nullptr;
  }();
  return ctx;
}

rc::RenderContractParams slider_record(float exposure) {
  rc::RenderContractParams p;
  p.exposure_ev = exposure;
  p.temperature = 8;
  p.levels = {4, 1.1f, 250, 0, 255};
  p.shadow_highlight = {25, 50, -15, 50};
  p.hsl[1] = {5, 10, 0};
  p.develop.sharpen = 25;
  p.develop.vignette = -20;
  p.basic.contrast = 0.1f;
  return p;
}

struct Tiles {
  std::vector<rc::PixelWindow> windows;
  std::vector<std::vector<float>> sources;  // each grown by the halo
  std::uint32_t halo = 0;
};

const Tiles& visible_tiles() {
  static const Tiles tiles = [] {
    Tiles t;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> level(std::size_t{kLevelW} * kLevelH * 4);
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = (i % 4 == 3) ? 1.0f : d(rng);
    t.halo = *rc::develop_source_halo(slider_record(0), kLevelW, kLevelH, kLevelW, kLevelH);
    for (std::uint32_t y = 0; y < kLevelH; y += kTile) {
      for (std::uint32_t x = 0; x < kLevelW; x += kTile) {
        const rc::PixelWindow w{x, y, std::min(kTile, kLevelW - x), std::min(kTile, kLevelH - y)};
        std::vector<float> src;
        const std::int64_t m = t.halo;
        for (std::int64_t yy = std::int64_t{y} - m; yy < std::int64_t{y} + w.height + m; ++yy) {
          for (std::int64_t xx = std::int64_t{x} - m; xx < std::int64_t{x} + w.width + m; ++xx) {
            const std::int64_t cx = std::clamp<std::int64_t>(xx, 0, kLevelW - 1);
            const std::int64_t cy = std::clamp<std::int64_t>(yy, 0, kLevelH - 1);
            const float* px = &level[static_cast<std::size_t>((cy * kLevelW + cx) * 4)];
            src.insert(src.end(), px, px + 4);
          }
        }
        t.windows.push_back(w);
        t.sources.push_back(std::move(src));
      }
    }
    return t;
  }();
  return tiles;
}

void BM_SliderRedevelopVisibleTilesGpu(benchmark::State& state) {
  auto ctx = bench_context();
  if (!ctx) return state.SkipWithError("no GPU device");
  const Tiles& tiles = visible_tiles();
  gpu::Device& device = *ctx->device;
  double cpu_seconds = 0;
  std::uint64_t runs = 0;
  float exposure = 0;
  for (auto _ : state) {
    exposure = exposure == 0.5f ? 0.25f : 0.5f;
    const auto started = std::chrono::steady_clock::now();
    const rc::RenderContractParams p = slider_record(exposure);
    const std::vector<float> packed = rc::pack_contract_uniforms(p);
    auto encoder = device.create_command_encoder("slider");
    std::vector<rc::DevelopTileEncoding> encodings;
    std::vector<std::vector<float>> settings(tiles.windows.size(), packed);
    for (std::size_t i = 0; i < tiles.windows.size(); ++i) {
      const rc::PixelWindow& w = tiles.windows[i];
      rc::write_tile_geometry(settings[i], {w.width, w.height, w.x, w.y, kLevelW, kLevelH, tiles.halo});
      rc::DevelopTileGpuInputs in;
      in.source = tiles.sources[i];
      in.gpu = ctx;
      in.settings = &settings[i];
      in.params = &p;
      in.output_bytes = std::uint64_t{w.width} * w.height * 16;
      in.window_x = w.x;
      in.window_y = w.y;
      in.window_width = w.width;
      in.window_height = w.height;
      in.image_width = kLevelW;
      in.image_height = kLevelH;
      in.halo = tiles.halo;
      in.limits = device.limits();
      in.pixel_count = std::uint64_t{w.width} * w.height;
      auto enc = rc::encode_gpu_develop_tile(std::move(in), *encoder);
      if (!enc) return state.SkipWithError(enc.error().message.c_str());
      encodings.push_back(std::move(*enc));
    }
    auto commands = encoder->finish();
    if (!commands) return state.SkipWithError("finish failed");
    auto index = device.queue().submit(*commands);
    if (!index) return state.SkipWithError("submit failed");
    cpu_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++runs;
    (void)device.wait(*index, 60s);
  }
  state.counters["tiles"] = static_cast<double>(tiles.windows.size());
  state.counters["cpu_ms_pack_encode_submit"] = runs ? 1000.0 * cpu_seconds / static_cast<double>(runs) : 0;
  state.counters["cpu_us_per_tile"] =
      runs ? 1e6 * cpu_seconds / static_cast<double>(runs * tiles.windows.size()) : 0;
}

void BM_SliderRedevelopVisibleTilesCpuAllCores(benchmark::State& state) {
  const Tiles& tiles = visible_tiles();
  float exposure = 0;
  for (auto _ : state) {
    exposure = exposure == 0.5f ? 0.25f : 0.5f;
    const rc::RenderContractParams p = slider_record(exposure);
    tbb::parallel_for(std::size_t{0}, tiles.windows.size(), [&](std::size_t i) {
      auto out = rc::develop_window(tiles.sources[i], tiles.windows[i], kLevelW, kLevelH, p);
      benchmark::DoNotOptimize(out);
    });
  }
  state.counters["tiles"] = static_cast<double>(tiles.windows.size());
}

}  // namespace

BENCHMARK(BM_SliderRedevelopVisibleTilesGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliderRedevelopVisibleTilesCpuAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
