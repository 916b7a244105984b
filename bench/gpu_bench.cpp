// GPU layer benchmarks: a dispatch-and-readback round trip of a 4096x4096
// RGBA32F image, and the ImGui renderer's time for a 10,000-vertex frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/imgui/imgui_renderer.h"

ORVO_GPU_SHADER(bench_scale_comp)

namespace {

using namespace orvo;
using namespace std::chrono_literals;

std::shared_ptr<gpu::Device> bench_device() {
  static std::shared_ptr<gpu::Device> device = []() -> std::shared_ptr<gpu::Device> {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    auto instance = gpu::Instance::create({.validation = false});
    if (!instance) return nullptr;
    auto adapter = (*instance)->request_adapter();
    if (!adapter) return nullptr;
    auto device = (*adapter)->request_device({"bench"});
    return device ? *device : nullptr;
  }();
  return device;
}

void BM_DispatchReadback4096Rgba32f(benchmark::State& state) {
  auto device = bench_device();
  if (!device) return state.SkipWithError("no GPU device");
  constexpr std::uint64_t w = 4096, h = 4096, bytes = w * h * 16;
  // The image is bound in two halves: one storage binding holds at most 128 MiB.
  constexpr std::uint64_t half = bytes / 2;
  auto image = device->create_buffer({"image", bytes, gpu::BufferUsage::Storage | gpu::BufferUsage::CopySrc});
  auto readback = device->create_buffer({"readback", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  auto params = device->create_buffer({"params", 256, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  auto module = device->create_shader_module(gpu::shaders::bench_scale_comp);
  if (!image || !readback || !params || !module) return state.SkipWithError("allocation failed");
  auto pipeline = device->create_compute_pipeline({"scale", nullptr, *module, ""});
  if (!pipeline) return state.SkipWithError(pipeline.error().message.c_str());
  auto layout = (*pipeline)->get_bind_group_layout(0);
  std::uint32_t pixels = static_cast<std::uint32_t>(half / 16);
  std::uint32_t row_groups = 4096;
  std::uint32_t p[2] = {pixels, row_groups};
  device->queue().write_buffer(*params, 0, std::as_bytes(std::span(p)));
  std::shared_ptr<gpu::BindGroup> groups[2];
  for (int i = 0; i < 2; ++i) {
    auto g = device->create_bind_group({"half", *layout, {{0, *params}, {1, *image, i * half, half}}});
    if (!g) return state.SkipWithError(g.error().message.c_str());
    groups[i] = *g;
  }
  std::uint32_t groups_y = (pixels / 256 + row_groups - 1) / row_groups;
  for (auto _ : state) {
    auto enc = device->create_command_encoder("round-trip");
    auto pass = enc->begin_compute_pass();
    pass.set_pipeline(*pipeline);
    for (auto& g : groups) {
      pass.set_bind_group(0, g);
      pass.dispatch(row_groups, groups_y);
    }
    pass.end();
    enc->copy_buffer_to_buffer(*image, 0, *readback, 0, bytes);
    auto idx = device->queue().submit(*enc->finish());
    bool mapped = false;
    (*readback)->map_async(gpu::MapMode::Read, 0, bytes, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
    (void)device->wait(*idx, 60s);
    if (!mapped) return state.SkipWithError("map failed");
    float first[4];
    std::memcpy(first, (*readback)->get_mapped_range(0, 16).data(), 16);
    benchmark::DoNotOptimize(first);
    (*readback)->unmap();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DispatchReadback4096Rgba32f)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImguiFrame10kVertices(benchmark::State& state) {
  auto device = bench_device();
  if (!device) return state.SkipWithError("no GPU device");
  auto renderer = ui::ImguiRenderer::create(device, gpu::TextureFormat::Rgba8Unorm);
  if (!renderer) return state.SkipWithError(renderer.error().message.c_str());
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.Fonts->AddFontDefault();
  (void)(*renderer)->upload_fonts();
  auto target = device->create_texture({"frame", {1280, 720, 1}, gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsage::RenderAttachment});
  auto view = device->create_view(*target);
  // 2,500 filled rectangles of 4 vertices each: 10,000 vertices.
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  for (int i = 0; i < 2500; ++i) {
    float x = static_cast<float>((i % 50) * 25), y = static_cast<float>((i / 50) * 14);
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 20, y + 10), IM_COL32(40 + i % 200, 90, 200, 180));
  }
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  state.counters["vertices"] = data->TotalVtxCount;
  for (auto _ : state) {
    auto idx = (*renderer)->render(data, *view, gpu::Color{0, 0, 0, 1});
    if (!idx) return state.SkipWithError(idx.error().message.c_str());
    (void)device->wait(*idx, 10s);
  }
  ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_ImguiFrame10kVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
