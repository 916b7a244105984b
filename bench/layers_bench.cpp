// Layer pixel kernels on large buffers.
//
// Blend: one 4096 x 4096 RGBA float source blended into an accumulator of the
// same size, per mode, on one thread and on oneTBB over 256-row bands. The
// bandwidth bound is a memcpy moving the same 48 bytes a pixel (16 read from
// the source, 16 read from and 16 written to the accumulator). libvips'
// vips_composite2 runs on the same float images for the modes it shares.
// Counter time_per_px: seconds per pixel (printed with its SI prefix, 2.1n = 2.1 ns).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/layers/blend.h"
#include "engine/layers/depth.h"
#include "engine/layers/fill.h"

#if ORVO_BENCH_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace layers = orvo::engine::layers;

namespace {

constexpr std::uint32_t kSide = 4096;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;
constexpr std::uint32_t kBand = 256;

struct Buffers {
  std::vector<float> src, acc, pristine;
  Buffers() : src(kPixels * 4), acc(kPixels * 4), pristine(kPixels * 4) {
    std::uint32_t s = 12345;
    auto next = [&] {
      s = s * 1664525u + 1013904223u;
      return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (std::size_t p = 0; p < kPixels; ++p) {
      const float a = 0.5f + 0.5f * next();
      pristine[4 * p + 0] = next() * a;
      pristine[4 * p + 1] = next() * a;
      pristine[4 * p + 2] = next() * a;
      pristine[4 * p + 3] = a;
      src[4 * p + 0] = next();
      src[4 * p + 1] = next();
      src[4 * p + 2] = next();
      src[4 * p + 3] = 0.25f + 0.75f * next();
    }
  }
};

Buffers& buffers() {
  static Buffers b;
  return b;
}

void set_pixel_counters(benchmark::State& state, std::size_t pixels) {
  state.counters["time_per_px"] = benchmark::Counter(static_cast<double>(pixels),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_BlendSingleThread(benchmark::State& state) {
  auto& b = buffers();
  const auto mode = static_cast<layers::BlendMode>(state.range(0));
  state.SetLabel(std::string(layers::blend_mode_wire_name(mode)));
  layers::KeepSubnormals keep;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(b.acc.data(), b.pristine.data(), b.acc.size() * sizeof(float));
    state.ResumeTiming();
    layers::blend_row(b.acc.data(), b.src.data(), kPixels, mode, 0.8f);
    benchmark::ClobberMemory();
  }
  set_pixel_counters(state, kPixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels * 48);
}

void BM_BlendBands(benchmark::State& state) {
  auto& b = buffers();
  const auto mode = static_cast<layers::BlendMode>(state.range(0));
  state.SetLabel(std::string(layers::blend_mode_wire_name(mode)));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(b.acc.data(), b.pristine.data(), b.acc.size() * sizeof(float));
    state.ResumeTiming();
    layers::for_each_row_band(kSide, kBand, [&](std::uint32_t first, std::uint32_t end) {
      const std::size_t offset = static_cast<std::size_t>(first) * kSide * 4;
      layers::blend_row(b.acc.data() + offset, b.src.data() + offset, static_cast<std::size_t>(end - first) * kSide,
                        mode, 0.8f);
    });
    benchmark::ClobberMemory();
  }
  set_pixel_counters(state, kPixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels * 48);
}

// 48 bytes a pixel of traffic: 24 bytes a pixel read and 24 written.
struct CopyBuffers {
  std::vector<std::byte> from, to;
  CopyBuffers() : from(kPixels * 24, std::byte{1}), to(kPixels * 24) {}
};
CopyBuffers& copy_buffers() {
  static CopyBuffers c;
  return c;
}

void BM_MemcpyBound(benchmark::State& state) {
  auto& c = copy_buffers();
  const bool threaded = state.range(0) != 0;
  state.SetLabel(threaded ? "oneTBB bands" : "one thread");
  const std::size_t row_bytes = static_cast<std::size_t>(kSide) * 24;
  for (auto _ : state) {
    if (threaded) {
      tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kSide / kBand, 1), [&](const auto& r) {
        for (std::uint32_t band = r.begin(); band != r.end(); ++band) {
          const std::size_t off = band * kBand * row_bytes;
          std::memcpy(c.to.data() + off, c.from.data() + off, kBand * row_bytes);
        }
      });
    } else {
      std::memcpy(c.to.data(), c.from.data(), c.to.size());
    }
    benchmark::ClobberMemory();
  }
  set_pixel_counters(state, kPixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels * 48);
}

