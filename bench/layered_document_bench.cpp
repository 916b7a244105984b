// The layered document's reduced reads.
//
// Reduce: a 6000 x 4000 (24 MP) U16 layer reduced to level 2 (R = 4) by the
// whole-raster reducer on one worker and on eight, beside libvips' 4 x 4
// shrink of the same 16-bit pixels (its box mean is not alpha-weighted).
// Refresh: a 4096 x 4096 U8 layer read at level 2 as one 1024 x 1024 window;
// each iteration changes one edited tile and reads the cached window again,
// beside the same window recomputed in full.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/layers/layered/document.h"
#include "engine/layers/layered/lod.h"

#if ORVO_BENCH_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace layers = orvo::engine::layers;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

const layers::LayerRaster& u16_layer() {
  static const layers::LayerRaster raster = [] {
    std::vector<std::byte> bytes(static_cast<std::size_t>(kWidth) * kHeight * 8);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      bytes[i] = static_cast<std::byte>(s >> 24);
    }
    return *layers::LayerRaster::make(std::move(bytes), kWidth, kHeight);
  }();
  return raster;
}

void BM_ReduceLayerRasterU16Level2(benchmark::State& state) {
  const auto& raster = u16_layer();
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  const auto p = layers::lod_placement(0, 0, kWidth, kHeight, 2);
  for (auto _ : state) {
    auto out = layers::reduce_layer_raster_with_workers(raster, layers::SampleDepth::U16, p.width(),
                                                        p.height(), p.x0, p.y0, 0, 0, 2, workers);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(workers == 1 ? "one worker" : "eight workers");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

#if ORVO_BENCH_HAVE_VIPS
void BM_VipsShrink4x4U16(benchmark::State& state) {
  static const bool started = VIPS_INIT("orvo_layered_document_bench") == 0;
  if (!started) {
    state.SkipWithError("libvips did not start");
    return;
  }
  vips_cache_set_max(0);
  const auto& raster = u16_layer();
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(raster.bytes().data(), raster.byte_len(), kWidth,
                                               kHeight, 4, VIPS_FORMAT_USHORT);
    VipsImage* out = nullptr;
    VipsImage* memory = vips_image_new_memory();
    if (vips_shrink(in, &out, 4.0, 4.0, nullptr) || vips_image_write(out, memory)) {
      state.SkipWithError(vips_error_buffer());
    }
    benchmark::DoNotOptimize(memory);
    if (out) g_object_unref(out);
    g_object_unref(memory);
    g_object_unref(in);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
#endif

struct RefreshFixture {
  static constexpr std::uint32_t kSide = 4096;
  layers::LayeredDocument document;
  layers::TileBytes tiles[2];
  RefreshFixture() {
    std::vector<std::byte> bytes(static_cast<std::size_t>(kSide) * kSide * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::byte>((i * 2654435761u) >> 24);
    layers::Layer layer;
    layer.id = 1;
    layer.source_asset_id = 7;
    layer.size = {kSide, kSide};
    document = layers::LayeredDocument::make(
        {{layer}, kSide, kSide}, {{7, *layers::LayerRaster::make(std::move(bytes), kSide, kSide)}});
    for (int k = 0; k < 2; ++k) {
      tiles[k] = std::make_shared<const std::vector<std::byte>>(256 * 256 * 4,
                                                                static_cast<std::byte>(40 + k));
    }
  }
};

RefreshFixture& refresh_fixture() {
  static RefreshFixture f;
  return f;
}

void BM_LodWindowRefreshAfterTileEdit(benchmark::State& state) {
  auto& f = refresh_fixture();
  const layers::WindowRect window{0, 0, 1024, 1024};
  layers::LayerTileMap tiles;
  (void)f.document.lod_layer_window(f.document.stack.layers, 7, tiles, window, 2);
  int k = 0;
  for (auto _ : state) {
    tiles[{7, 5, 9}] = f.tiles[k ^= 1];
    auto out = f.document.lod_layer_window(f.document.stack.layers, 7, tiles, window, 2);
    benchmark::DoNotOptimize(out);
  }
}

void BM_LodWindowFullRecompute(benchmark::State& state) {
  auto& f = refresh_fixture();
  const layers::WindowRect window{0, 0, 1024, 1024};
  layers::LayerTileMap tiles;
  int k = 0;
  for (auto _ : state) {
    tiles[{7, 5, 9}] = f.tiles[k ^= 1];
    auto out =
        layers::read_layer_lod_window(f.document, f.document.stack.layers, 7, tiles, window, 2);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_ReduceLayerRasterU16Level2)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#if ORVO_BENCH_HAVE_VIPS
BENCHMARK(BM_VipsShrink4x4U16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_LodWindowRefreshAfterTileEdit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LodWindowFullRecompute)->Unit(benchmark::kMillisecond)->UseRealTime();
