// The CPU layer composite and the CPU photo preview.
//
// Composite: ten 1024 x 1024 RGBA8 layers in ten blend modes (neutral tones)
// composited into one 1024 x 1024 window, beside a memcpy of the layer bytes
// the composite reads and ImageMagick's convert compositing the same ten
// layers (saved as PNG) with the same modes; convert's time includes its PNG
// decoding and encoding.
// Preview: a 4096 x 4096 photo on the identity road and on the halo road
// (sharpen, a neighbourhood develop).
// Below scope: a 2048 x 2048 window under three below-scope exposure steps.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/layers/below_scope.h"
#include "engine/layers/composite.h"
#include "engine/layers/composite_window.h"
#include "engine/layers/preview.h"

extern char** environ;

namespace layers = orvo::engine::layers;

namespace {

constexpr std::uint32_t kSide = 1024;
constexpr layers::BlendMode kModes[10] = {
    layers::BlendMode::Normal,     layers::BlendMode::Multiply,  layers::BlendMode::Screen,
    layers::BlendMode::Overlay,    layers::BlendMode::Darken,    layers::BlendMode::Lighten,
    layers::BlendMode::ColorDodge, layers::BlendMode::ColorBurn, layers::BlendMode::HardLight,
    layers::BlendMode::SoftLight};
constexpr const char* kMagickModes[10] = {"Over",      "Multiply", "Screen",     "Overlay",
                                          "Darken",    "Lighten",  "ColorDodge", "ColorBurn",
                                          "HardLight", "SoftLight"};

struct Stack {
  std::vector<std::vector<std::byte>> rasters;
  std::vector<layers::Layer> layers;
  std::filesystem::path folder;
  Stack() {
    std::uint32_t s = 99;
    for (int k = 0; k < 10; ++k) {
      std::vector<std::byte> px(std::size_t{kSide} * kSide * 4);
      for (std::size_t i = 0; i < px.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        px[i] = static_cast<std::byte>(i % 4 == 3 ? 128 + (s >> 25) : (s >> 24));
      }
      rasters.push_back(std::move(px));
      layers::Layer l;
      l.id = static_cast<std::uint64_t>(k + 1);
      l.source_asset_id = static_cast<std::uint64_t>(k);
      l.size = {kSide, kSide};
      l.blend = kModes[k];
      layers.push_back(l);
    }
    folder =
        std::filesystem::temp_directory_path() / fmt::format("orvo-composite-bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    for (int k = 0; k < 10; ++k) {
      stbi_write_png((folder / fmt::format("layer{}.png", k)).c_str(), kSide, kSide, 4,
                     rasters[k].data(), kSide * 4);
    }
  }
  ~Stack() { std::filesystem::remove_all(folder); }
  layers::LayerWindowReader reader() const {
    return [this](std::uint64_t id, layers::WindowRect w) -> std::optional<std::vector<std::byte>> {
      const auto& r = rasters[id];
      std::vector<std::byte> out(std::size_t{w.width} * w.height * 4);
      for (std::uint32_t y = 0; y < w.height; ++y) {
        std::memcpy(out.data() + std::size_t{y} * w.width * 4,
                    r.data() + ((std::size_t{w.y} + y) * kSide + w.x) * 4,
                    std::size_t{w.width} * 4);
      }
      return out;
    };
  }
};

Stack& stack() {
  static Stack s;
  return s;
}

void BM_CompositeTenLayers(benchmark::State& state) {
  auto& s = stack();
  const auto reader = s.reader();
  std::vector<float> acc(std::size_t{kSide} * kSide * 4);
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    if (!layers::composite_layer_tile(acc, s.layers, reader, {0, 0, kSide, kSide}))
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(acc.data());
  }
}

void BM_MemcpyLayerBytes(benchmark::State& state) {
  auto& s = stack();
  std::vector<std::byte> dst(std::size_t{kSide} * kSide * 4);
  for (auto _ : state) {
    for (const auto& r : s.rasters) {
      std::memcpy(dst.data(), r.data(), r.size());
      benchmark::ClobberMemory();
    }
  }
}

void BM_MagickConvertTenLayers(benchmark::State& state) {
  auto& s = stack();
  std::vector<std::string> args{"convert", (s.folder / "layer0.png").string()};
  for (int k = 1; k < 10; ++k) {
    args.push_back((s.folder / fmt::format("layer{}.png", k)).string());
    args.push_back("-compose");
    args.push_back(kMagickModes[k]);
    args.push_back("-composite");
  }
  args.push_back((s.folder / "out.png").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("convert did not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("convert failed");
  }
}

void BM_PhotoPreview4096(benchmark::State& state) {
  constexpr std::uint32_t side = 4096;
  static const std::vector<std::uint8_t> photo = [] {
    std::vector<std::uint8_t> px(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 31) >> 5);
    return px;
  }();
  layers::PhotoPreviewRecipe recipe;
  if (state.range(0) == 1) recipe.document_tone.develop.sharpen = 0.5f;
  state.SetLabel(state.range(0) == 1 ? "halo road (sharpen)" : "identity road");
  for (auto _ : state) {
    auto out = layers::render_layer_tile_for_preview(photo, side, side, recipe);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}

// A 2048 x 2048 window of a base layer under three below-scope exposure steps.
void BM_BelowScopeThreeSteps(benchmark::State& state) {
  constexpr std::uint32_t side = 2048;
  static const std::vector<std::byte> base = [] {
    std::vector<std::byte> px(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::byte>(i % 4 == 3 ? 255 : (i * 13) >> 4);
    return px;
  }();
  layers::Layer l;
  l.id = 1;
  l.source_asset_id = 1;
  l.size = {side, side};
  layers::LayerStack stack{{l}, side, side};
  for (int k = 0; k < 3; ++k) {
    layers::Layer step;
    step.id = static_cast<std::uint64_t>(2 + k);
    step.tone_scope = orvo::engine::records::ToneScope::below;
    step.tone.exposure_ev = 0.25f;
    step.opacity = 0.8f;
    stack.layers.push_back(step);
  }
  const layers::LayerWindowReader reader = [](std::uint64_t, layers::WindowRect w) {
    std::vector<std::byte> out(std::size_t{w.width} * w.height * 4);
    for (std::uint32_t y = 0; y < w.height; ++y) {
      std::memcpy(out.data() + std::size_t{y} * w.width * 4,
                  base.data() + ((std::size_t{w.y} + y) * side + w.x) * 4,
                  std::size_t{w.width} * 4);
    }
    return std::optional<std::vector<std::byte>>(std::move(out));
  };
  for (auto _ : state) {
    auto out = layers::render_below_scope_window(stack, reader, {0, 0, side, side});
    if (!out) state.SkipWithError(out.error().text().c_str());
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_BelowScopeThreeSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CompositeTenLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyLayerBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickConvertTenLayers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PhotoPreview4096)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