#if ORVO_BENCH_HAVE_VIPS
// vips_composite2 of the source over the accumulator image (straight alpha,
// scRGB float, alpha 0..1), written into a memory image.
void BM_VipsComposite2(benchmark::State& state) {
  static const bool started = VIPS_INIT("orvo_layers_bench") == 0;
  if (!started) {
    state.SkipWithError("libvips did not start");
    return;
  }
  auto& b = buffers();
  const auto mode = static_cast<VipsBlendMode>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  state.SetLabel(fmt::format("{} {}", vips_enum_nick(VIPS_TYPE_BLEND_MODE, mode),
                             threads ? "one thread" : "vips threads"));
  vips_concurrency_set(threads);
  vips_cache_set_max(0);
  const std::size_t bytes = kPixels * 16;
  for (auto _ : state) {
    VipsImage* base = vips_image_new_from_memory(b.pristine.data(), bytes, kSide, kSide, 4, VIPS_FORMAT_FLOAT);
    VipsImage* overlay = vips_image_new_from_memory(b.src.data(), bytes, kSide, kSide, 4, VIPS_FORMAT_FLOAT);
    base->Type = VIPS_INTERPRETATION_scRGB;
    overlay->Type = VIPS_INTERPRETATION_scRGB;
    VipsImage* out = nullptr;
    VipsImage* memory = vips_image_new_memory();
    if (vips_composite2(base, overlay, &out, mode, "compositing_space", VIPS_INTERPRETATION_scRGB, nullptr) ||
        vips_image_write(out, memory)) {
      state.SkipWithError(vips_error_buffer());
    }
    benchmark::DoNotOptimize(memory);
    if (out) g_object_unref(out);
    g_object_unref(memory);
    g_object_unref(overlay);
    g_object_unref(base);
  }
  vips_concurrency_set(0);
  set_pixel_counters(state, kPixels);
}
#endif

void BM_ConvertU16ToU8Dither(benchmark::State& state) {
  constexpr std::uint32_t w = 10000, h = 10000;  // 100 Mpx
  static const std::vector<std::byte> in = [] {
    std::vector<std::byte> v(static_cast<std::size_t>(w) * h * 8);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
    return v;
  }();
  for (auto _ : state) {
    auto out = layers::convert_samples(in, layers::SampleDepth::U16, layers::SampleDepth::U8, w, true);
    benchmark::DoNotOptimize(out.data());
  }
  set_pixel_counters(state, static_cast<std::size_t>(w) * h);
}

// An 8192 x 8192 layer (the largest a fill accepts) of one colour with a few
// specks; a global fill and a contiguous soft-edged fill of the colour.
void BM_Fill(benchmark::State& state) {
  constexpr std::uint32_t side = 8192;
  const auto depth = static_cast<layers::SampleDepth>(state.range(0));
  const bool soft = state.range(1) != 0;
  state.SetLabel(fmt::format("{} {}", layers::sample_depth_name(depth), soft ? "soft contiguous" : "global"));
  const std::size_t bpp = layers::bytes_per_pixel(depth);
  std::vector<std::byte> base(static_cast<std::size_t>(side) * side * bpp);
  for (std::size_t p = 0; p < static_cast<std::size_t>(side) * side; ++p) {
    const bool speck = (p % 7919) == 0;
    for (std::size_t c = 0; c < 4; ++c) {
      layers::write_float_sample(depth, base.data(), 4 * p + c, c == 3 ? 1.0f : (speck ? 0.9f : 0.4f));
    }
  }
  const layers::TileOverlay map;
  const layers::FillParams params{0.75f, {200, 30, 30}, 4, !soft};
  const layers::FillOptions options{soft, false, layers::BlendMode::Normal};
  for (auto _ : state) {
    auto out = layers::apply_pixel_fill(map, base, side, side, 1, 1, 1, params, options, std::nullopt);
    if (!out) state.SkipWithError(out.error().display().c_str());
    benchmark::DoNotOptimize(out);
  }
  set_pixel_counters(state, static_cast<std::size_t>(side) * side);
}

const int kModes[] = {0, 1, 6, 9, 17, 20};

void blend_modes(benchmark::internal::Benchmark* b) {
  for (int m : kModes) b->Arg(m);
}

}  // namespace

BENCHMARK(BM_MemcpyBound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendSingleThread)->Apply(blend_modes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendBands)->Apply(blend_modes)->Unit(benchmark::kMillisecond)->UseRealTime();
#if ORVO_BENCH_HAVE_VIPS
BENCHMARK(BM_VipsComposite2)
    ->ArgsProduct({{VIPS_BLEND_MODE_OVER, VIPS_BLEND_MODE_MULTIPLY, VIPS_BLEND_MODE_SOFT_LIGHT,
                    VIPS_BLEND_MODE_COLOUR_DODGE},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
BENCHMARK(BM_ConvertU16ToU8Dither)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Fill)
    ->ArgsProduct({{static_cast<int>(layers::SampleDepth::U8), static_cast<int>(layers::SampleDepth::F32)}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
