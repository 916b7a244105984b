#pragma once
// orvo::gpu: the WebGPU-shaped GPU layer on Vulkan.
//
// What this layer guarantees on top of Vulkan:
// - buffers and textures start zeroed; write_buffer/write_texture land before
//   the next submit;
// - a full memory barrier separates passes, copies and the dispatches of a
//   compute pass, and every submission sees the writes of the ones before it;
// - every object used by a submission stays alive until that submission has
//   completed, however early the caller drops it;
// - submit returns an index on the queue's timeline; poll never blocks and
//   fires work-done and map callbacks in registration order with no lock of
//   this layer held, so a callback may call back into the device;
// - errors (validation, out of memory, internal) go to the innermost matching
//   error scope of the calling thread, else to the uncaptured-error handler;
//   calls also return them as values. A lost device is reported, never fatal;
// - the device's limits are the WebGPU defaults clamped by the hardware.
// Fault injection (device loss, out of memory, stalled submissions) and an
// injectable clock let tests reach the failure paths and the time limits.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu/shader_source.h"

namespace orvo::gpu {

// ---------------------------------------------------------------- errors

enum class ErrorType : std::uint8_t { Validation, OutOfMemory, Internal, DeviceLost };

struct Error {
  ErrorType type = ErrorType::Internal;
  std::string message;
  // The text a user sees: the message, or "Out of Memory" for memory errors.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };

enum class DeviceLostReason : std::uint8_t { Unknown, Destroyed };

// ---------------------------------------------------------------- clock

// Time source for waits and time limits; tests install a ManualClock.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Lets time pass while a waiter has nothing to wait on.
  virtual void sleep_for(duration d) = 0;
};

std::shared_ptr<Clock> steady_clock();

class ManualClock final : public Clock {
 public:
  time_point now() const override;
  void sleep_for(duration d) override { advance(d); }
  void advance(duration d);

 private:
  mutable std::mutex mutex_;
  time_point now_{};
};

// ---------------------------------------------------------------- adapters

enum class BackendType : std::uint8_t { Vulkan, Dx12 };
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

std::string_view backend_name(BackendType b);     // "Vulkan", "Dx12"
std::string_view device_type_name(DeviceType t);  // "Other", "IntegratedGpu", ...

struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_array_layers = 256;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_storage_textures_per_shader_stage = 4;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint64_t max_uniform_buffer_binding_size = 65536;
  std::uint64_t max_storage_buffer_binding_size = 134217728;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint32_t max_vertex_buffers = 8;
  std::uint64_t max_buffer_size = 268435456;
  std::uint32_t max_vertex_attributes = 16;
  std::uint32_t max_vertex_buffer_array_stride = 2048;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
  bool operator==(const Limits&) const = default;
};

// The WebGPU default limits.
Limits default_limits();
// `wanted` limited by what `hardware` supports: maxima are lowered to the
// hardware's, alignments raised to the hardware's.
Limits clamp_limits(const Limits& wanted, const Limits& hardware);
// The first limit of `wanted` that `supported` does not reach, by name.
std::optional<std::string> exceeded_limit(const Limits& wanted, const Limits& supported);

struct AdapterInfo {
  std::string name;
  BackendType backend = BackendType::Vulkan;
  DeviceType device_type = DeviceType::Other;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::string driver;
};

class Instance;
class Adapter;
class Device;
class Queue;
class Buffer;
class Texture;
class TextureView;
class Sampler;
class ShaderModule;
class BindGroupLayout;
class PipelineLayout;
class BindGroup;
class ComputePipeline;
class RenderPipeline;
class CommandEncoder;
class CommandBuffer;
struct DeviceShared;

struct InstanceDescriptor {
  // Enables the Khronos validation layer; defaults to ORVO_GPU_VALIDATION=1.
  std::optional<bool> validation;
  // Extra instance extensions, such as those a window surface needs.
  std::vector<std::string> extensions;
  // Receives every warning or error of the validation layer (any thread).
  std::function<void(std::string_view)> on_validation_message;
};

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  bool force_fallback_adapter = false;
};

class Instance : public std::enable_shared_from_this<Instance> {
 public:
  static Result<std::shared_ptr<Instance>> create(const InstanceDescriptor& desc = {});
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  std::vector<std::shared_ptr<Adapter>> enumerate_adapters();
  // Picks the adapter the preference asks for (discrete first for high
  // performance); fails when there is none.
  Result<std::shared_ptr<Adapter>> request_adapter(const RequestAdapterOptions& options = {});

