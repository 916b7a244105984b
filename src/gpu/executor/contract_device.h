#pragma once
// The render contract's GPU device factory: the back-end choice and the
// creation of the device the executor renders tiles with.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/gpu.h"

namespace orvo::engine::render_contract {

// True when ORVO_GPU_BACKEND asks for Direct3D 12 (read anew at every call).
bool gpu_backend_choice();
// True exactly for "d3d12" or "dx12" after trimming white space and ASCII lower-casing.
bool parse_gpu_backend_value(std::string_view value);
// "dxcompiler.dll" when Direct3D 12 is chosen, else none.
std::optional<std::string_view> dx12_compiler_library(bool dx12);

struct DeviceBundle {
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Adapter> adapter;
  gpu::AdapterInfo adapter_info;
  std::shared_ptr<gpu::Device> device;
  gpu::Queue* queue = nullptr;  // owned by the device
};

struct ContractDeviceError {
  enum class Kind : std::uint8_t { Adapter, Device } kind;
  std::string text;
};

// Options for tests; the defaults are what the program uses.
struct ContractDeviceOptions {
  std::shared_ptr<gpu::Clock> clock;
  std::optional<bool> validation;
  std::function<void(std::string_view)> on_validation_message;
};

// Creates instance, adapter (high performance, no fallback), device with the
// WebGPU default limits, and queue, one device at a time process-wide.
// Direct3D 12 does not exist here: choosing it gives an adapter error.
std::expected<DeviceBundle, ContractDeviceError> create_contract_device(std::string_view label,
                                                                        const ContractDeviceOptions& options = {});

// Finishes the encoder and submits its one command buffer.
gpu::Result<gpu::SubmissionIndex> finish_and_submit(gpu::Queue& queue, std::shared_ptr<gpu::CommandEncoder> encoder);

}  // namespace orvo::engine::render_contract
