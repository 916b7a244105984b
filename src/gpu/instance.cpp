// Instance, adapters, limits, clocks and names.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "gpu/detail.h"

namespace orvo::gpu {

namespace {
constexpr std::string_view kLog = "orvo_gpu";

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

std::string Error::text() const {
  if (type == ErrorType::OutOfMemory) return "Out of Memory";
  return message;
}

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

std::string_view backend_name(BackendType b) { return b == BackendType::Dx12 ? "Dx12" : "Vulkan"; }

std::string_view device_type_name(DeviceType t) {
  switch (t) {
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: break;
  }
  return "Other";
}

std::string vk_result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialization failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "incompatible driver";
    case VK_ERROR_TOO_MANY_OBJECTS: return "too many objects";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
    case VK_ERROR_SURFACE_LOST_KHR: return "surface lost";
    case VK_ERROR_OUT_OF_DATE_KHR: return "swapchain out of date";
    case VK_TIMEOUT: return "timeout";
    default: break;
  }
  return "Vulkan error " + std::to_string(static_cast<int>(r));
}

Limits default_limits() { return Limits{}; }

Limits clamp_limits(const Limits& w, const Limits& h) {
  Limits r = w;
  auto lo = [](auto& out, auto hw) { out = std::min(out, static_cast<std::remove_reference_t<decltype(out)>>(hw)); };
  lo(r.max_texture_dimension_2d, h.max_texture_dimension_2d);
  lo(r.max_texture_array_layers, h.max_texture_array_layers);
  lo(r.max_bind_groups, h.max_bind_groups);
  lo(r.max_bindings_per_bind_group, h.max_bindings_per_bind_group);
  lo(r.max_dynamic_uniform_buffers_per_pipeline_layout, h.max_dynamic_uniform_buffers_per_pipeline_layout);
  lo(r.max_dynamic_storage_buffers_per_pipeline_layout, h.max_dynamic_storage_buffers_per_pipeline_layout);
  lo(r.max_sampled_textures_per_shader_stage, h.max_sampled_textures_per_shader_stage);
  lo(r.max_samplers_per_shader_stage, h.max_samplers_per_shader_stage);
  lo(r.max_storage_buffers_per_shader_stage, h.max_storage_buffers_per_shader_stage);
  lo(r.max_storage_textures_per_shader_stage, h.max_storage_textures_per_shader_stage);
  lo(r.max_uniform_buffers_per_shader_stage, h.max_uniform_buffers_per_shader_stage);
  lo(r.max_uniform_buffer_binding_size, h.max_uniform_buffer_binding_size);
  lo(r.max_storage_buffer_binding_size, h.max_storage_buffer_binding_size);
  r.min_uniform_buffer_offset_alignment = std::max(r.min_uniform_buffer_offset_alignment, h.min_uniform_buffer_offset_alignment);
  r.min_storage_buffer_offset_alignment = std::max(r.min_storage_buffer_offset_alignment, h.min_storage_buffer_offset_alignment);
  lo(r.max_vertex_buffers, h.max_vertex_buffers);
  lo(r.max_buffer_size, h.max_buffer_size);
  lo(r.max_vertex_attributes, h.max_vertex_attributes);
  lo(r.max_vertex_buffer_array_stride, h.max_vertex_buffer_array_stride);
  lo(r.max_compute_workgroup_storage_size, h.max_compute_workgroup_storage_size);
  lo(r.max_compute_invocations_per_workgroup, h.max_compute_invocations_per_workgroup);
  lo(r.max_compute_workgroup_size_x, h.max_compute_workgroup_size_x);
  lo(r.max_compute_workgroup_size_y, h.max_compute_workgroup_size_y);
  lo(r.max_compute_workgroup_size_z, h.max_compute_workgroup_size_z);
  lo(r.max_compute_workgroups_per_dimension, h.max_compute_workgroups_per_dimension);
  return r;
}

