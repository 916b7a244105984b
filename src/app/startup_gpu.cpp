#include "app/startup_gpu.h"

#include <cstdlib>
#include <string_view>

namespace orvo::app {

bool software_adapter_allowed() {
  const char* v = std::getenv("ORVO_GPU_ALLOW_SOFTWARE");
  return v != nullptr && std::string_view(v) == "1";
}

std::expected<std::shared_ptr<engine::GpuContext>, std::string> StartupGpuInit::ensure_gpu(
    engine::EngineOwner&) {
  if (context_) return context_;
  gpu::InstanceDescriptor id;
  id.extensions = surface_extensions_;
  auto instance = gpu::Instance::create(id);
  if (!instance) return std::unexpected("Instance(\"" + instance.error().message + "\")");
  std::shared_ptr<gpu::Adapter> chosen;
  for (auto& adapter : (*instance)->enumerate_adapters()) {
    const bool cpu = adapter->info().device_type == gpu::DeviceType::Cpu;
    if (cpu && !software_adapter_allowed()) continue;
    if (!chosen || (adapter->info().device_type == gpu::DeviceType::DiscreteGpu &&
                    chosen->info().device_type != gpu::DeviceType::DiscreteGpu)) {
      chosen = adapter;
    }
  }
  if (!chosen) return std::unexpected(std::string("Adapter(\"no usable graphics adapter\")"));
  gpu::DeviceDescriptor dd;
  dd.label = "orvo-engine";
  dd.want_swapchain = true;
  auto device = chosen->request_device(dd);
  if (!device) return std::unexpected("Device(\"" + device.error().message + "\")");
  auto ctx = std::make_shared<engine::GpuContext>();
  ctx->instance = *instance;
  ctx->adapter = chosen;
  ctx->adapter_info = chosen->info();
  ctx->device = *device;
  context_ = ctx;
  return ctx;
}

}  // namespace orvo::app
