// orvo-imgui-demo: opens an SDL2 window, draws an ImGui frame with a button
// and an RGBA image uploaded through orvo::gpu, presents it through the
// swapchain, and saves what was presented as a PNG.
//
//   orvo-imgui-demo <screenshot.png>
//
// Exits non-zero when any step fails, when the validation layer (enabled by
// ORVO_GPU_VALIDATION=1) reports anything, or when the image is not visible
// in the presented frame.

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/imgui/imgui_renderer.h"
#include "gpu/imgui/surface_presenter.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;

int fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "orvo-imgui-demo: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

// The demo image: a horizontal red ramp over a vertical green ramp, opaque.
std::vector<std::uint8_t> demo_image(std::uint32_t n) {
  std::vector<std::uint8_t> px(n * n * 4);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint8_t* p = &px[(y * n + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (n - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (n - 1));
      p[2] = 64;
      p[3] = 255;
    }
  }
  return px;
}

int run(const char* out_path) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL_Init", SDL_GetError());
  SDL_Window* window = SDL_CreateWindow("Orvo GPU demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 480, 320,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  if (!window) return fail("SDL_CreateWindow", SDL_GetError());

  auto exts = ui::sdl_instance_extensions(window);
  if (!exts) return fail("surface extensions", exts.error().message);
  std::uint64_t messages = 0;
  gpu::InstanceDescriptor id;
  id.extensions = *exts;
  id.on_validation_message = [&](std::string_view m) {
    ++messages;
    std::fprintf(stderr, "validation: %.*s\n", static_cast<int>(m.size()), m.data());
  };
  auto instance = gpu::Instance::create(id);
  if (!instance) return fail("instance", instance.error().message);
  auto adapter = (*instance)->request_adapter();
  if (!adapter) return fail("adapter", adapter.error().message);
  gpu::DeviceDescriptor dd;
  dd.label = "imgui-demo";
  dd.want_swapchain = true;
  auto device = (*adapter)->request_device(dd);
  if (!device) return fail("device", device.error().message);
  auto presenter = ui::SurfacePresenter::create(*device, window);
  if (!presenter) return fail("presenter", presenter.error().message);

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplSDL2_InitForVulkan(window);
  auto renderer = ui::ImguiRenderer::create(*device, (*presenter)->format());
  if (!renderer) return fail("renderer", renderer.error().message);
  if (auto r = (*renderer)->upload_fonts(); !r) return fail("fonts", r.error().message);

  constexpr std::uint32_t n = 128;
  auto pixels = demo_image(n);
  auto tex = (*device)->create_texture({"demo-image", {n, n, 1}, gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!tex) return fail("image texture", tex.error().message);
  (*device)->queue().write_texture({*tex}, std::as_bytes(std::span(pixels)), {0, n * 4, n}, {n, n, 1});
  auto view = (*device)->create_view(*tex);
  auto image_id = (*renderer)->register_texture(*view, gpu::FilterMode::Nearest);
  if (!image_id) return fail("image registration", image_id.error().message);

  const gpu::Extent3d size = (*presenter)->size();
  const std::uint32_t row = (size.width * 4 + 255) / 256 * 256;
  auto readback = (*device)->create_buffer({"screenshot", std::uint64_t{row} * size.height,
                                            gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  if (!readback) return fail("readback buffer", readback.error().message);

  ImVec2 image_min{};
  bool clicked = false;
  gpu::SubmissionIndex last = 0;
  constexpr int kFrames = 3;
  for (int frame_no = 0; frame_no < kFrames; ++frame_no) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(300, 260));
    ImGui::Begin("Orvo Photo", nullptr, ImGuiWindowFlags_NoSavedSettings);
    clicked |= ImGui::Button("Develop");
    ImGui::Image(*image_id, ImVec2(n, n));
    image_min = ImGui::GetItemRectMin();
    ImGui::End();
    ImGui::Render();

    auto frame = (*presenter)->acquire();
    if (!frame) return fail("acquire", frame.error().message);
    auto enc = (*device)->create_command_encoder("demo-frame");
    if (auto r = (*renderer)->encode(*enc, ImGui::GetDrawData(), frame->view, gpu::Color{0.1, 0.1, 0.12, 1}); !r) {
      return fail("encode", r.error().message);
    }
    if (frame_no == kFrames - 1) {
      if (!(frame->texture->usage() & gpu::TextureUsage::CopySrc)) return fail("the swapchain cannot be read back");
      enc->copy_texture_to_buffer({frame->texture}, {*readback, 0, row}, size);
    }
    auto cb = enc->finish();
    if (!cb) return fail("finish", cb.error().message);
    auto idx = (*presenter)->present(*frame, std::span(&*cb, 1));
    if (!idx) return fail("present", idx.error().message);
    last = *idx;
  }
  (void)clicked;

  bool mapped = false;
  (*readback)->map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  auto waited = (*device)->wait(last, 10s);
  if (!waited || *waited != gpu::WaitStatus::Complete || !mapped) return fail("screenshot readback");
  auto bytes = (*readback)->get_mapped_range();
  std::vector<std::uint8_t> rgba(std::size_t{size.width} * size.height * 4);
  bool bgra = (*presenter)->format() == gpu::TextureFormat::Bgra8Unorm;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t{y} * row;
    std::uint8_t* dst = &rgba[std::size_t{y} * size.width * 4];
    for (std::uint32_t x = 0; x < size.width; ++x) {
      dst[4 * x + 0] = src[4 * x + (bgra ? 2 : 0)];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + (bgra ? 0 : 2)];
      dst[4 * x + 3] = 255;
    }
  }
  (*readback)->unmap();
  if (!stbi_write_png(out_path, static_cast<int>(size.width), static_cast<int>(size.height), 4, rgba.data(),
                      static_cast<int>(size.width * 4))) {
    return fail("writing", out_path);
  }

  // The image must be visible where ImGui placed it: texel (x, y) of the
  // ramp at screen pixel image_min + (x, y).
  int misses = 0;
  for (std::uint32_t y = 4; y < n; y += 17) {
    for (std::uint32_t x = 4; x < n; x += 19) {
      std::uint32_t sx = static_cast<std::uint32_t>(image_min.x) + x, sy = static_cast<std::uint32_t>(image_min.y) + y;
      if (sx >= size.width || sy >= size.height) {
        ++misses;
        continue;
      }
      const std::uint8_t* p = &rgba[(std::size_t{sy} * size.width + sx) * 4];
      const std::uint8_t* e = &pixels[(y * n + x) * 4];
      if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2]) ++misses;
    }
  }

  (*renderer).reset();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  presenter->reset();
  device->reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (misses) return fail("the image is not visible in the presented frame", std::to_string(misses) + " samples differ");
  if (messages) return fail("validation messages", std::to_string(messages));
  std::printf("orvo-imgui-demo: wrote %s (%ux%u)\n", out_path, size.width, size.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvo-imgui-demo <screenshot.png>\n");
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    return fail("unexpected failure", e.what());
  }
}
