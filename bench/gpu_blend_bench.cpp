// Layer blending of a 2048 x 2048 source on the GPU ("layer-blend") and with
// the CPU kernel on all cores, for multiply (legacy), hue (non-separable) and
// vivid light (revision 2). Read the ratio of the two times per mode.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/layers/blend.h"
#include "gpu/executor/executor.h"
#include "gpu/executor/layer_composite.h"

namespace {

using namespace orvo;
using namespace orvo::engine;
using namespace std::chrono_literals;

constexpr std::uint32_t kSide = 2048;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

std::vector<float> pixels(std::uint32_t seed, bool premultiplied) {
  std::vector<float> v(kPixels * 4);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < v.size(); i += 4) {
    float a = 1.0f;
    for (int c = 0; c < 4; ++c) {
      s = s * 1664525u + 1013904223u;
      const float x = static_cast<float>(s >> 8) / 16777216.0f;
      if (c == 3) a = x;
      v[i + c] = x;
    }
    if (premultiplied) {
      for (int c = 0; c < 3; ++c) v[i + c] *= a;
    }
  }
  return v;
}

std::shared_ptr<qor2::GpuExecutor> executor() {
  static std::shared_ptr<qor2::GpuExecutor> ex = []() -> std::shared_ptr<qor2::GpuExecutor> {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("ORVO_GPU_ALLOW_SOFTWARE", "1", 0);
    qor2::ExecutorOptions o;
    o.device.validation = false;
    auto e = qor2::GpuExecutor::create_with(o);
    return e ? *e : nullptr;
  }();
  return ex;
}

void BM_GpuLayerBlend2048(benchmark::State& state) {
  auto ex = executor();
  if (!ex) return state.SkipWithError("no GPU executor");
  const auto code = static_cast<std::uint32_t>(state.range(0));
  const auto src_px = pixels(7, false), acc_px = pixels(11, true);
  const std::uint64_t bytes = kPixels * 16;
  const auto usage = gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst;
  auto src = ex->device()->create_buffer({"bench-src", bytes, usage});
  auto acc = ex->device()->create_buffer({"bench-acc", bytes, usage});
  auto mask = ex->device()->create_buffer({"bench-mask", 16, usage});
  if (!src || !acc || !mask) return state.SkipWithError("allocation failed");
  ex->queue().write_buffer(*src, 0, std::as_bytes(std::span(src_px)));
  ex->queue().write_buffer(*acc, 0, std::as_bytes(std::span(acc_px)));
  const qor2::LayerBlendParams p{kSide, kSide, code, 0, 0.8f, 0, 0, kSide, kSide};
  // First dispatch outside the timing: the software device compiles lazily.
  auto run = [&] {
    auto enc = ex->device()->create_command_encoder("bench-blend");
    if (!qor2::record_layer_blend(*ex, *enc, p, *src, *mask, *acc)) return false;
    auto cb = enc->finish();
    if (!cb) return false;
    auto idx = ex->queue().submit(*cb);
    return idx && ex->device()->wait(*idx, 600s).has_value();
  };
  if (!run()) return state.SkipWithError("blend failed");
  for (auto _ : state) {
    if (!run()) return state.SkipWithError("blend failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

void BM_CpuLayerBlend2048AllCores(benchmark::State& state) {
  const auto mode = *layers::blend_mode_from_code(static_cast<std::uint32_t>(state.range(0)));
  const auto src = pixels(7, false);
  auto acc = pixels(11, true);
  for (auto _ : state) {
    layers::for_each_row_band(kSide, 16, [&](std::uint32_t first, std::uint32_t end) {
      const std::size_t offset = std::size_t{first} * kSide * 4;
      layers::blend_row(acc.data() + offset, src.data() + offset, std::size_t{end - first} * kSide, mode, 0.8f);
    });
    benchmark::DoNotOptimize(acc.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

// 1 multiply, 20 hue, 17 vivid light.
BENCHMARK(BM_GpuLayerBlend2048)->Arg(1)->Arg(20)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuLayerBlend2048AllCores)->Arg(1)->Arg(20)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
