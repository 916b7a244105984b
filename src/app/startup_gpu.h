#pragma once
// The GPU objects the engine owner thread creates at start-up and shares with
// the main window's renderer, and the owner hook that creates them.
//
// The device is made presentable (swapchain support) and its instance carries
// the extensions a window surface needs, so that the main window draws on the
// engine's own device.

#include <memory>
#include <string>
#include <vector>

#include "engine/owner/owner_hooks.h"
#include "gpu/gpu.h"

namespace orvo::engine {

struct GpuContext {
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Adapter> adapter;
  gpu::AdapterInfo adapter_info;
  std::shared_ptr<gpu::Device> device;
};

}  // namespace orvo::engine

namespace orvo::app {

// True when ORVO_GPU_ALLOW_SOFTWARE is exactly "1": a CPU (software) adapter
// is then accepted besides hardware ones.
bool software_adapter_allowed();

// Creates instance (with `surface_extensions`), adapter and presentable device
// once, on the owner thread. A CPU adapter is refused unless allowed.
class StartupGpuInit final : public engine::GpuInit {
 public:
  explicit StartupGpuInit(std::vector<std::string> surface_extensions)
      : surface_extensions_(std::move(surface_extensions)) {}
  std::expected<std::shared_ptr<engine::GpuContext>, std::string> ensure_gpu(
      engine::EngineOwner& owner) override;

 private:
  std::vector<std::string> surface_extensions_;
  std::shared_ptr<engine::GpuContext> context_;
};

}  // namespace orvo::app
