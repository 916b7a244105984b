#include "app/main_window.h"

#include <SDL2/SDL_vulkan.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <chrono>

#include "app/fonts.h"
#include "core/log.h"
#include "gpu/imgui/imgui_renderer.h"
#include "gpu/imgui/surface_presenter.h"
#include "feat/shell/shell_feature.h"
#include "app/splash_image.h"
#include "ui/kit/shadow.h"

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app";
using Clock = std::chrono::steady_clock;

RunResult toolkit_error(std::string text) {
  return std::unexpected(RunError{RunError::Kind::Toolkit, std::move(text)});
}

// Wakes the event loop from any thread.
Uint32 wake_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

// The kit's window shadows come from one pre-blurred nine-slice texture.
gpu::Result<void> register_shadow_texture(gpu::Device& device, ui::ImguiRenderer& renderer,
                                          ui::Context& ctx) {
  const ui::kit::ShadowImage shadow = ui::kit::shadow_nine_slice(24);
  const auto side = static_cast<std::uint32_t>(shadow.side);
  auto tex = device.create_texture({"kit-shadow", {side, side, 1}, gpu::TextureFormat::Rgba8Unorm,
                                    gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!tex) return std::unexpected(tex.error());
  device.queue().write_texture({*tex}, std::as_bytes(std::span(shadow.rgba)), {0, side * 4, side},
                               {side, side, 1});
  auto view = device.create_view(*tex);
  if (!view) return std::unexpected(view.error());
  auto id = renderer.register_texture(*view);
  if (!id) return std::unexpected(id.error());
  ui::kit::set_shadow_texture(ctx, *id, shadow.blur);
  return {};
}

}  // namespace

bool register_small_logo(gpu::Device& device, ui::ImguiRenderer& renderer, ui::Context& ctx) {
  const auto logo = decode_rgba8(logo_image_bytes());
  if (!logo || logo->width == 0 || logo->height == 0) {
    ORVO_LOG_WARN(kTarget, "small logo not decoded");
    return false;
  }
  auto tex = device.create_texture({"shell-logo", {logo->width, logo->height, 1}, gpu::TextureFormat::Rgba8Unorm,
                                    gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!tex) return false;
  device.queue().write_texture({*tex}, std::as_bytes(std::span(logo->rgba)), {0, logo->width * 4, logo->height},
                               {logo->width, logo->height, 1});
  auto view = device.create_view(*tex);
  if (!view) return false;
  auto id = renderer.register_texture(*view);
  if (!id) return false;
  feat::shell::set_small_logo_texture(ctx, *id);
  return true;
}

std::expected<std::vector<std::string>, std::string> vulkan_surface_extensions() {
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return std::unexpected(std::string(SDL_GetError()));
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr))
    return std::unexpected(std::string(SDL_GetError()));
  std::vector<const char*> names(count);
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &count, names.data())) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

