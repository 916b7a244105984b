// orvo-frame-gallery: draws the main window's frame (top bar, tab row, rail,
// bottom chrome) of the real application object with its thirteen feature
// modules, through our renderer in an SDL2 window, and saves the presented
// frame as a PNG. The documents are tabs placed in the shared state; no
// engine runs.
//
//   orvo-frame-gallery <scene> <width> <height> <screenshot.png>
//
// documents: three tabs (the second with unsaved changes) in Studio.
// more: the same, with the "More commands" menu opened by a click.
// settings: the same, with the settings page open (the bar is greyed).
// file: the same, with the File menu opened by a click.
// view-empty: no documents, with the View menu opened by a click.
// edit-transform: the Edit menu opened, the pointer on Free Transform.
// colours: Develop with the brush, the primary colour's picker opened.
//
// Exits non-zero when a step fails or when the validation layer (enabled by
// ORVO_GPU_VALIDATION=1) reports anything.

#include <SDL2/SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "gpu/gpu.h"
#include "gpu/imgui/imgui_renderer.h"
#include "gpu/imgui/surface_presenter.h"
#include "ui/context.h"
#include "ui/kit/kit.h"
#include "ui/shared.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;
namespace kit = orvo::ui::kit;

int fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "orvo-frame-gallery: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  return 1;
}

enum class Scene { Documents, More, Settings, File, ViewEmpty, EditTransform, Colours };

// The pointer's script: click each node in turn (labels as the frame lists
// them), then rest on the last.
struct Step {
  const char* label;
  bool click;
};

std::vector<Step> steps_of(Scene scene) {
  switch (scene) {
    case Scene::More: return {{"More commands", true}};
    case Scene::File: return {{"File", true}, {"Open Image    Ctrl+O", false}};
    case Scene::ViewEmpty: return {{"View", true}};
    case Scene::EditTransform: return {{"Edit", true}, {"Free Transform    Ctrl+T", false}};
    case Scene::Colours: return {{"Primary color", true}};
    default: return {};
  }
}

