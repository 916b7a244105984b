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
void BM_ToneNeutralAllCores(benchmark::State& state) {
  run(state, rc::RenderContractParams{}, true);
}
void BM_ToneEverything(benchmark::State& state) { run(state, everything_on(), false); }
void BM_ToneEverythingAllCores(benchmark::State& state) { run(state, everything_on(), true); }

}  // namespace

BENCHMARK(BM_ToneNeutral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneNeutralAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneEverything)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneEverythingAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Window develop -----------------------------------------------------------------

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/render_contract/develop.h"

namespace {

constexpr std::uint32_t kImage = 4096;
constexpr std::uint32_t kTile = 256;

// The 4096 x 4096 RGBA 32-bit float TIFF both sides develop, written once per
// run with libtiff (a seeded gradient with a hard edge and noise).
const std::filesystem::path& tiff_path() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "orvo_render_contract_bench_4096.tif";
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kImage);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kImage);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<float> row(std::size_t{kImage} * 4);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(0, 0.1f);
    for (std::uint32_t y = 0; y < kImage; ++y) {
      for (std::uint32_t x = 0; x < kImage; ++x) {
        row[x * 4] = x / 4096.0f;
        row[x * 4 + 1] = x + y < kImage ? 0.2f : 0.8f;
        row[x * 4 + 2] = 0.45f + noise(rng);
        row[x * 4 + 3] = 1;
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return p;
  }();
  return path;
}

const std::vector<float>& tiff_pixels() {
  static const std::vector<float> pixels = [] {
    std::vector<float> px(std::size_t{kImage} * kImage * 4);
    TIFF* t = TIFFOpen(tiff_path().c_str(), "r");
    for (std::uint32_t y = 0; y < kImage; ++y)
      TIFFReadScanline(t, px.data() + std::size_t{y} * kImage * 4, y, 0);
    TIFFClose(t);
    return px;
  }();
  return pixels;
}

rc::RenderContractParams blur_record() {
  rc::RenderContractParams p;
  p.basic.blur = 1;  // sigma 4, radius 8: a 17 x 17 kernel
  return p;
}

// The tile grown by the halo, cut from the image (positions clamped).
void fetch_window(const std::vector<float>& img, rc::PixelWindow w, std::uint32_t m,
                  std::vector<float>& out) {
  const std::int64_t gw = std::int64_t{w.width} + 2 * m;
  const std::int64_t gh = std::int64_t{w.height} + 2 * m;
  out.resize(static_cast<std::size_t>(gw * gh * 4));
  for (std::int64_t j = 0; j < gh; ++j) {
    const std::int64_t y = std::clamp<std::int64_t>(std::int64_t{w.y} - m + j, 0, kImage - 1);
    for (std::int64_t i = 0; i < gw; ++i) {
      const std::int64_t x = std::clamp<std::int64_t>(std::int64_t{w.x} - m + i, 0, kImage - 1);
      const float* s = &img[static_cast<std::size_t>((y * kImage + x) * 4)];
      std::copy(s, s + 4, out.begin() + (j * gw + i) * 4);
    }
  }
}

void BM_DevelopTileBlur17(benchmark::State& state) {
  const auto& img = tiff_pixels();
  const rc::RenderContractParams p = blur_record();
  const std::uint32_t m = *rc::develop_source_halo(p, kImage, kImage, kImage, kImage);
  const rc::PixelWindow w{1024, 1024, kTile, kTile};
  std::vector<float> src;
  fetch_window(img, w, m, src);
  for (auto _ : state) {
    auto out = rc::develop_window(src, w, kImage, kImage, p);
    if (!out) state.SkipWithError(out.error().text.c_str());
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * kTile * kTile);
}

void BM_DevelopImageBlur17Tiled(benchmark::State& state) {
  const auto& img = tiff_pixels();
  const rc::RenderContractParams p = blur_record();
  const std::uint32_t m = *rc::develop_source_halo(p, kImage, kImage, kImage, kImage);
  std::vector<float> out(img.size());
  constexpr std::uint32_t tiles = kImage / kTile;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, tiles * tiles, 1), [&](const auto& r) {
      std::vector<float> src;
      for (std::uint32_t t = r.begin(); t < r.end(); ++t) {
        const rc::PixelWindow w{(t % tiles) * kTile, (t / tiles) * kTile, kTile, kTile};
        fetch_window(img, w, m, src);
        const auto dev = rc::develop_window(src, w, kImage, kImage, p);
        for (std::uint32_t y = 0; y < kTile; ++y) {
          std::copy_n(dev->begin() + std::size_t{y} * kTile * 4, kTile * 4,
                      out.begin() + (std::size_t{w.y + y} * kImage + w.x) * 4);
        }
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kImage} * kImage);
}

// ImageMagick on the same file: read, blur (radius 8, sigma 4), write; and the
// same read and write without the blur, so the blur's own share can be told.
void run_convert(benchmark::State& state, const std::string& op) {
  const auto out = std::filesystem::temp_directory_path() / "orvo_render_contract_bench_im.tif";
  const std::string cmd =
      "/usr/bin/convert '" + tiff_path().string() + "' " + op + " '" + out.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ImageMagick convert failed");
  }
  std::filesystem::remove(out);
  state.SetItemsProcessed(state.iterations() * std::int64_t{kImage} * kImage);
}
void BM_ImageMagickGaussianBlur8x4(benchmark::State& state) {
  run_convert(state, "-gaussian-blur 8x4");
}
void BM_ImageMagickReadWriteOnly(benchmark::State& state) { run_convert(state, ""); }

}  // namespace

BENCHMARK(BM_DevelopTileBlur17)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DevelopImageBlur17Tiled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ImageMagickGaussianBlur8x4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_ImageMagickReadWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