  VkInstance handle() const { return instance_; }
  bool validation_enabled() const { return validation_; }
  std::uint64_t validation_message_count() const { return validation_messages_.load(); }

  struct Private;

 private:
  Instance() = default;
  friend struct Private;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  bool validation_ = false;
  std::atomic<std::uint64_t> validation_messages_{0};
  std::function<void(std::string_view)> on_validation_message_;
};

struct DeviceDescriptor {
  std::string label;
  // Limits the device must offer; none means the WebGPU defaults clamped by
  // the hardware. Requesting more than the adapter supports fails.
  std::optional<Limits> required_limits;
  // Enables presentation (VK_KHR_swapchain) when the adapter has it.
  bool want_swapchain = false;
  std::shared_ptr<Clock> clock;  // defaults to steady_clock()
};

class Adapter : public std::enable_shared_from_this<Adapter> {
 public:
  const AdapterInfo& info() const { return info_; }
  // The hardware's own limits.
  const Limits& limits() const { return limits_; }
  Result<std::shared_ptr<Device>> request_device(const DeviceDescriptor& desc = {});

  VkPhysicalDevice handle() const { return physical_; }
  const std::shared_ptr<Instance>& instance() const { return instance_; }
  std::uint32_t queue_family() const { return queue_family_; }

  struct Private;

 private:
  friend struct Private;
  friend class Instance;
  Adapter() = default;
  std::shared_ptr<Instance> instance_;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  AdapterInfo info_;
  Limits limits_;
  std::uint32_t queue_family_ = 0;
  bool has_dynamic_rendering_ext_ = false;
  std::uint32_t api_version_ = 0;
};

// ---------------------------------------------------------------- resources

namespace BufferUsage {
enum : std::uint32_t {
  MapRead = 0x0001,
  MapWrite = 0x0002,
  CopySrc = 0x0004,
  CopyDst = 0x0008,
  Index = 0x0010,
  Vertex = 0x0020,
  Uniform = 0x0040,
  Storage = 0x0080,
  Indirect = 0x0100,
};
}

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
};

enum class MapMode : std::uint8_t { Read };
enum class MapStatus : std::uint8_t { Success, ValidationError, DeviceLost, Aborted };
std::string_view map_status_text(MapStatus s);

class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint32_t usage() const { return usage_; }
  const std::string& label() const { return label_; }

  // Maps [offset, offset + size) for reading once every submission that uses
  // the buffer so far has completed; `callback` runs from a later poll or
  // wait. size 0 means to the end of the buffer.
  void map_async(MapMode mode, std::uint64_t offset, std::uint64_t size,
                 std::function<void(MapStatus)> callback);
  // The mapped bytes, inside the mapped range; empty when not mapped.
  std::span<const std::byte> get_mapped_range(std::uint64_t offset = 0, std::uint64_t size = 0) const;
  void unmap();
  bool is_mapped() const;

  VkBuffer handle() const { return buffer_; }

  struct Private;

 private:
  friend struct Private;
  friend class Device;
  friend struct DeviceShared;
  Buffer() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::uint64_t size_ = 0;
  std::uint32_t usage_ = 0;
  std::string label_;
  // Map state, guarded by map_mutex_.
  mutable std::mutex map_mutex_;
  enum class MapState : std::uint8_t { Unmapped, Pending, Mapped } map_state_ = MapState::Unmapped;
  std::uint64_t map_offset_ = 0;
  std::uint64_t map_size_ = 0;
  std::uint64_t map_ticket_ = 0;
  const std::byte* mapped_ = nullptr;
  std::atomic<std::uint64_t> last_use_{0};
  bool host_coherent_ = true;
};

enum class TextureFormat : std::uint8_t {
  R8Unorm,
  R32Float,
  R32Uint,
  Rgba8Unorm,
  Rgba16Float,
  Rgba32Float,
  Bgra8Unorm,
};
std::uint32_t bytes_per_texel(TextureFormat f);
std::string_view format_name(TextureFormat f);

namespace TextureUsage {
enum : std::uint32_t {
  CopySrc = 0x01,
  CopyDst = 0x02,
  TextureBinding = 0x04,
  StorageBinding = 0x08,
  RenderAttachment = 0x10,
};
}

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
};

