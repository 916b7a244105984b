// Device creation, errors, memory, resources, polling.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/log.h"
#include "gpu/detail.h"

namespace orvo::gpu {

namespace {
constexpr std::string_view kLog = "orvo_gpu";

template <class F>
void call_quietly(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ORVO_LOG_ERROR(kLog, "a GPU callback threw: {}", e.what());
  } catch (...) {
    ORVO_LOG_ERROR(kLog, "a GPU callback threw");
  }
}

bool filter_matches(ErrorFilter f, ErrorType t) {
  switch (f) {
    case ErrorFilter::Validation: return t == ErrorType::Validation;
    case ErrorFilter::OutOfMemory: return t == ErrorType::OutOfMemory;
    case ErrorFilter::Internal: return t == ErrorType::Internal;
  }
  return false;
}
}  // namespace

VkFormat vk_format(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
    case TextureFormat::R32Uint: return VK_FORMAT_R32_UINT;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
  }
  return VK_FORMAT_UNDEFINED;
}

std::uint32_t bytes_per_texel(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rgba16Float: return 8;
    case TextureFormat::Rgba32Float: return 16;
    default: return 4;
  }
}

std::string_view format_name(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return "r8unorm";
    case TextureFormat::R32Float: return "r32float";
    case TextureFormat::R32Uint: return "r32uint";
    case TextureFormat::Rgba8Unorm: return "rgba8unorm";
    case TextureFormat::Rgba16Float: return "rgba16float";
    case TextureFormat::Rgba32Float: return "rgba32float";
    case TextureFormat::Bgra8Unorm: return "bgra8unorm";
  }
  return "?";
}

std::optional<TextureFormat> format_from_glsl(std::string_view g) {
  if (g == "r8") return TextureFormat::R8Unorm;
  if (g == "r32f") return TextureFormat::R32Float;
  if (g == "r32ui") return TextureFormat::R32Uint;
  if (g == "rgba8") return TextureFormat::Rgba8Unorm;
  if (g == "rgba16f") return TextureFormat::Rgba16Float;
  if (g == "rgba32f") return TextureFormat::Rgba32Float;
  return std::nullopt;
}

std::string_view map_status_text(MapStatus s) {
  switch (s) {
    case MapStatus::Success: return "mapped";
    case MapStatus::ValidationError: return "buffer map refused by validation";
    case MapStatus::DeviceLost: return "device lost before the buffer was mapped";
    case MapStatus::Aborted: return "buffer map aborted";
  }
  return "?";
}

// ---------------------------------------------------------------- errors

void DeviceShared::report(Error error) {
  if (error.type == ErrorType::DeviceLost) {
    lose(DeviceLostReason::Unknown, error.message);
    return;
  }
  {
    std::lock_guard lock(scope_mutex);
    auto it = scopes.find(std::this_thread::get_id());
    if (it != scopes.end()) {
      for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
        if (filter_matches(s->filter, error.type)) {
          if (!s->error) s->error = std::move(error);
          return;
        }
      }
    }
  }
  std::function<void(const Error&)> handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = uncaptured;
  }
  if (handler) {
    call_quietly([&] { handler(error); });
  } else {
    ORVO_LOG_WARN(kLog, "uncaptured GPU error on {}: {}", label, error.text());
  }
}

void DeviceShared::lose(DeviceLostReason reason, std::string_view message) {
  if (lost.exchange(true)) return;
  ORVO_LOG_ERROR(kLog, "GPU device {} lost: {}", label, message);
  std::function<void(DeviceLostReason, std::string_view)> handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = lost_handler;
  }
  if (handler) call_quietly([&] { handler(reason, message); });
}

std::unexpected<Error> DeviceShared::fail(ErrorType type, std::string message) {
  Error e{type, std::move(message)};
  report(e);
  return std::unexpected(std::move(e));
}

std::unexpected<Error> DeviceShared::lost_error() const {
  return std::unexpected(Error{ErrorType::DeviceLost, "device lost"});
}

