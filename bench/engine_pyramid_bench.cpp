// Level-of-detail pyramids of one 6000 x 4000 image, tile 256 (six levels):
// the engine pyramid at 16 and 8 bits, the native engine's pyramid of the
// 8-bit pixels, and libvips' vips_shrink(2, 2) applied level after level to
// the 16-bit pixels, each level written to memory as the others do.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/qor2/pyramid/engine_pyramid.h"
#include "native/engine/pyramid.h"

#if ORVO_BENCH_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace qor2 = orvo::engine::qor2;

namespace {

constexpr std::uint32_t kW = 6000, kH = 4000, kTile = 256;

struct Images {
  std::shared_ptr<const std::vector<std::byte>> u16, u8;
  std::vector<std::uint8_t> u8_plain;
  Images() {
    auto a = std::make_shared<std::vector<std::byte>>(std::size_t{kW} * kH * 8);
    auto b = std::make_shared<std::vector<std::byte>>(std::size_t{kW} * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::size_t p = std::size_t{y} * kW + x;
        const std::uint16_t s[4] = {static_cast<std::uint16_t>(x * 10), static_cast<std::uint16_t>(y * 16),
                                    static_cast<std::uint16_t>((x ^ y) * 7), static_cast<std::uint16_t>(65535 - (x & 255))};
        std::memcpy(a->data() + p * 8, s, 8);
        for (int c = 0; c < 4; ++c) (*b)[p * 4 + c] = static_cast<std::byte>((s[c] * 255u + 32767u) / 65535u);
      }
    }
    u16 = a;
    u8 = b;
    u8_plain.resize(b->size());
    std::memcpy(u8_plain.data(), b->data(), b->size());
  }
};

const Images& images() {
  static Images i;
  return i;
}

void counters(benchmark::State& state) {
  state.counters["time_per_px"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_EnginePyramid(benchmark::State& state) {
  const bool sixteen = state.range(0) == 16;
  state.SetLabel(sixteen ? "U16" : "U8");
  const auto& src = sixteen ? images().u16 : images().u8;
  for (auto _ : state) {
    auto p = qor2::build_engine_pyramid(src, kW, kH, kTile);
    if (!p) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(p);
  }
  counters(state);
}

void BM_NativePyramidU8(benchmark::State& state) {
  for (auto _ : state) {
    auto p = orvo::pipeline::build_pyramid(images().u8_plain, kW, kH, 4, kTile);
    benchmark::DoNotOptimize(p);
  }
  counters(state);
}

#if ORVO_BENCH_HAVE_VIPS
void BM_VipsShrinkLevels(benchmark::State& state) {
  static const bool started = VIPS_INIT("orvo_engine_pyramid_bench") == 0;
  if (!started) {
    state.SkipWithError("libvips did not start");
    return;
  }
  const bool sixteen = state.range(0) == 16;
  state.SetLabel(sixteen ? "U16" : "U8");
  vips_cache_set_max(0);
  const auto& src = sixteen ? images().u16 : images().u8;
  for (auto _ : state) {
    VipsImage* level = vips_image_new_from_memory(src->data(), src->size(), kW, kH, 4,
                                                  sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    std::uint32_t w = kW, h = kH;
    while (w > kTile || h > kTile) {
      VipsImage* shrunk = nullptr;
      VipsImage* memory = vips_image_new_memory();
      if (vips_shrink(level, &shrunk, 2.0, 2.0, nullptr) || vips_image_write(shrunk, memory)) {
        state.SkipWithError(vips_error_buffer());
      }
      if (shrunk) g_object_unref(shrunk);
      g_object_unref(level);
      level = memory;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    g_object_unref(level);
  }
  counters(state);
}
#endif

}  // namespace

BENCHMARK(BM_EnginePyramid)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NativePyramidU8)->Unit(benchmark::kMillisecond)->UseRealTime();
#if ORVO_BENCH_HAVE_VIPS
BENCHMARK(BM_VipsShrinkLevels)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