class Texture : public std::enable_shared_from_this<Texture> {
 public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  const Extent3d& size() const { return size_; }
  TextureFormat format() const { return format_; }
  std::uint32_t usage() const { return usage_; }
  const std::string& label() const { return label_; }
  VkImage handle() const { return image_; }

  struct Private;

 private:
  friend struct Private;
  friend class Device;
  Texture() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  bool owns_image_ = true;
  bool presentable_ = false;  // a swapchain image: GENERAL while drawn, PRESENT_SRC after
  Extent3d size_;
  TextureFormat format_ = TextureFormat::Rgba8Unorm;
  std::uint32_t usage_ = 0;
  std::string label_;
};

enum class ViewDimension : std::uint8_t { D2, D2Array };

struct TextureViewDescriptor {
  std::string label;
  std::optional<ViewDimension> dimension;  // default: D2 for one layer, else D2Array
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = 0;     // 0: all from the base
};

class TextureView {
 public:
  ~TextureView();
  TextureView(const TextureView&) = delete;
  TextureView& operator=(const TextureView&) = delete;
  const std::shared_ptr<Texture>& texture() const { return texture_; }
  ViewDimension dimension() const { return dimension_; }
  std::uint32_t base_array_layer() const { return base_layer_; }
  std::uint32_t array_layer_count() const { return layer_count_; }
  VkImageView handle() const { return view_; }

  struct Private;

 private:
  friend struct Private;
  friend class Device;
  TextureView() = default;
  std::shared_ptr<DeviceShared> shared_;
  std::shared_ptr<Texture> texture_;
  VkImageView view_ = VK_NULL_HANDLE;
  ViewDimension dimension_ = ViewDimension::D2;
  std::uint32_t base_layer_ = 0;
  std::uint32_t layer_count_ = 1;
};

enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
};

class Sampler {
 public:
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  VkSampler handle() const { return sampler_; }
  bool filtering() const { return filtering_; }

 private:
  friend class Device;
  Sampler() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkSampler sampler_ = VK_NULL_HANDLE;
  bool filtering_ = false;
};

// ---------------------------------------------------------------- shaders and layouts

class ShaderModule {
 public:
  ~ShaderModule();
  ShaderModule(const ShaderModule&) = delete;
  ShaderModule& operator=(const ShaderModule&) = delete;
  const ShaderSource& source() const { return *source_; }
  VkShaderModule handle() const { return module_; }

 private:
  friend class Device;
  ShaderModule() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkShaderModule module_ = VK_NULL_HANDLE;
  const ShaderSource* source_ = nullptr;
};

namespace ShaderStageBit {
enum : std::uint32_t { Vertex = 1, Fragment = 2, Compute = 4 };
}

enum class BindingType : std::uint8_t {
  UniformBuffer,
  StorageBuffer,
  ReadOnlyStorageBuffer,
  Sampler,
  Texture,
  StorageTexture,
};

enum class TextureSampleType : std::uint8_t { Float, UnfilterableFloat, Uint };
enum class StorageTextureAccess : std::uint8_t { WriteOnly, ReadOnly, ReadWrite };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // ShaderStageBit
  BindingType type = BindingType::UniformBuffer;
  bool has_dynamic_offset = false;    // buffers
  std::uint64_t min_binding_size = 0; // buffers
  bool filtering_sampler = true;      // samplers
  TextureSampleType sample_type = TextureSampleType::Float;  // textures
  ViewDimension view_dimension = ViewDimension::D2;           // textures
  StorageTextureAccess access = StorageTextureAccess::WriteOnly;
  TextureFormat format = TextureFormat::Rgba32Float;          // storage textures
  bool operator==(const BindGroupLayoutEntry&) const = default;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout {
 public:
  ~BindGroupLayout();
  BindGroupLayout(const BindGroupLayout&) = delete;
  BindGroupLayout& operator=(const BindGroupLayout&) = delete;
  // Entries sorted by binding.
  const std::vector<BindGroupLayoutEntry>& entries() const { return entries_; }
  const BindGroupLayoutEntry* find(std::uint32_t binding) const;
  std::uint32_t dynamic_count() const { return dynamic_count_; }
  // Two layouts with equal entries are interchangeable.
  bool compatible(const BindGroupLayout& other) const { return entries_ == other.entries_; }
  VkDescriptorSetLayout handle() const { return layout_; }

 private:
  friend class Device;
  BindGroupLayout() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutEntry> entries_;
  std::uint32_t dynamic_count_ = 0;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
};

