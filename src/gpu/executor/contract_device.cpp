#include "gpu/executor/contract_device.h"

#include <cstdlib>
#include <mutex>

#include "core/utf8.h"

namespace orvo::engine::render_contract {

namespace {
std::mutex& creation_lock() {
  static std::mutex m;
  return m;
}

// Unicode White_Space, as UTF-8.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
}  // namespace

bool parse_gpu_backend_value(std::string_view v) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view sp : kSpaces) {
      if (v.starts_with(sp)) {
        v.remove_prefix(sp.size());
        more = true;
      }
      if (v.ends_with(sp)) {
        v.remove_suffix(sp.size());
        more = true;
      }
    }
  }
  std::string lower(v);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "d3d12" || lower == "dx12";
}

bool gpu_backend_choice() {
  const char* v = std::getenv("ORVO_GPU_BACKEND");
  if (v == nullptr || !core::valid_utf8(v)) return false;
  return parse_gpu_backend_value(v);
}

std::optional<std::string_view> dx12_compiler_library(bool dx12) {
  if (dx12) return std::string_view("dxcompiler.dll");
  return std::nullopt;
}

std::expected<DeviceBundle, ContractDeviceError> create_contract_device(std::string_view label,
                                                                        const ContractDeviceOptions& options) {
  std::lock_guard lock(creation_lock());
  if (gpu_backend_choice()) {
    return std::unexpected(ContractDeviceError{ContractDeviceError::Kind::Adapter,
                                               "DX12 requires a loadable dxcompiler.dll"});
  }
  gpu::InstanceDescriptor id;
  id.validation = options.validation;
  id.on_validation_message = options.on_validation_message;
  auto instance = gpu::Instance::create(id);
  if (!instance) return std::unexpected(ContractDeviceError{ContractDeviceError::Kind::Adapter, instance.error().message});
  gpu::RequestAdapterOptions ao;
  ao.power_preference = gpu::PowerPreference::HighPerformance;
  ao.force_fallback_adapter = false;
  auto adapter = (*instance)->request_adapter(ao);
  if (!adapter) return std::unexpected(ContractDeviceError{ContractDeviceError::Kind::Adapter, adapter.error().message});
  gpu::DeviceDescriptor dd;
  dd.label = std::string(label);
  dd.clock = options.clock;
  auto device = (*adapter)->request_device(dd);
  if (!device) return std::unexpected(ContractDeviceError{ContractDeviceError::Kind::Device, device.error().message});
  DeviceBundle b;
  b.instance = *instance;
  b.adapter = *adapter;
  b.adapter_info = (*adapter)->info();
  b.device = *device;
  b.queue = &(*device)->queue();
  return b;
}

gpu::Result<gpu::SubmissionIndex> finish_and_submit(gpu::Queue& queue, std::shared_ptr<gpu::CommandEncoder> encoder) {
  auto cb = encoder->finish();
  encoder.reset();
  if (!cb) return std::unexpected(cb.error());
  return queue.submit(*cb);
}

}  // namespace orvo::engine::render_contract
