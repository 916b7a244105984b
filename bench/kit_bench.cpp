// The kit's font atlas: every family (proportional with Phosphor, semibold,
// bold, monospace, icons) at every baked size, the Chinese of the interface
// texts and Tamil up to 16 px. Reports the atlas size.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/fonts.h"

namespace {

using orvo::app::FontDefinitions;

struct Imgui {
  Imgui() { ImGui::SetCurrentContext(ImGui::CreateContext()); }
};

void report(benchmark::State& state, const ImFontAtlas& atlas, std::size_t faces) {
  state.counters["atlas_width"] = atlas.TexWidth;
  state.counters["atlas_height"] = atlas.TexHeight;
  state.counters["atlas_MiB_alpha"] =
      static_cast<double>(atlas.TexWidth) * atlas.TexHeight / (1024.0 * 1024.0);
  state.counters["faces"] = static_cast<double>(faces);
}

// Baking alone: the system fonts were found and read before.
void BM_BakeKitFontAtlas(benchmark::State& state) {
  static Imgui imgui;
  const FontDefinitions defs = orvo::app::build_interface_fonts();
  for (auto _ : state) {
    ImFontAtlas atlas;
    auto set = orvo::app::bake_kit_fonts(atlas, defs, static_cast<float>(state.range(0)) / 2);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    benchmark::DoNotOptimize(pixels);
    state.PauseTiming();
    report(state, atlas, set.faces.size());
    state.ResumeTiming();
  }
}
// Text scale 1 (body 14) and 1.5 (body 21).
BENCHMARK(BM_BakeKitFontAtlas)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The whole font stage: fontconfig look-ups, file reads and the bake.
void BM_FindReadAndBakeKitFonts(benchmark::State& state) {
  static Imgui imgui;
  for (auto _ : state) {
    const FontDefinitions defs = orvo::app::build_interface_fonts();
    ImFontAtlas atlas;
    auto set = orvo::app::bake_kit_fonts(atlas, defs, 1.0f);
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_FindReadAndBakeKitFonts)->Unit(benchmark::kMillisecond);

}  // namespace
