#pragma once
// Test support for code on orvo::gpu: one validated instance per test program
// on the software device, and the validation messages it produced.

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace orvo::gpu::testing {

inline std::mutex& messages_mutex() {
  static std::mutex m;
  return m;
}

inline std::vector<std::string>& messages() {
  static std::vector<std::string> v;
  return v;
}

// Takes (and clears) the validation-layer messages seen so far.
inline std::vector<std::string> take_validation_messages() {
  std::lock_guard lock(messages_mutex());
  std::vector<std::string> out;
  out.swap(messages());
  return out;
}

// Points the Vulkan loader at the software device unless the caller chose one.
inline void use_software_device() {
  ::setenv("ORVO_GPU_ALLOW_SOFTWARE", "1", 0);
  ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
}

// The shared validated instance (null when Vulkan is unusable).
inline std::shared_ptr<Instance> instance() {
  static std::shared_ptr<Instance> inst = [] {
    use_software_device();
    InstanceDescriptor d;
    d.validation = true;
    d.on_validation_message = [](std::string_view m) {
      std::lock_guard lock(messages_mutex());
      messages().emplace_back(m);
    };
    auto r = Instance::create(d);
    return r ? *r : nullptr;
  }();
  return inst;
}

inline std::shared_ptr<Adapter> adapter() {
  auto inst = instance();
  if (!inst) return nullptr;
  auto a = inst->request_adapter();
  return a ? *a : nullptr;
}

}  // namespace orvo::gpu::testing