class PipelineLayout {
 public:
  ~PipelineLayout();
  PipelineLayout(const PipelineLayout&) = delete;
  PipelineLayout& operator=(const PipelineLayout&) = delete;
  const std::vector<std::shared_ptr<BindGroupLayout>>& bind_group_layouts() const { return groups_; }
  VkPipelineLayout handle() const { return layout_; }

 private:
  friend class Device;
  PipelineLayout() = default;
  std::shared_ptr<DeviceShared> shared_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayout>> groups_;
};

struct BindGroupEntry {
  BindGroupEntry() = default;
  BindGroupEntry(std::uint32_t b, std::shared_ptr<Buffer> buf, std::uint64_t off = 0, std::uint64_t sz = 0)
      : binding(b), buffer(std::move(buf)), offset(off), size(sz) {}
  BindGroupEntry(std::uint32_t b, std::shared_ptr<Sampler> s) : binding(b), sampler(std::move(s)) {}
  BindGroupEntry(std::uint32_t b, std::shared_ptr<TextureView> v) : binding(b), texture_view(std::move(v)) {}

  std::uint32_t binding = 0;
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
  std::shared_ptr<Sampler> sampler;
  std::shared_ptr<TextureView> texture_view;
};

struct BindGroupDescriptor {
  std::string label;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup {
 public:
  ~BindGroup();
  BindGroup(const BindGroup&) = delete;
  BindGroup& operator=(const BindGroup&) = delete;
  const std::shared_ptr<BindGroupLayout>& layout() const { return layout_; }
  VkDescriptorSet handle() const { return set_; }

  struct Private;

 private:
  friend struct Private;
  friend class Device;
  BindGroup() = default;
  std::shared_ptr<DeviceShared> shared_;
  std::shared_ptr<BindGroupLayout> layout_;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  std::vector<BindGroupEntry> entries_;  // keeps the bound resources alive
};

struct ComputePipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;  // null: derived from the shader
  std::shared_ptr<ShaderModule> module;
  std::string entry_point;                 // empty: the module's entry
};

class ComputePipeline {
 public:
  ~ComputePipeline();
  ComputePipeline(const ComputePipeline&) = delete;
  ComputePipeline& operator=(const ComputePipeline&) = delete;
  const std::shared_ptr<PipelineLayout>& layout() const { return layout_; }
  Result<std::shared_ptr<BindGroupLayout>> get_bind_group_layout(std::uint32_t index) const;
  VkPipeline handle() const { return pipeline_; }
  const std::string& label() const { return label_; }

 private:
  friend class Device;
  ComputePipeline() = default;
  std::shared_ptr<DeviceShared> shared_;
  std::shared_ptr<PipelineLayout> layout_;
  std::shared_ptr<ShaderModule> module_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::string label_;
};

enum class VertexFormat : std::uint8_t { Float32, Float32x2, Float32x3, Float32x4, Unorm8x4, Uint32 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };
enum class IndexFormat : std::uint8_t { Uint16, Uint32 };
enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip, LineList, PointList };
enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha, DstAlpha, OneMinusDstAlpha };
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x2;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct BlendComponent {
  BlendFactor src = BlendFactor::One;
  BlendFactor dst = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;  // null: derived from the shaders
  std::shared_ptr<ShaderModule> vertex;
  std::vector<VertexBufferLayout> buffers;
  std::shared_ptr<ShaderModule> fragment;
  std::vector<ColorTargetState> targets;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
};

class RenderPipeline {
 public:
  ~RenderPipeline();
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;
  const std::shared_ptr<PipelineLayout>& layout() const { return layout_; }
  Result<std::shared_ptr<BindGroupLayout>> get_bind_group_layout(std::uint32_t index) const;
  VkPipeline handle() const { return pipeline_; }
  const std::vector<ColorTargetState>& targets() const { return targets_; }
  std::size_t vertex_buffer_count() const { return vertex_layouts_.size(); }
  const std::vector<VertexBufferLayout>& vertex_buffers() const { return vertex_layouts_; }