int run(Scene scene, int kWidth, int kHeight, const char* out_path) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL_Init", SDL_GetError());
  SDL_Window* window =
      SDL_CreateWindow("Orvo frame gallery", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                       kHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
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
  dd.label = "frame-gallery";
  dd.want_swapchain = true;
  auto device = (*adapter)->request_device(dd);
  if (!device) return fail("device", device.error().message);
  auto presenter = ui::SurfacePresenter::create(*device, window);
  if (!presenter) return fail("presenter", presenter.error().message);

  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForVulkan(window);
  ui::Context ctx(imgui);
  app::install_interface_fonts(ctx, app::build_interface_fonts());
  auto renderer = ui::ImguiRenderer::create(*device, (*presenter)->format());
  if (!renderer) return fail("renderer", renderer.error().message);
  if (auto r = (*renderer)->upload_fonts(); !r) return fail("fonts", r.error().message);
  if (!app::register_small_logo(**device, **renderer, ctx)) return fail("small logo");

  const gpu::Extent3d size = (*presenter)->size();
  const std::uint32_t row = (size.width * 4 + 255) / 256 * 256;
  auto readback = (*device)->create_buffer({"screenshot", std::uint64_t{row} * size.height,
                                            gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  if (!readback) return fail("readback buffer", readback.error().message);

  // The application with three documents in Studio.
  app::AppInputs inputs;
  inputs.settings.skin = "carbon";
  inputs.settings.extra["shell.workspace"] = core::json::Value(scene == Scene::Colours ? "Develop" : "Studio");
  app::App application(ctx, std::move(inputs));
  ui::Shared& shared = application.shared();
  const char* titles[] = {"Harbour at dawn.jpg", "Portrait retouch.tif", "Market street.dng"};
  for (std::uint64_t i = 0; scene != Scene::ViewEmpty && i < 3; ++i) {
    ui::DocumentTab tab;
    tab.document = i + 1;
    tab.title = titles[i];
    tab.path = std::string("/home/user/Pictures/") + titles[i];
    tab.state.document_id = i + 1;
    tab.state.dirty = i == 1;
    shared.tabs.push_back(tab);
  }
  if (scene != Scene::ViewEmpty) shared.active_document = 2;
  if (scene == Scene::Colours) shared.current_tool = ui::Tool::Brush;

  gpu::SubmissionIndex last = 0;
  const std::vector<Step> steps = steps_of(scene);
  std::size_t step = 0;
  int step_frame = 0;  // frames spent on the current step
  std::optional<ImVec2> at;
  const int kFrames = 12 + 4 * static_cast<int>(steps.size());
  for (int frame_no = 0; frame_no < kFrames; ++frame_no) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at.value_or(ImVec2(-FLT_MAX, -FLT_MAX));  // no hover without a step
    io.MouseDown[0] = false;
    if (at && step < steps.size() && steps[step].click) io.MouseDown[0] = step_frame == 1;
    if (scene == Scene::Settings && frame_no == 2) shared.actions.push_back(ui::Action::of(ui::Action::Kind::ShowSettings));
    ImGui::NewFrame();
    application.update(ctx);
    application.ui(ctx);
    // Find the current step's node after the first frames; a click takes a
    // move, a press and a release frame.
    if (frame_no >= 2 && step < steps.size()) {
      if (!at) {
        if (const ui::AccessNode* n = shared.find_node(steps[step].label)) {
          at = ImVec2(n->center_x(), n->center_y());
          step_frame = 0;
        }
      } else if (++step_frame >= 3 && step + 1 < steps.size()) {
        ++step;
        at.reset();
      }
    }
    ImGui::Render();

    auto frame = (*presenter)->acquire();
    if (!frame) return fail("acquire", frame.error().message);
    auto enc = (*device)->create_command_encoder("gallery-frame");
    if (auto r = (*renderer)->encode(*enc, ImGui::GetDrawData(), frame->view, gpu::Color{0.03, 0.03, 0.03, 1}); !r)
      return fail("encode", r.error().message);
    if (frame_no == kFrames - 1)
      enc->copy_texture_to_buffer({frame->texture}, {*readback, 0, row}, size);
    auto cb = enc->finish();
    if (!cb) return fail("finish", cb.error().message);
    auto idx = (*presenter)->present(*frame, std::span(&*cb, 1));
    if (!idx) return fail("present", idx.error().message);
    last = *idx;
  }
  if (!steps.empty() && (!at || step + 1 != steps.size())) {
    return fail("the scene's controls were not found", steps[std::min(step, steps.size() - 1)].label);
  }

  bool mapped = false;
  (*readback)->map_async(gpu::MapMode::Read, 0, 0,
                         [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  auto waited = (*device)->wait(last, 20s);
  if (!waited || *waited != gpu::WaitStatus::Complete || !mapped) return fail("screenshot readback");
  auto bytes = (*readback)->get_mapped_range();
  std::vector<std::uint8_t> rgba(std::size_t{size.width} * size.height * 4);
  const bool bgra = (*presenter)->format() == gpu::TextureFormat::Bgra8Unorm;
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
  if (!stbi_write_png(out_path, static_cast<int>(size.width), static_cast<int>(size.height), 4,
                      rgba.data(), static_cast<int>(size.width * 4)))
    return fail("write png");

  application.on_exit();
  renderer->reset();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(imgui);
  presenter->reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (messages) return fail("validation messages were reported");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    return fail("usage: orvo-frame-gallery <documents|more|settings|file|view-empty|edit-transform|colours> <width> <height> "
                "<screenshot.png>");
  }
  const std::string scene = argv[1];
  const Scene s = scene == "more"             ? Scene::More
                  : scene == "settings"       ? Scene::Settings
                  : scene == "file"           ? Scene::File
                  : scene == "view-empty"     ? Scene::ViewEmpty
                  : scene == "edit-transform" ? Scene::EditTransform
                  : scene == "colours"        ? Scene::Colours
                                              : Scene::Documents;
  return run(s, std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
}