Error DeviceShared::vk_error(VkResult r, std::string_view what) {
  if (r == VK_ERROR_DEVICE_LOST) {
    real_loss = true;
    return Error{ErrorType::DeviceLost, fmt::format("{}: device lost", what)};
  }
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) {
    return Error{ErrorType::OutOfMemory, fmt::format("{}: {}", what, vk_result_text(r))};
  }
  return Error{ErrorType::Internal, fmt::format("{}: {}", what, vk_result_text(r))};
}

std::unexpected<Error> DeviceShared::vk_fail(VkResult r, std::string_view what) {
  Error e = vk_error(r, what);
  report(e);
  if (e.type == ErrorType::DeviceLost) return lost_error();
  return std::unexpected(std::move(e));
}

// ---------------------------------------------------------------- device creation

struct Device::Private {
  static Device* make() { return new Device(); }
};

Device::Device() : shared_(std::make_shared<DeviceShared>()) {
  queue_.shared_ = shared_.get();
  queue_.device_ = this;
}

Result<std::shared_ptr<Device>> Adapter::request_device(const DeviceDescriptor& desc) {
  Limits limits = clamp_limits(default_limits(), limits_);
  if (desc.required_limits) {
    if (auto name = exceeded_limit(*desc.required_limits, limits_)) {
      return std::unexpected(Error{ErrorType::Validation,
                                   fmt::format("requested limit {} is beyond what the adapter supports", *name)});
    }
    limits = *desc.required_limits;
  }

  std::uint32_t ne = 0;
  vkEnumerateDeviceExtensionProperties(physical_, nullptr, &ne, nullptr);
  std::vector<VkExtensionProperties> exts(ne);
  vkEnumerateDeviceExtensionProperties(physical_, nullptr, &ne, exts.data());
  auto has_ext = [&](const char* name) {
    return std::any_of(exts.begin(), exts.end(),
                       [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
  };
  std::vector<const char*> enabled;
  bool core13 = api_version_ >= VK_API_VERSION_1_3;
  if (!core13) enabled.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
  bool swapchain = desc.want_swapchain && has_ext(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (swapchain) enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 have{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  have.pNext = &f12;
  vkGetPhysicalDeviceFeatures2(physical_, &have);
  if (!f12.timelineSemaphore) {
    return std::unexpected(Error{ErrorType::Internal, "the adapter has no timeline semaphores"});
  }
  VkPhysicalDeviceDynamicRenderingFeatures dyn{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  dyn.dynamicRendering = VK_TRUE;
  VkPhysicalDeviceVulkan12Features want12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  want12.timelineSemaphore = VK_TRUE;
  want12.pNext = &dyn;
  VkPhysicalDeviceFeatures2 want{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  want.pNext = &want12;
  // Shader accesses outside a binding never reach other memory, as in WebGPU.
  want.features.robustBufferAccess = have.features.robustBufferAccess;
  want.features.shaderStorageImageWriteWithoutFormat = have.features.shaderStorageImageWriteWithoutFormat;
  want.features.shaderStorageImageReadWithoutFormat = have.features.shaderStorageImageReadWithoutFormat;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = queue_family_;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  ci.pNext = &want;
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  ci.ppEnabledExtensionNames = enabled.data();

  std::shared_ptr<Device> dev(Device::Private::make());
  DeviceShared& s = *dev->shared_;
  s.adapter = shared_from_this();
  s.label = desc.label;
  s.limits = limits;
  s.clock = desc.clock ? desc.clock : steady_clock();
  s.swapchain = swapchain;
  VkResult r = vkCreateDevice(physical_, &ci, nullptr, &s.device);
  if (r != VK_SUCCESS) {
    s.device = VK_NULL_HANDLE;
    return std::unexpected(Error{ErrorType::Internal, "Vulkan device creation failed: " + vk_result_text(r)});
  }
  vkGetDeviceQueue(s.device, queue_family_, 0, &s.queue);
  vkGetPhysicalDeviceMemoryProperties(physical_, &s.memory);
  if (core13) {
    s.begin_rendering = reinterpret_cast<PFN_vkCmdBeginRendering>(vkGetDeviceProcAddr(s.device, "vkCmdBeginRendering"));
    s.end_rendering = reinterpret_cast<PFN_vkCmdEndRendering>(vkGetDeviceProcAddr(s.device, "vkCmdEndRendering"));
  } else {
    s.begin_rendering =
        reinterpret_cast<PFN_vkCmdBeginRendering>(vkGetDeviceProcAddr(s.device, "vkCmdBeginRenderingKHR"));
    s.end_rendering = reinterpret_cast<PFN_vkCmdEndRendering>(vkGetDeviceProcAddr(s.device, "vkCmdEndRenderingKHR"));
  }

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = queue_family_;
  r = vkCreateCommandPool(s.device, &pi, nullptr, &s.pool);
  if (r != VK_SUCCESS) return std::unexpected(Error{ErrorType::Internal, "command pool: " + vk_result_text(r)});
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  ti.initialValue = 0;
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  si.pNext = &ti;
  r = vkCreateSemaphore(s.device, &si, nullptr, &s.timeline);
  if (r != VK_SUCCESS) return std::unexpected(Error{ErrorType::Internal, "timeline semaphore: " + vk_result_text(r)});
  return dev;
}

DeviceShared::~DeviceShared() {
  if (device == VK_NULL_HANDLE) return;
  vkDeviceWaitIdle(device);
  if (timeline != VK_NULL_HANDLE) vkDestroySemaphore(device, timeline, nullptr);
  if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
  vkDestroyDevice(device, nullptr);
}

Device::~Device() {
  // Let the GPU finish, then drop what submissions kept alive and tell every
  // waiting callback; objects the caller still holds keep the VkDevice.
  std::vector<Submission> retired;
  std::deque<PendingCallback> callbacks;
  std::vector<PendingOp> pending;
  {
    std::lock_guard lock(shared_->queue_mutex);
    if (shared_->device != VK_NULL_HANDLE) vkDeviceWaitIdle(shared_->device);
    while (!shared_->in_flight.empty()) {
      retired.push_back(std::move(shared_->in_flight.front()));
      shared_->in_flight.pop_front();
    }
    shared_->recycle_locked(retired);
    callbacks.swap(shared_->callbacks);
    pending.swap(shared_->pending);
  }
  for (auto& c : callbacks) call_quietly([&] { c.fire(true); });
  retired.clear();
  pending.clear();
}

const std::string& Device::label() const { return shared_->label; }
const Limits& Device::limits() const { return shared_->limits; }
const std::shared_ptr<Adapter>& Device::adapter() const { return shared_->adapter; }
Clock& Device::clock() const { return *shared_->clock; }
VkDevice Device::handle() const { return shared_->device; }
VkQueue Device::vk_queue() const { return shared_->queue; }
bool Device::is_lost() const { return shared_->lost.load(); }
std::unique_lock<std::mutex> Device::lock_queue() { return std::unique_lock(shared_->queue_mutex); }

void Device::push_error_scope(ErrorFilter filter) {
  std::lock_guard lock(shared_->scope_mutex);
  shared_->scopes[std::this_thread::get_id()].push_back(ErrorScope{filter, std::nullopt});
}

Result<std::optional<Error>> Device::pop_error_scope() {
  std::lock_guard lock(shared_->scope_mutex);
  auto it = shared_->scopes.find(std::this_thread::get_id());
  if (it == shared_->scopes.end() || it->second.empty()) {
    return std::unexpected(Error{ErrorType::Validation, "no error scope to pop"});
  }
  std::optional<Error> e = std::move(it->second.back().error);
  it->second.pop_back();
  if (it->second.empty()) shared_->scopes.erase(it);
  return e;
}

void Device::set_uncaptured_error_handler(std::function<void(const Error&)> handler) {
  std::lock_guard lock(shared_->handler_mutex);
  shared_->uncaptured = std::move(handler);
}

void Device::set_device_lost_handler(std::function<void(DeviceLostReason, std::string_view)> handler) {
  std::lock_guard lock(shared_->handler_mutex);
  shared_->lost_handler = std::move(handler);
}

void Device::report_error(Error error) { shared_->report(std::move(error)); }

void Device::inject_fault(Fault fault) {
  switch (fault) {
    case Fault::DeviceLost: shared_->lose(DeviceLostReason::Unknown, "device lost (injected fault)"); break;
    case Fault::OutOfMemory: shared_->oom_faults.fetch_add(1); break;
    case Fault::StallSubmission: {
      std::lock_guard lock(shared_->queue_mutex);
      shared_->stall_next = true;
      break;
    }
  }
}

void Device::release_stalled() {
  std::lock_guard lock(shared_->queue_mutex);
  shared_->stalled_from = 0;
  shared_->stall_next = false;
}

// ---------------------------------------------------------------- memory

Result<VkDeviceMemory> DeviceShared::allocate(const VkMemoryRequirements& req, bool host_visible, bool* coherent) {
  if (oom_faults.load() > 0 && oom_faults.fetch_sub(1) > 0) {
    return fail(ErrorType::OutOfMemory, "out of device memory (injected fault)");
  }
  auto pick = [&](VkMemoryPropertyFlags want) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((req.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
    }
    return std::nullopt;
  };
  std::optional<std::uint32_t> type;
  if (host_visible) {
    type = pick(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (!type) type = pick(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) type = pick(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  } else {
    type = pick(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = pick(0);
  }
  if (!type) return fail(ErrorType::Internal, "no suitable memory type");
  if (coherent) {
    *coherent = (memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  }
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkResult r = vkAllocateMemory(device, &ai, nullptr, &mem);
  if (r != VK_SUCCESS) return vk_fail(r, "memory allocation");
  return mem;
}

// ---------------------------------------------------------------- buffers


Buffer::~Buffer() {
  if (!shared_) return;
  if (mapped_) vkUnmapMemory(shared_->device, memory_);
  if (buffer_ != VK_NULL_HANDLE) vkDestroyBuffer(shared_->device, buffer_, nullptr);
  if (memory_ != VK_NULL_HANDLE) vkFreeMemory(shared_->device, memory_, nullptr);
}

Result<std::shared_ptr<Buffer>> DeviceShared::make_buffer(std::string name, std::uint64_t size, std::uint32_t usage,
                                                          bool host_visible) {
  std::shared_ptr<Buffer> b(Buffer::Private::make());
  b->shared_ = shared_from_this();
  b->label_ = std::move(name);
  b->size_ = size;
  b->usage_ = usage;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = std::max<std::uint64_t>(size, 4);
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (usage & BufferUsage::Uniform) bi.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (usage & BufferUsage::Storage) bi.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (usage & BufferUsage::Vertex) bi.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage & BufferUsage::Index) bi.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage & BufferUsage::Indirect) bi.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer vb = VK_NULL_HANDLE;
  VkResult r = vkCreateBuffer(device, &bi, nullptr, &vb);
  if (r != VK_SUCCESS) return vk_fail(r, "buffer creation");
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(device, vb, &req);
  auto mem = allocate(req, host_visible, &b->host_coherent_);
  if (!mem) {
    vkDestroyBuffer(device, vb, nullptr);
    return std::unexpected(mem.error());
  }
  r = vkBindBufferMemory(device, vb, *mem, 0);
  b->buffer_ = vb;
  b->memory_ = *mem;
  if (r != VK_SUCCESS) return vk_fail(r, "buffer memory binding");
  return b;
}

Result<std::shared_ptr<Buffer>> Device::create_buffer(const BufferDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (desc.usage == 0) return s.fail(ErrorType::Validation, fmt::format("buffer \"{}\" has no usage", desc.label));
  if ((desc.usage & BufferUsage::MapRead) && (desc.usage & ~(BufferUsage::MapRead | BufferUsage::CopyDst))) {
    return s.fail(ErrorType::Validation,
                  fmt::format("buffer \"{}\": map-read can only be combined with copy-destination", desc.label));
  }
  if (desc.usage & BufferUsage::MapWrite) {
    return s.fail(ErrorType::Validation, fmt::format("buffer \"{}\": map-write is not supported", desc.label));
  }
  if (desc.size > s.limits.max_buffer_size) {
    return s.fail(ErrorType::Validation, fmt::format("buffer \"{}\" of {} bytes exceeds the limit of {} bytes",
                                                     desc.label, desc.size, s.limits.max_buffer_size));
  }
  bool host = (desc.usage & BufferUsage::MapRead) != 0;
  std::shared_ptr<Buffer> b;
  {
    auto made = s.make_buffer(desc.label, desc.size, desc.usage, host);
    if (!made) return std::unexpected(made.error());
    b = std::move(*made);
  }
  b->shared_ = shared_;
  // Zeroed by the next submission, before anything can read it.
  std::lock_guard lock(s.queue_mutex);
  PendingOp op{PendingOp::Kind::FillBuffer};
  op.buffer = b;
  op.size = VK_WHOLE_SIZE;
  s.pending.push_back(std::move(op));
  return b;
}

void Buffer::map_async(MapMode, std::uint64_t offset, std::uint64_t size, std::function<void(MapStatus)> callback) {
  DeviceShared& s = *shared_;
  auto refuse = [&](MapStatus status, std::string msg) {
    if (status == MapStatus::ValidationError) s.report(Error{ErrorType::Validation, std::move(msg)});
    // Refusals are delivered from the next poll like every other callback.
    std::lock_guard lock(s.queue_mutex);
    s.callbacks.push_back(PendingCallback{0, [callback, status](bool) {
                                            if (callback) callback(status);
                                          }});
  };
  if (s.lost) return refuse(MapStatus::DeviceLost, {});
  if (size == 0) size = offset <= size_ ? size_ - offset : 0;
  if (!(usage_ & BufferUsage::MapRead)) {
    return refuse(MapStatus::ValidationError, fmt::format("buffer \"{}\" is mapped without map-read usage", label_));
  }
  if (offset % 8 != 0 || size % 4 != 0) {
    return refuse(MapStatus::ValidationError,
                  fmt::format("buffer \"{}\": map offset {} must be a multiple of 8 and size {} of 4", label_, offset, size));
  }
  if (offset > size_ || size > size_ - offset) {
    return refuse(MapStatus::ValidationError,
                  fmt::format("buffer \"{}\": map range {}+{} is outside its {} bytes", label_, offset, size, size_));
  }
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(map_mutex_);
    if (map_state_ != MapState::Unmapped) {
      return refuse(MapStatus::ValidationError, fmt::format("buffer \"{}\" is already mapped or being mapped", label_));
    }
    map_state_ = MapState::Pending;
    map_offset_ = offset;
    map_size_ = size;
    ticket = ++map_ticket_;
  }
  // The map waits for every submission that used the buffer, including the
  // pending writes (zero fill) that only a submission performs.
  std::unique_lock lock(s.queue_mutex);
  if (!s.pending.empty()) {
    auto r = s.submit_locked({}, VK_NULL_HANDLE, VK_NULL_HANDLE);
    if (!r) {
      lock.unlock();
      s.report(r.error());
      lock.lock();
    }
  }
  std::uint64_t target = last_use_.load();
  std::weak_ptr<Buffer> weak = weak_from_this();
  s.callbacks.push_back(PendingCallback{target, [weak, ticket, callback](bool lost) {
                                          MapStatus status = MapStatus::Success;
                                          auto self = weak.lock();
                                          if (!self) {
                                            status = MapStatus::Aborted;
                                          } else {
                                            std::lock_guard l(self->map_mutex_);
                                            if (self->map_ticket_ != ticket || self->map_state_ != MapState::Pending) {
                                              status = MapStatus::Aborted;
                                            } else if (lost) {
                                              self->map_state_ = MapState::Unmapped;
                                              status = MapStatus::DeviceLost;
                                            } else {
                                              void* p = nullptr;
                                              VkResult r = self->mapped_
                                                               ? VK_SUCCESS
                                                               : vkMapMemory(self->shared_->device, self->memory_, 0,
                                                                             VK_WHOLE_SIZE, 0, &p);
                                              if (r != VK_SUCCESS) {
                                                self->map_state_ = MapState::Unmapped;
                                                status = MapStatus::Aborted;
                                              } else {
                                                if (p) self->mapped_ = static_cast<const std::byte*>(p);
                                                if (!self->host_coherent_) {
                                                  VkMappedMemoryRange mr{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
                                                  mr.memory = self->memory_;
                                                  mr.size = VK_WHOLE_SIZE;
                                                  vkInvalidateMappedMemoryRanges(self->shared_->device, 1, &mr);
                                                }
                                                self->map_state_ = MapState::Mapped;
                                              }
                                            }
                                          }
                                          if (callback) callback(status);
                                        }});
}

std::span<const std::byte> Buffer::get_mapped_range(std::uint64_t offset, std::uint64_t size) const {
  std::lock_guard lock(map_mutex_);
  if (map_state_ != MapState::Mapped || mapped_ == nullptr) return {};
  if (size == 0) size = offset <= map_offset_ + map_size_ ? map_offset_ + map_size_ - offset : 0;
  if (offset < map_offset_ || offset > map_offset_ + map_size_ || size > map_offset_ + map_size_ - offset) return {};
  return {mapped_ + offset, static_cast<std::size_t>(size)};
}

void Buffer::unmap() {
  std::lock_guard lock(map_mutex_);
  if (map_state_ == MapState::Pending) ++map_ticket_;
  map_state_ = MapState::Unmapped;
}

bool Buffer::is_mapped() const {
  std::lock_guard lock(map_mutex_);
  return map_state_ != MapState::Unmapped;
}

// ---------------------------------------------------------------- textures, views, samplers


Texture::~Texture() {
  if (!shared_) return;
  if (owns_image_ && image_ != VK_NULL_HANDLE) vkDestroyImage(shared_->device, image_, nullptr);
  if (memory_ != VK_NULL_HANDLE) vkFreeMemory(shared_->device, memory_, nullptr);
}

Result<std::shared_ptr<Texture>> Device::create_texture(const TextureDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  const Extent3d& e = desc.size;
  if (desc.usage == 0) return s.fail(ErrorType::Validation, fmt::format("texture \"{}\" has no usage", desc.label));
  if (e.width == 0 || e.height == 0 || e.depth_or_array_layers == 0 || e.width > s.limits.max_texture_dimension_2d ||
      e.height > s.limits.max_texture_dimension_2d || e.depth_or_array_layers > s.limits.max_texture_array_layers) {
    return s.fail(ErrorType::Validation, fmt::format("texture \"{}\" size {}x{}x{} is outside the limits", desc.label,
                                                     e.width, e.height, e.depth_or_array_layers));
  }
  if ((desc.usage & TextureUsage::StorageBinding) &&
      (desc.format == TextureFormat::R8Unorm || desc.format == TextureFormat::Bgra8Unorm)) {
    return s.fail(ErrorType::Validation, fmt::format("texture \"{}\": format {} cannot be a storage texture",
                                                     desc.label, format_name(desc.format)));
  }
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(s.adapter->handle(), vk_format(desc.format), &fp);
  VkFormatFeatureFlags need = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  if (desc.usage & TextureUsage::TextureBinding) need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  if (desc.usage & TextureUsage::StorageBinding) need |= VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  if (desc.usage & TextureUsage::RenderAttachment) need |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  if ((fp.optimalTilingFeatures & need) != need) {
    return s.fail(ErrorType::Validation, fmt::format("texture \"{}\": the adapter does not support format {} for "
                                                     "this usage", desc.label, format_name(desc.format)));
  }

  std::shared_ptr<Texture> t(Texture::Private::make());
  t->label_ = desc.label;
  t->size_ = e;
  t->format_ = desc.format;
  t->usage_ = desc.usage;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = vk_format(desc.format);
  ii.extent = {e.width, e.height, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = e.depth_or_array_layers;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (desc.usage & TextureUsage::TextureBinding) ii.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.usage & TextureUsage::StorageBinding) ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (desc.usage & TextureUsage::RenderAttachment) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage img = VK_NULL_HANDLE;
  VkResult r = vkCreateImage(s.device, &ii, nullptr, &img);
  if (r != VK_SUCCESS) return s.vk_fail(r, "texture creation");
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(s.device, img, &req);
  auto mem = s.allocate(req, false, nullptr);
  if (!mem) {
    vkDestroyImage(s.device, img, nullptr);
    return std::unexpected(mem.error());
  }
  t->image_ = img;
  t->memory_ = *mem;
  t->shared_ = shared_;
  r = vkBindImageMemory(s.device, img, *mem, 0);
  if (r != VK_SUCCESS) return s.vk_fail(r, "texture memory binding");
  std::lock_guard lock(s.queue_mutex);
  PendingOp op{PendingOp::Kind::InitImage};
  op.texture = t;
  s.pending.push_back(std::move(op));
  return t;
}

std::shared_ptr<Texture> Device::wrap_swapchain_image(VkImage image, TextureFormat format, Extent3d size,
                                                      std::uint32_t usage) {
  std::shared_ptr<Texture> t(Texture::Private::make());
  t->shared_ = shared_;
  t->image_ = image;
  t->owns_image_ = false;
  t->presentable_ = true;
  t->format_ = format;
  t->size_ = size;
  t->usage_ = usage;
  t->label_ = "swapchain image";
  return t;
}

TextureView::~TextureView() {
  if (shared_ && view_ != VK_NULL_HANDLE) vkDestroyImageView(shared_->device, view_, nullptr);
}

Result<std::shared_ptr<TextureView>> Device::create_view(const std::shared_ptr<Texture>& texture,
                                                         const TextureViewDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (!texture) return s.fail(ErrorType::Validation, "texture view of no texture");
  std::uint32_t layers = texture->size().depth_or_array_layers;
  std::uint32_t count = desc.array_layer_count ? desc.array_layer_count
                                               : (desc.base_array_layer < layers ? layers - desc.base_array_layer : 0);
  if (count == 0 || desc.base_array_layer >= layers || count > layers - desc.base_array_layer) {
    return s.fail(ErrorType::Validation, fmt::format("view of texture \"{}\": layers {}+{} outside its {} layers",
                                                     texture->label(), desc.base_array_layer, count, layers));
  }
  ViewDimension dim = desc.dimension.value_or(layers == 1 ? ViewDimension::D2 : ViewDimension::D2Array);
  if (dim == ViewDimension::D2 && count != 1) {
    return s.fail(ErrorType::Validation, fmt::format("2D view of texture \"{}\" must cover one layer", texture->label()));
  }
  std::shared_ptr<TextureView> v(TextureView::Private::make());
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = texture->handle();
  vi.viewType = dim == ViewDimension::D2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  vi.format = vk_format(texture->format());
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, desc.base_array_layer, count};
  VkResult r = vkCreateImageView(s.device, &vi, nullptr, &v->view_);
  if (r != VK_SUCCESS) {
    v->view_ = VK_NULL_HANDLE;
    return s.vk_fail(r, "texture view creation");
  }
  v->shared_ = shared_;
  v->texture_ = texture;
  v->dimension_ = dim;
  v->base_layer_ = desc.base_array_layer;
  v->layer_count_ = count;
  return v;
}

Sampler::~Sampler() {
  if (shared_ && sampler_ != VK_NULL_HANDLE) vkDestroySampler(shared_->device, sampler_, nullptr);
}

Result<std::shared_ptr<Sampler>> Device::create_sampler(const SamplerDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  auto addr = [](AddressMode m) {
    switch (m) {
      case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
      case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
      case AddressMode::ClampToEdge: break;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  };
  auto filt = [](FilterMode f) { return f == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = filt(desc.mag_filter);
  si.minFilter = filt(desc.min_filter);
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = addr(desc.address_mode_u);
  si.addressModeV = addr(desc.address_mode_v);
  si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxLod = 0.0f;
  std::shared_ptr<Sampler> out(new Sampler());
  VkResult r = vkCreateSampler(s.device, &si, nullptr, &out->sampler_);
  if (r != VK_SUCCESS) {
    out->sampler_ = VK_NULL_HANDLE;
    return s.vk_fail(r, "sampler creation");
  }
  out->shared_ = shared_;
  out->filtering_ = desc.mag_filter == FilterMode::Linear || desc.min_filter == FilterMode::Linear;
  return out;
}

// ---------------------------------------------------------------- polling

SubmissionIndex DeviceShared::completed_locked() {
  std::uint64_t value = 0;
  VkResult r = vkGetSemaphoreCounterValue(device, timeline, &value);
  if (r == VK_ERROR_DEVICE_LOST) {
    real_loss = true;
    return last_submitted;
  }
  if (stalled_from != 0 && value >= stalled_from) value = stalled_from - 1;
  return value;
}

void DeviceShared::collect_locked(std::vector<Submission>& retired, std::vector<PendingCallback>& due, bool all_due) {
  SubmissionIndex done = completed_locked();
  while (!in_flight.empty() && (in_flight.front().index <= done || real_loss)) {
    retired.push_back(std::move(in_flight.front()));
    in_flight.pop_front();
  }
  std::deque<PendingCallback> keep;
  for (auto& c : callbacks) {
    if (all_due || c.target <= done) {
      due.push_back(std::move(c));
    } else {
      keep.push_back(std::move(c));
    }
  }
  callbacks.swap(keep);
  recycle_locked(retired);
}

void DeviceShared::recycle_locked(std::vector<Submission>& retired) {
  for (auto& r : retired) {
    if (r.cmd != VK_NULL_HANDLE) {
      free_cmds.push_back(r.cmd);
      r.cmd = VK_NULL_HANDLE;
    }
  }
}

void DeviceShared::run_poll(bool* queue_empty) {
  std::vector<Submission> retired;
  std::vector<PendingCallback> due;
  {
    std::lock_guard lock(queue_mutex);
    (void)completed_locked();
  }
  // A loss seen by the timeline query is reported with no lock held.
  if (real_loss && !lost) lose(DeviceLostReason::Unknown, "the timeline semaphore reports a lost device");
  bool is_lost = lost.load();
  {
    std::lock_guard lock(queue_mutex);
    collect_locked(retired, due, is_lost);
    if (queue_empty) *queue_empty = in_flight.empty();
  }
  for (auto& c : due) call_quietly([&] { c.fire(is_lost); });
  // Resources used by finished work are released here, outside every lock.
  due.clear();
  retired.clear();
}

Result<PollResult> Device::poll() {
  PollResult out;
  shared_->run_poll(&out.queue_empty);
  if (shared_->lost) return shared_->lost_error();
  return out;
}

SubmissionIndex Device::completed_submission() const {
  std::lock_guard lock(shared_->queue_mutex);
  return shared_->completed_locked();
}

Result<WaitStatus> Device::wait(SubmissionIndex index, std::chrono::nanoseconds timeout) {
  DeviceShared& s = *shared_;
  if (s.lost) {
    s.run_poll(nullptr);
    return s.lost_error();
  }
  {
    std::lock_guard lock(s.queue_mutex);
    if (index > s.last_submitted) {
      return std::unexpected(Error{ErrorType::Validation,
                                   fmt::format("submission index {} was never returned by this queue", index)});
    }
  }
  Clock& clock = *s.clock;
  const auto start = clock.now();
  WaitStatus status = WaitStatus::TimedOut;
  for (;;) {
    bool stalled = false;
    {
      std::lock_guard lock(s.queue_mutex);
      if (s.completed_locked() >= index) {
        status = WaitStatus::Complete;
        break;
      }
      stalled = s.stalled_from != 0 && index >= s.stalled_from;
    }
    if (s.lost) break;
    auto elapsed = clock.now() - start;
    if (elapsed >= timeout) break;
    auto left = timeout - elapsed;
    auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(2));
    if (stalled) {
      clock.sleep_for(std::chrono::duration_cast<Clock::duration>(slice));
    } else {
      VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      wi.semaphoreCount = 1;
      wi.pSemaphores = &s.timeline;
      wi.pValues = &index;
      VkResult r = vkWaitSemaphores(s.device, &wi, static_cast<std::uint64_t>(slice.count()));
      if (r == VK_ERROR_DEVICE_LOST) {
        s.vk_fail(r, "waiting for a submission");
        break;
      }
    }
  }
  s.run_poll(nullptr);
  if (s.lost) return s.lost_error();
  return status;
}

}  // namespace orvo::gpu