std::optional<std::string> exceeded_limit(const Limits& w, const Limits& s) {
#define ORVO_MAX_LIMIT(field) \
  if (w.field > s.field) return std::string(#field);
#define ORVO_ALIGN_LIMIT(field) \
  if (w.field < s.field) return std::string(#field);
  ORVO_MAX_LIMIT(max_texture_dimension_2d)
  ORVO_MAX_LIMIT(max_texture_array_layers)
  ORVO_MAX_LIMIT(max_bind_groups)
  ORVO_MAX_LIMIT(max_bindings_per_bind_group)
  ORVO_MAX_LIMIT(max_dynamic_uniform_buffers_per_pipeline_layout)
  ORVO_MAX_LIMIT(max_dynamic_storage_buffers_per_pipeline_layout)
  ORVO_MAX_LIMIT(max_sampled_textures_per_shader_stage)
  ORVO_MAX_LIMIT(max_samplers_per_shader_stage)
  ORVO_MAX_LIMIT(max_storage_buffers_per_shader_stage)
  ORVO_MAX_LIMIT(max_storage_textures_per_shader_stage)
  ORVO_MAX_LIMIT(max_uniform_buffers_per_shader_stage)
  ORVO_MAX_LIMIT(max_uniform_buffer_binding_size)
  ORVO_MAX_LIMIT(max_storage_buffer_binding_size)
  ORVO_ALIGN_LIMIT(min_uniform_buffer_offset_alignment)
  ORVO_ALIGN_LIMIT(min_storage_buffer_offset_alignment)
  ORVO_MAX_LIMIT(max_vertex_buffers)
  ORVO_MAX_LIMIT(max_buffer_size)
  ORVO_MAX_LIMIT(max_vertex_attributes)
  ORVO_MAX_LIMIT(max_vertex_buffer_array_stride)
  ORVO_MAX_LIMIT(max_compute_workgroup_storage_size)
  ORVO_MAX_LIMIT(max_compute_invocations_per_workgroup)
  ORVO_MAX_LIMIT(max_compute_workgroup_size_x)
  ORVO_MAX_LIMIT(max_compute_workgroup_size_y)
  ORVO_MAX_LIMIT(max_compute_workgroup_size_z)
  ORVO_MAX_LIMIT(max_compute_workgroups_per_dimension)
#undef ORVO_MAX_LIMIT
#undef ORVO_ALIGN_LIMIT
  return std::nullopt;
}

// ---------------------------------------------------------------- instance

struct Instance::Private {
  static VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* user) {
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
    auto* self = static_cast<Instance*>(user);
    self->validation_messages_.fetch_add(1);
    std::string_view text = data && data->pMessage ? data->pMessage : "";
    ORVO_LOG_WARN(kLog, "Vulkan validation: {}", text);
    if (self->on_validation_message_) {
      try {
        self->on_validation_message_(text);
      } catch (...) {
      }
    }
    return VK_FALSE;
  }
};

Result<std::shared_ptr<Instance>> Instance::create(const InstanceDescriptor& desc) {
  std::shared_ptr<Instance> self(new Instance());
  self->validation_ = desc.validation.value_or(env_is_one("ORVO_GPU_VALIDATION"));
  self->on_validation_message_ = desc.on_validation_message;

  std::vector<const char*> layers;
  std::vector<const char*> exts;
  for (const auto& e : desc.extensions) exts.push_back(e.c_str());
  if (self->validation_) {
    std::uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> props(n);
    vkEnumerateInstanceLayerProperties(&n, props.data());
    bool found = std::any_of(props.begin(), props.end(), [](const VkLayerProperties& p) {
      return std::strcmp(p.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    });
    if (!found) return std::unexpected(Error{ErrorType::Internal, "the Vulkan validation layer is not installed"});
    layers.push_back("VK_LAYER_KHRONOS_validation");
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "orvo-photo";
  app.pEngineName = "orvo-gpu";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();
  ci.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();
  VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Performance hints are left out: every image stays in the GENERAL layout on purpose.
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  mi.pfnUserCallback = &Private::on_message;
  mi.pUserData = self.get();
  // Synchronisation validation catches missing barriers that a CPU device
  // would never show as wrong results.
  VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT vf{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  vf.enabledValidationFeatureCount = 1;
  vf.pEnabledValidationFeatures = enables;
  vf.pNext = &mi;
  if (self->validation_) ci.pNext = &vf;

  VkResult r = vkCreateInstance(&ci, nullptr, &self->instance_);
  if (r != VK_SUCCESS) {
    self->instance_ = VK_NULL_HANDLE;
    return std::unexpected(Error{ErrorType::Internal, "Vulkan instance creation failed: " + vk_result_text(r)});
  }
  if (self->validation_) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(self->instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(self->instance_, &mi, nullptr, &self->messenger_);
  }
  return self;
}

Instance::~Instance() {
  if (messenger_ != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
}

struct Adapter::Private {
  static std::shared_ptr<Adapter> make(std::shared_ptr<Instance> instance, VkPhysicalDevice pd) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(pd, &props);
    if (props.apiVersion < VK_API_VERSION_1_2) return nullptr;
    std::uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, nullptr);
    std::vector<VkQueueFamilyProperties> qf(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, qf.data());
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < nq; ++i) {
      if ((qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (qf[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
        family = i;
        break;
      }
    }
    if (!family) return nullptr;
    std::uint32_t ne = 0;
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &ne, nullptr);
    std::vector<VkExtensionProperties> exts(ne);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &ne, exts.data());
    auto has_ext = [&](const char* name) {
      return std::any_of(exts.begin(), exts.end(),
                         [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
    };
    bool dyn_ext = has_ext(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    if (props.apiVersion < VK_API_VERSION_1_3 && !dyn_ext) return nullptr;

    std::shared_ptr<Adapter> a(new Adapter());
    a->instance_ = std::move(instance);
    a->physical_ = pd;
    a->queue_family_ = *family;
    a->has_dynamic_rendering_ext_ = dyn_ext;
    a->api_version_ = props.apiVersion;
    a->info_.name = props.deviceName;
    a->info_.backend = BackendType::Vulkan;
    a->info_.vendor_id = props.vendorID;
    a->info_.device_id = props.deviceID;
    switch (props.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: a->info_.device_type = DeviceType::IntegratedGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: a->info_.device_type = DeviceType::DiscreteGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: a->info_.device_type = DeviceType::VirtualGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU: a->info_.device_type = DeviceType::Cpu; break;
      default: a->info_.device_type = DeviceType::Other; break;
    }
    VkPhysicalDeviceVulkan12Properties p12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
    VkPhysicalDeviceMaintenance4Properties m4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &p12;
    if (props.apiVersion >= VK_API_VERSION_1_3) p12.pNext = &m4;
    vkGetPhysicalDeviceProperties2(pd, &p2);
    a->info_.driver = p12.driverName;

    const VkPhysicalDeviceLimits& l = props.limits;
    Limits& o = a->limits_;
    o.max_texture_dimension_2d = l.maxImageDimension2D;
    o.max_texture_array_layers = l.maxImageArrayLayers;
    o.max_bind_groups = l.maxBoundDescriptorSets;
    o.max_bindings_per_bind_group = 65535;
    o.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
    o.max_dynamic_storage_buffers_per_pipeline_layout = l.maxDescriptorSetStorageBuffersDynamic;
    o.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
    o.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
    o.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
    o.max_storage_textures_per_shader_stage = l.maxPerStageDescriptorStorageImages;
    o.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
    o.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
    o.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    o.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment);
    o.min_storage_buffer_offset_alignment = static_cast<std::uint32_t>(l.minStorageBufferOffsetAlignment);
    o.max_vertex_buffers = l.maxVertexInputBindings;
    o.max_buffer_size = props.apiVersion >= VK_API_VERSION_1_3 ? m4.maxBufferSize : (std::uint64_t{1} << 31);
    o.max_vertex_attributes = l.maxVertexInputAttributes;
    o.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
    o.max_compute_workgroup_storage_size = l.maxComputeSharedMemorySize;
    o.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
    o.max_compute_workgroup_size_x = l.maxComputeWorkGroupSize[0];
    o.max_compute_workgroup_size_y = l.maxComputeWorkGroupSize[1];
    o.max_compute_workgroup_size_z = l.maxComputeWorkGroupSize[2];
    o.max_compute_workgroups_per_dimension =
        std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
    return a;
  }
};

std::vector<std::shared_ptr<Adapter>> Instance::enumerate_adapters() {
  std::vector<std::shared_ptr<Adapter>> out;
  std::uint32_t n = 0;
  if (vkEnumeratePhysicalDevices(instance_, &n, nullptr) != VK_SUCCESS) return out;
  std::vector<VkPhysicalDevice> pds(n);
  if (vkEnumeratePhysicalDevices(instance_, &n, pds.data()) != VK_SUCCESS) return out;
  for (VkPhysicalDevice pd : pds) {
    if (auto a = Adapter::Private::make(shared_from_this(), pd)) out.push_back(std::move(a));
  }
  return out;
}

Result<std::shared_ptr<Adapter>> Instance::request_adapter(const RequestAdapterOptions& options) {
  auto adapters = enumerate_adapters();
  auto rank = [&](const Adapter& a) {
    bool high = options.power_preference == PowerPreference::HighPerformance;
    switch (a.info().device_type) {
      case DeviceType::DiscreteGpu: return high ? 0 : 1;
      case DeviceType::IntegratedGpu: return high ? 1 : 0;
      case DeviceType::VirtualGpu: return 2;
      case DeviceType::Other: return 3;
      case DeviceType::Cpu: return 4;
    }
    return 5;
  };
  std::shared_ptr<Adapter> best;
  for (auto& a : adapters) {
    if (options.force_fallback_adapter && a->info().device_type != DeviceType::Cpu) continue;
    if (!best || rank(*a) < rank(*best)) best = a;
  }
  if (!best) return std::unexpected(Error{ErrorType::Internal, "no suitable graphics adapter found"});
  return best;
}

}  // namespace orvo::gpu