RunResult run_native(const NativeOptions& options, AppCreator creator, StoreFileStorage* storage,
                     const NativeRunHooks& hooks) {
  if (!options.gpu || !options.gpu->device)
    return toolkit_error("no GPU device for the main window");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return toolkit_error(SDL_GetError());
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_Window* window = SDL_CreateWindow(
      options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
      options.height, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return toolkit_error("create window: " + std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(window, options.min_width, options.min_height);
  if (options.icon && !options.icon->rgba.empty()) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(options.icon->rgba.data()), static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), 32, static_cast<int>(options.icon->width * 4),
        SDL_PIXELFORMAT_RGBA32);
    if (icon) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    }
  }
  auto device = options.gpu->device;
  auto presenter = ui::SurfacePresenter::create(device, window);
  if (!presenter) {
    SDL_DestroyWindow(window);
    return toolkit_error("window surface: " + presenter.error().message);
  }

  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplSDL2_InitForVulkan(window);
  auto renderer = ui::ImguiRenderer::create(device, (*presenter)->format());
  auto ctx_owner = std::make_shared<ui::Context>(imgui);
  ui::Context& ctx = *ctx_owner;
  ctx.set_waker([] {
    SDL_Event e{};
    e.type = wake_event_type();
    SDL_PushEvent(&e);
  });

  RunResult result;
  std::unique_ptr<App> app;
  gpu::SubmissionIndex last = 0;
  auto teardown = [&] {
    if (last) (void)device->wait(last, std::chrono::seconds(2));
    renderer = std::unexpected(gpu::Error{});
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui);
    presenter->reset();
    SDL_DestroyWindow(window);
  };
  if (!renderer) {
    result = toolkit_error("renderer: " + renderer.error().message);
    teardown();
    return result;
  }

  RenderState render_state{device};
  CreationContext creation{ctx_owner, &render_state};
  auto created = creator(creation);
  if (!created) {
    result = std::unexpected(RunError::app_creation(created.error()));
    teardown();
    return result;
  }
  app = std::move(*created);
  if (auto r = (*renderer)->upload_fonts(); !r)
    ORVO_LOG_WARN(kTarget, "font atlas not uploaded: {}", r.error().message);
  if (auto r = register_shadow_texture(*device, **renderer, ctx); !r)
    ORVO_LOG_WARN(kTarget, "window shadows off: {}", r.error().message);
  register_small_logo(*device, **renderer, ctx);

  bool close_pending = false;
  bool first_presented = false;
  int extra_frames = 2;  // ImGui settles hover and layout over a few frames
  auto next_save = Clock::now() + App::kAutoSaveInterval;
  std::optional<Clock::time_point> repaint_at = Clock::now();
  for (;;) {
    // Wait for input, the next repaint or the next save.
    auto deadline = next_save;
    if (repaint_at && *repaint_at < deadline) deadline = *repaint_at;
    if (extra_frames > 0) deadline = Clock::now();
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    SDL_Event e;
    bool have =
        wait > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(wait, 1000))) != 0
                 : SDL_PollEvent(&e) != 0;
    bool input = false;
    bool resized = false;
    while (have) {
      if (e.type != wake_event_type()) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        input = true;
      }
      if (e.type == SDL_QUIT) close_pending = true;
      if (e.type == SDL_WINDOWEVENT && e.window.windowID == SDL_GetWindowID(window)) {
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) close_pending = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ctx.window_focused = false;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ctx.window_focused = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_RESIZED)
          resized = true;
      }
      if (e.type == SDL_TEXTEDITING) ctx.composition_events.push_back(e.edit.text[0] != '\0');
      if (e.type == SDL_DROPFILE && e.drop.file) {
        ctx.dropped_files.emplace_back(e.drop.file);
        SDL_free(e.drop.file);
      }
      if (e.type == wake_event_type()) repaint_at = Clock::now();
      have = SDL_PollEvent(&e) != 0;
    }
    if (input) extra_frames = 2;
    const auto now = Clock::now();
    if (now >= next_save) {
      if (storage) {
        app->save(*storage);
        storage->flush();
      }
      next_save = now + App::kAutoSaveInterval;
    }
    const bool due =
        input || close_pending || extra_frames > 0 || (repaint_at && *repaint_at <= now);
    if (!due) continue;
    if (extra_frames > 0) --extra_frames;
    repaint_at.reset();
    if (resized) (void)(*presenter)->configure();

    ctx.set_close_requested(close_pending || ctx.close_sent());
    ctx.clear_close_sent();
    close_pending = false;
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    app->update(ctx);
    app->ui(ctx);
    ImGui::Render();
    if (auto title = ctx.take_title()) SDL_SetWindowTitle(window, title->c_str());

    auto frame = (*presenter)->acquire();
    if (!frame) {
      (void)(*presenter)->configure();
      repaint_at = Clock::now();
    } else {
      auto enc = device->create_command_encoder("ui-frame");
      const gpu::Color clear{App::kClearColor[0], App::kClearColor[1], App::kClearColor[2], 1.0};
      if (auto r = (*renderer)->encode(*enc, ImGui::GetDrawData(), frame->view, clear); !r) {
        ORVO_LOG_WARN(kTarget, "frame not drawn: {}", r.error().message);
      }
      auto cb = enc->finish();
      if (cb) {
        auto idx = (*presenter)->present(*frame, std::span(&*cb, 1));
        if (idx) {
          last = *idx;
        } else {
          (void)(*presenter)->configure();
        }
      }
      if (!first_presented) {
        first_presented = true;
        ORVO_LOG_INFO(kTarget, "main window first frame presented");
        if (hooks.first_frame_presented) hooks.first_frame_presented();
        if (hooks.close_after_first_frame) break;
      }
    }
    // A new body size: the atlas is baked again outside the frame.
    if (rebake_fonts_for_text_scale(ctx)) {
      if (auto r = (*renderer)->upload_fonts(); !r)
        ORVO_LOG_WARN(kTarget, "font atlas not uploaded: {}", r.error().message);
      repaint_at = Clock::now();
    }
    if (auto at = ctx.take_repaint_deadline(); at && (!repaint_at || *at < *repaint_at))
      repaint_at = *at;
    if (ctx.close_requested() && !ctx.close_cancelled()) break;
    if (ctx.close_sent()) repaint_at = Clock::now();
  }

  if (storage) {
    app->save(*storage);
    storage->flush();
  }
  app->on_exit();
  app.reset();
  teardown();
  return result;
}

}  // namespace orvo::app