 private:
  friend class Device;
  RenderPipeline() = default;
  std::shared_ptr<DeviceShared> shared_;
  std::shared_ptr<PipelineLayout> layout_;
  std::shared_ptr<ShaderModule> vertex_;
  std::shared_ptr<ShaderModule> fragment_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::vector<ColorTargetState> targets_;
  std::vector<VertexBufferLayout> vertex_layouts_;
};

// ---------------------------------------------------------------- commands

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

enum class LoadOp : std::uint8_t { Clear, Load };
enum class StoreOp : std::uint8_t { Store, Discard };

struct RenderPassColorAttachment {
  std::shared_ptr<TextureView> view;
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  Color clear_value;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
};

struct ImageCopyBuffer {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;   // a multiple of 256
  std::uint32_t rows_per_image = 0;  // 0: the copy height
};

struct ImageCopyTexture {
  std::shared_ptr<Texture> texture;
  std::uint32_t x = 0, y = 0, array_layer = 0;
};

struct TextureDataLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

struct Command;  // one recorded command (internal)

class ComputePassEncoder {
 public:
  void set_pipeline(const std::shared_ptr<ComputePipeline>& pipeline);
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets = {});
  void dispatch(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end();

 private:
  friend class CommandEncoder;
  explicit ComputePassEncoder(CommandEncoder* e) : encoder_(e) {}
  CommandEncoder* encoder_;
};

class RenderPassEncoder {
 public:
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline);
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                         std::uint64_t offset = 0, std::uint64_t size = 0);
  void set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format,
                        std::uint64_t offset = 0, std::uint64_t size = 0);
  void set_viewport(float x, float y, float w, float h, float min_depth = 0, float max_depth = 1);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1,
            std::uint32_t first_vertex = 0, std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1,
                    std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                    std::uint32_t first_instance = 0);
  void end();

 private:
  friend class CommandEncoder;
  explicit RenderPassEncoder(CommandEncoder* e) : encoder_(e) {}
  CommandEncoder* encoder_;
};

// Records commands. Encoding errors make the encoder invalid; finish() then
// reports the first one (to the error scopes and as its result).
class CommandEncoder {
 public:
  ~CommandEncoder();
  CommandEncoder(const CommandEncoder&) = delete;
  CommandEncoder& operator=(const CommandEncoder&) = delete;

  ComputePassEncoder begin_compute_pass(std::string_view label = {});
  RenderPassEncoder begin_render_pass(const RenderPassDescriptor& desc);
  void copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src, std::uint64_t src_offset,
                             const std::shared_ptr<Buffer>& dst, std::uint64_t dst_offset,
                             std::uint64_t size);
  void copy_buffer_to_texture(const ImageCopyBuffer& src, const ImageCopyTexture& dst, Extent3d size);
  void copy_texture_to_buffer(const ImageCopyTexture& src, const ImageCopyBuffer& dst, Extent3d size);
  // Fills [offset, offset + size) with zeros; size 0 means to the end.
  void clear_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset = 0, std::uint64_t size = 0);
  Result<std::shared_ptr<CommandBuffer>> finish();

  struct Private;

 private:
  friend struct Private;
  friend class Device;
  friend class ComputePassEncoder;
  friend class RenderPassEncoder;
  CommandEncoder();
  std::shared_ptr<DeviceShared> shared_;
  std::string label_;
  std::unique_ptr<std::vector<Command>> commands_;
  std::optional<Error> error_;
  enum class State : std::uint8_t { Open, InCompute, InRender, Finished } state_ = State::Open;
  // Pass state for validation.
  std::shared_ptr<ComputePipeline> compute_pipeline_;
  std::shared_ptr<RenderPipeline> render_pipeline_;
  std::vector<std::shared_ptr<BindGroup>> bound_groups_;
  std::vector<bool> vertex_bound_;
  std::vector<std::uint64_t> vertex_size_;  // bytes bound in each slot
  bool index_bound_ = false;
  IndexFormat index_format_ = IndexFormat::Uint16;
  std::uint64_t index_capacity_ = 0;
  std::vector<TextureFormat> pass_formats_;
  std::uint32_t pass_width_ = 0, pass_height_ = 0;
};

class CommandBuffer {
 public:
  ~CommandBuffer();
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

 private:
  friend class Device;
  friend class Queue;
  friend class CommandEncoder;
  CommandBuffer();
  std::shared_ptr<DeviceShared> shared_;
  std::unique_ptr<std::vector<Command>> commands_;
  bool submitted_ = false;
};

