// Export benchmarks: sizing a 24 MP render to 6 MP (against vips resize with
// the Lanczos-3 kernel on the same pixels) and encoding a 24 MP render as
// JPEG quality 92 through the native route (against ImageMagick's convert
// from the same 16-bit PNG). Each peer runs in the same iteration; the
// counters hold both times and the ratio peer / ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "app_core/host/app_host.h"
#include "engine/export/native_pipeline.h"
#include "engine/export/output.h"
#include "engine/export/png_codec.h"

namespace {

namespace fs = std::filesystem;
namespace ex = orvo::engine::export_;

constexpr std::uint32_t kW = 6000, kH = 4000;

const ex::RenderedImage& render_24mp() {
  static const ex::RenderedImage img = [] {
    ex::RenderedImage r{std::vector<std::uint16_t>(std::size_t(kW) * kH * 4), kW, kH};
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        auto* p = r.samples.data() + (std::size_t(y) * kW + x) * 4;
        p[0] = static_cast<std::uint16_t>(x * 10);
        p[1] = static_cast<std::uint16_t>(y * 16);
        p[2] = static_cast<std::uint16_t>(((x ^ y) & 255) * 257);
        p[3] = 65535;
      }
    }
    return r;
  }();
  return img;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The render as a 16-bit PNG (and optionally in vips' own format) in a
// scratch folder.
fs::path scratch() {
  const fs::path dir = fs::temp_directory_path() / ("orvo_export_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void write_png16(const fs::path& path, bool rgb) {
  const auto& r = render_24mp();
  std::vector<std::uint16_t> samples;
  if (rgb) {
    samples.reserve(std::size_t(kW) * kH * 3);
    for (std::size_t i = 0; i < r.samples.size(); i += 4) {
      samples.insert(samples.end(), r.samples.begin() + i, r.samples.begin() + i + 3);
    }
  }
  auto png = ex::encode_png(rgb ? samples.data() : r.samples.data(), kW, kH, rgb ? 3 : 4, 16);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

template <class F>
double millis(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ExportOutputVersusVips(benchmark::State& state) {
  if (!have("vips")) {
    state.SkipWithError("vips is not installed");
    return;
  }
  const fs::path dir = scratch();
  write_png16(dir / "in.png", false);
  const std::string load = "vips copy '" + (dir / "in.png").string() + "' '" + (dir / "in.v").string() + "'";
  if (std::system(load.c_str()) != 0) {
    state.SkipWithError("vips could not read the input");
    return;
  }
  const std::string resize = "vips resize '" + (dir / "in.v").string() + "' '" +
                             (dir / "out.v").string() + "' 0.5 --kernel lanczos3";
  ex::ExportOptions options;
  options.format = ex::ExportFormat::Png;
  options.resize.mode = ex::ResizeMode::Percentage;
  options.resize.percent = 50;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ex::RenderedImage copy = render_24mp();
    state.ResumeTiming();
    ours = millis([&] {
      auto out = ex::export_output(std::move(copy), options);
      if (!out || out->width != kW / 2) state.SkipWithError("export_output failed");
      benchmark::DoNotOptimize(out);
    });
    theirs = millis([&] {
      if (std::system(resize.c_str()) != 0) state.SkipWithError("vips resize failed");
    });
  }
  state.counters["orvo_ms"] = ours;
  state.counters["vips_ms"] = theirs;
  state.counters["vips_over_orvo"] = ours > 0 ? theirs / ours : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_ExportOutputVersusVips)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_JpegQ92VersusConvert(benchmark::State& state) {
  if (!have("convert")) {
    state.SkipWithError("convert is not installed");
    return;
  }
  orvo::app_core::install_host(std::make_shared<orvo::app_core::AppHost>());
  const fs::path dir = scratch();
  write_png16(dir / "in16.png", true);
  const std::string convert = "convert '" + (dir / "in16.png").string() + "' -quality 92 '" +
                              (dir / "out.jpg").string() + "' >/dev/null 2>&1";
  ex::ExportOptions options;
  options.format = ex::ExportFormat::Jpeg;
  options.jpeg_quality = 92;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ex::RenderedImage copy = render_24mp();
    state.ResumeTiming();
    ours = millis([&] {
      auto out = ex::run_native_export(std::move(copy), options, std::nullopt, std::nullopt, {});
      if (!out) state.SkipWithError(out.error().text.c_str());
      benchmark::DoNotOptimize(out);
    });
    theirs = millis([&] {
      if (std::system(convert.c_str()) != 0) state.SkipWithError("convert failed");
    });
  }
  state.counters["orvo_ms"] = ours;
  state.counters["convert_ms"] = theirs;
  state.counters["convert_over_orvo"] = ours > 0 ? theirs / ours : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_JpegQ92VersusConvert)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
