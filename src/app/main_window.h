#pragma once
// The main window: an SDL2 Vulkan window drawn with ImGui by our renderer on
// the engine's own GPU device, and its event loop. The loop waits for input
// or the earliest repaint deadline, runs the application's update and
// interface steps, presents the frame, saves the settings every 30 s, and
// ends when a close request is granted; then it saves once more, runs the
// application's exit step and drops the application.

#include <SDL2/SDL.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_storage.h"
#include "app/application.h"
#include "app/run_result.h"
#include "app/startup_gpu.h"
#include "app/startup_worker.h"
#include "ui/context.h"

namespace orvo::gpu {
class Device;
}
namespace orvo::ui {
class ImguiRenderer;
}

namespace orvo::app {

// Decodes the embedded logo once and registers it as the top bar's small
// logo texture. False (with a warning) when that fails.
bool register_small_logo(gpu::Device& device, ui::ImguiRenderer& renderer, ui::Context& ctx);

struct NativeOptions {
  std::string title = "Orvo Photo";
  std::string app_id;
  std::optional<SplashPicture> icon;
  int width = 1440, height = 900;         // logical pixels
  int min_width = 960, min_height = 600;  // logical pixels
  std::shared_ptr<engine::GpuContext> gpu;
};

// The window's render state handed to the application creator: the device
// the renderer draws with.
struct RenderState {
  std::shared_ptr<gpu::Device> device;
};

struct CreationContext {
  std::shared_ptr<ui::Context> ctx;
  const RenderState* render_state = nullptr;  // null: no GPU render state
};

using AppCreator =
    std::function<std::expected<std::unique_ptr<App>, std::string>(CreationContext&)>;

struct NativeRunHooks {
  // Called once after the first frame was presented.
  std::function<void()> first_frame_presented;
  // Ends the loop after the first frame (benchmarks).
  bool close_after_first_frame = false;
};

// The surface extensions SDL needs for a Vulkan window; SDL video must be up.
std::expected<std::vector<std::string>, std::string> vulkan_surface_extensions();

// Runs the window until a granted close. `storage` may be null (nothing saved).
RunResult run_native(const NativeOptions& options, AppCreator creator, StoreFileStorage* storage,
                     const NativeRunHooks& hooks = {});

}  // namespace orvo::app