// ---------------------------------------------------------------- device and queue

using SubmissionIndex = std::uint64_t;

enum class WaitStatus : std::uint8_t { Complete, TimedOut };

enum class WorkDoneStatus : std::uint8_t { Success, DeviceLost };

enum class Fault : std::uint8_t {
  DeviceLost,        // the device is lost now
  OutOfMemory,       // the next allocation fails with out-of-memory
  StallSubmission,   // the next submission never completes until release_stalled()
};

class Queue {
 public:
  // Submits the command buffers (after the pending writes) and returns the
  // submission's index. A command buffer can be submitted once.
  Result<SubmissionIndex> submit(std::span<const std::shared_ptr<CommandBuffer>> buffers);
  Result<SubmissionIndex> submit(const std::shared_ptr<CommandBuffer>& buffer);
  // Staged copies that the next submission performs before its own commands.
  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::byte> data);
  void write_texture(const ImageCopyTexture& dst, std::span<const std::byte> data,
                     const TextureDataLayout& layout, Extent3d size);
  // Runs `callback` from a later poll once all work submitted so far is done.
  void on_submitted_work_done(std::function<void(WorkDoneStatus)> callback);
  // The index of the last submission.
  SubmissionIndex last_submission() const;

 private:
  friend class Device;
  Queue() = default;
  DeviceShared* shared_ = nullptr;
  Device* device_ = nullptr;
};

struct PollResult {
  bool queue_empty = false;  // every submission so far has completed
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& label() const;
  const Limits& limits() const;
  const std::shared_ptr<Adapter>& adapter() const;
  Queue& queue() { return queue_; }
  Clock& clock() const;

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& desc);
  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& desc);
  Result<std::shared_ptr<TextureView>> create_view(const std::shared_ptr<Texture>& texture,
                                                   const TextureViewDescriptor& desc = {});
  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& desc = {});
  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderSource& source);
  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(const BindGroupLayoutDescriptor& desc);
  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& desc);
  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& desc);
  // Pipelines are cached: the same module, entry, layout (and render state)
  // give back the same pipeline while it lives.
  Result<std::shared_ptr<ComputePipeline>> create_compute_pipeline(const ComputePipelineDescriptor& desc);
  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& desc);
  std::shared_ptr<CommandEncoder> create_command_encoder(std::string_view label = {});

  // Error scopes of the calling thread.
  void push_error_scope(ErrorFilter filter);
  // The first error the innermost scope caught; an error when there is no scope.
  Result<std::optional<Error>> pop_error_scope();
  void set_uncaptured_error_handler(std::function<void(const Error&)> handler);
  // Called once, from the call that finds the device lost.
  void set_device_lost_handler(std::function<void(DeviceLostReason, std::string_view)> handler);
  bool is_lost() const;

  // Fires the callbacks of completed work without blocking.
  Result<PollResult> poll();
  // Waits until submission `index` completes or `timeout` passes on the
  // device's clock, then fires callbacks. An index never returned by submit
  // is a validation error.
  Result<WaitStatus> wait(SubmissionIndex index, std::chrono::nanoseconds timeout);
  // Index of the newest completed submission.
  SubmissionIndex completed_submission() const;

  void inject_fault(Fault fault);
  void release_stalled();

  // Reports an error as if this layer found it (used by layers built on top).
  void report_error(Error error);

  VkDevice handle() const;
  VkQueue vk_queue() const;
  DeviceShared& shared() const { return *shared_; }

  // Presentation support: lock the queue, submit with binary semaphores, and
  // wrap swapchain images (used by the surface presenter).
  struct PresentSubmit {
    VkSemaphore wait = VK_NULL_HANDLE;
    VkSemaphore signal = VK_NULL_HANDLE;
  };
  Result<SubmissionIndex> submit_with(std::span<const std::shared_ptr<CommandBuffer>> buffers,
                                      const PresentSubmit& present);
  std::shared_ptr<Texture> wrap_swapchain_image(VkImage image, TextureFormat format, Extent3d size, std::uint32_t usage);
  std::unique_lock<std::mutex> lock_queue();

  struct Private;

 private:
  friend struct Private;
  friend class Adapter;
  friend class Queue;
  Device();
  std::shared_ptr<DeviceShared> shared_;
  Queue queue_;
};

}  // namespace orvo::gpu
