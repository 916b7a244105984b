// Shader modules, bind-group and pipeline layouts, bind groups, pipelines.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "gpu/detail.h"

namespace orvo::gpu {

namespace {

VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.type) {
    case BindingType::UniformBuffer:
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingType::StorageBuffer:
    case BindingType::ReadOnlyStorageBuffer:
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingType::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingType::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

VkShaderStageFlags stage_flags(std::uint32_t visibility) {
  VkShaderStageFlags f = 0;
  if (visibility & ShaderStageBit::Vertex) f |= VK_SHADER_STAGE_VERTEX_BIT;
  if (visibility & ShaderStageBit::Fragment) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (visibility & ShaderStageBit::Compute) f |= VK_SHADER_STAGE_COMPUTE_BIT;
  return f;
}

std::uint32_t stage_bit(ShaderStage s) {
  switch (s) {
    case ShaderStage::Vertex: return ShaderStageBit::Vertex;
    case ShaderStage::Fragment: return ShaderStageBit::Fragment;
    case ShaderStage::Compute: break;
  }
  return ShaderStageBit::Compute;
}

std::string_view binding_type_name(BindingType t) {
  switch (t) {
    case BindingType::UniformBuffer: return "uniform buffer";
    case BindingType::StorageBuffer: return "storage buffer";
    case BindingType::ReadOnlyStorageBuffer: return "read-only storage buffer";
    case BindingType::Sampler: return "sampler";
    case BindingType::Texture: return "texture";
    case BindingType::StorageTexture: return "storage texture";
  }
  return "?";
}

// The layout entry a reflected shader binding asks for.
std::optional<BindGroupLayoutEntry> entry_from_reflection(const ShaderBinding& b, std::uint32_t visibility) {
  BindGroupLayoutEntry e;
  e.binding = b.binding;
  e.visibility = visibility;
  std::string_view type = b.type ? b.type : "";
  bool arrayed = type.find("Array") != std::string_view::npos;
  switch (b.kind) {
    case BindingKind::UniformBuffer:
      e.type = BindingType::UniformBuffer;
      e.min_binding_size = b.block_size;
      break;
    case BindingKind::StorageBuffer:
      e.type = BindingType::StorageBuffer;
      e.min_binding_size = b.block_size;
      break;
    case BindingKind::ReadOnlyStorageBuffer:
      e.type = BindingType::ReadOnlyStorageBuffer;
      e.min_binding_size = b.block_size;
      break;
    case BindingKind::Sampler: e.type = BindingType::Sampler; break;
    case BindingKind::Texture:
      e.type = BindingType::Texture;
      e.sample_type = type.starts_with("u") ? TextureSampleType::Uint : TextureSampleType::Float;
      e.view_dimension = arrayed ? ViewDimension::D2Array : ViewDimension::D2;
      break;
    case BindingKind::StorageTexture: {
      e.type = BindingType::StorageTexture;
      auto f = format_from_glsl(b.format ? b.format : "");
      if (!f) return std::nullopt;
      e.format = *f;
      e.access = b.writeonly  ? StorageTextureAccess::WriteOnly
                 : b.readonly ? StorageTextureAccess::ReadOnly
                              : StorageTextureAccess::ReadWrite;
      e.view_dimension = arrayed ? ViewDimension::D2Array : ViewDimension::D2;
      break;
    }
  }
  return e;
}

// Whether the layout entry can serve what the shader declares.
bool serves(const BindGroupLayoutEntry& have, const BindGroupLayoutEntry& want) {
  if (!(have.visibility & want.visibility)) return false;
  if (have.type != want.type) return false;
  switch (want.type) {
    case BindingType::UniformBuffer:
    case BindingType::StorageBuffer:
    case BindingType::ReadOnlyStorageBuffer:
      return have.min_binding_size == 0 || have.min_binding_size >= want.min_binding_size;
    case BindingType::Sampler: return true;
    case BindingType::Texture:
      return have.view_dimension == want.view_dimension &&
             (have.sample_type == TextureSampleType::Uint) == (want.sample_type == TextureSampleType::Uint);
    case BindingType::StorageTexture:
      return have.view_dimension == want.view_dimension && have.format == want.format && have.access == want.access;
  }
  return false;
}

std::string ptr_key(const void* p) { return fmt::format("{}", p); }

}  // namespace

// ---------------------------------------------------------------- shader modules

ShaderModule::~ShaderModule() {
  if (shared_ && module_ != VK_NULL_HANDLE) vkDestroyShaderModule(shared_->device, module_, nullptr);
}

Result<std::shared_ptr<ShaderModule>> Device::create_shader_module(const ShaderSource& source) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (source.spirv.empty()) return s.fail(ErrorType::Validation, fmt::format("shader {} is empty", source.name));
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = source.spirv.size() * sizeof(std::uint32_t);
  ci.pCode = source.spirv.data();
  std::shared_ptr<ShaderModule> m(new ShaderModule());
  VkResult r = vkCreateShaderModule(s.device, &ci, nullptr, &m->module_);
  if (r != VK_SUCCESS) {
    m->module_ = VK_NULL_HANDLE;
    return s.vk_fail(r, fmt::format("shader module {}", source.name));
  }
  m->shared_ = shared_;
  m->source_ = &source;
  return m;
}

// ---------------------------------------------------------------- layouts

BindGroupLayout::~BindGroupLayout() {
  if (shared_ && layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(shared_->device, layout_, nullptr);
}

const BindGroupLayoutEntry* BindGroupLayout::find(std::uint32_t binding) const {
  for (const auto& e : entries_) {
    if (e.binding == binding) return &e;
  }
  return nullptr;
}

Result<std::shared_ptr<BindGroupLayout>> Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  auto entries = desc.entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.binding < b.binding; });
  std::uint32_t dyn_uniform = 0, dyn_storage = 0, dynamic = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0 && entries[i - 1].binding == e.binding) {
      return s.fail(ErrorType::Validation,
                    fmt::format("bind group layout \"{}\" lists binding {} twice", desc.label, e.binding));
    }
    if (e.binding >= s.limits.max_bindings_per_bind_group) {
      return s.fail(ErrorType::Validation, fmt::format("bind group layout \"{}\": binding {} is beyond the limit",
                                                       desc.label, e.binding));
    }
    if (e.has_dynamic_offset) {
      if (e.type == BindingType::UniformBuffer) {
        ++dyn_uniform;
      } else if (e.type == BindingType::StorageBuffer || e.type == BindingType::ReadOnlyStorageBuffer) {
        ++dyn_storage;
      } else {
        return s.fail(ErrorType::Validation, fmt::format("bind group layout \"{}\": binding {} cannot have a dynamic "
                                                         "offset", desc.label, e.binding));
      }
      ++dynamic;
    }
    if (e.type == BindingType::StorageTexture && (e.format == TextureFormat::R8Unorm ||
                                                  e.format == TextureFormat::Bgra8Unorm)) {
      return s.fail(ErrorType::Validation, fmt::format("bind group layout \"{}\": {} is not a storage format",
                                                       desc.label, format_name(e.format)));
    }
  }
  if (dyn_uniform > s.limits.max_dynamic_uniform_buffers_per_pipeline_layout ||
      dyn_storage > s.limits.max_dynamic_storage_buffers_per_pipeline_layout) {
    return s.fail(ErrorType::Validation,
                  fmt::format("bind group layout \"{}\" has too many dynamic buffers", desc.label));
  }
  std::vector<VkDescriptorSetLayoutBinding> vb;
  for (const auto& e : entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e);
    b.descriptorCount = 1;
    b.stageFlags = stage_flags(e.visibility);
    vb.push_back(b);
  }
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<std::uint32_t>(vb.size());
  ci.pBindings = vb.data();
  std::shared_ptr<BindGroupLayout> out(new BindGroupLayout());
  VkResult r = vkCreateDescriptorSetLayout(s.device, &ci, nullptr, &out->layout_);
  if (r != VK_SUCCESS) {
    out->layout_ = VK_NULL_HANDLE;
    return s.vk_fail(r, "bind group layout creation");
  }
  out->shared_ = shared_;
  out->entries_ = std::move(entries);
  out->dynamic_count_ = dynamic;
  return out;
}

PipelineLayout::~PipelineLayout() {
  if (shared_ && layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(shared_->device, layout_, nullptr);
}

Result<std::shared_ptr<PipelineLayout>> Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (desc.bind_group_layouts.size() > s.limits.max_bind_groups) {
    return s.fail(ErrorType::Validation, fmt::format("pipeline layout \"{}\" has {} bind groups, more than {}",
                                                     desc.label, desc.bind_group_layouts.size(),
                                                     s.limits.max_bind_groups));
  }
  std::vector<VkDescriptorSetLayout> sets;
  std::uint32_t per_stage[3][5] = {};  // stage x (uniform, storage, sampled, sampler, storage texture)
  for (const auto& g : desc.bind_group_layouts) {
    if (!g) return s.fail(ErrorType::Validation, fmt::format("pipeline layout \"{}\" has a missing group", desc.label));
    sets.push_back(g->handle());
    for (const auto& e : g->entries()) {
      int kind = e.type == BindingType::UniformBuffer                                                  ? 0
                 : (e.type == BindingType::StorageBuffer || e.type == BindingType::ReadOnlyStorageBuffer) ? 1
                 : e.type == BindingType::Texture                                                      ? 2
                 : e.type == BindingType::Sampler                                                      ? 3
                                                                                                       : 4;
      for (int st = 0; st < 3; ++st) {
        if (e.visibility & (1u << st)) ++per_stage[st][kind];
      }
    }
  }
  const Limits& l = s.limits;
  for (auto& st : per_stage) {
    if (st[0] > l.max_uniform_buffers_per_shader_stage || st[1] > l.max_storage_buffers_per_shader_stage ||
        st[2] > l.max_sampled_textures_per_shader_stage || st[3] > l.max_samplers_per_shader_stage ||
        st[4] > l.max_storage_textures_per_shader_stage) {
      return s.fail(ErrorType::Validation,
                    fmt::format("pipeline layout \"{}\" exceeds the per-stage binding limits", desc.label));
    }
  }
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  ci.pSetLayouts = sets.data();
  std::shared_ptr<PipelineLayout> out(new PipelineLayout());
  VkResult r = vkCreatePipelineLayout(s.device, &ci, nullptr, &out->layout_);
  if (r != VK_SUCCESS) {
    out->layout_ = VK_NULL_HANDLE;
    return s.vk_fail(r, "pipeline layout creation");
  }
  out->shared_ = shared_;
  out->groups_ = desc.bind_group_layouts;
  return out;
}

namespace {

// Builds the layout the shaders ask for, or checks a given one against them.
Result<std::shared_ptr<PipelineLayout>> layout_for(Device& device, DeviceShared& s, std::string_view label,
                                                   const std::shared_ptr<PipelineLayout>& given,
                                                   std::initializer_list<const ShaderModule*> modules) {
  std::map<std::uint32_t, std::map<std::uint32_t, BindGroupLayoutEntry>> wanted;
  for (const ShaderModule* m : modules) {
    if (!m) continue;
    const ShaderSource& src = m->source();
    std::uint32_t bit = stage_bit(src.stage);
    for (const ShaderBinding& b : src.bindings) {
      auto e = entry_from_reflection(b, bit);
      if (!e) {
        return s.fail(ErrorType::Validation, fmt::format("pipeline \"{}\": shader {} binding {}.{} has an unsupported "
                                                         "storage format", label, src.name, b.group, b.binding));
      }
      auto& slot = wanted[b.group];
      auto it = slot.find(b.binding);
      if (it == slot.end()) {
        slot.emplace(b.binding, *e);
      } else {
        BindGroupLayoutEntry merged = it->second;
        merged.visibility = 0;
        BindGroupLayoutEntry probe = *e;
        probe.visibility = 0;
        if (!(merged == probe)) {
          return s.fail(ErrorType::Validation, fmt::format("pipeline \"{}\": stages disagree on binding {}.{}", label,
                                                           b.group, b.binding));
        }
        it->second.visibility |= bit;
      }
    }
  }
  if (given) {
    const auto& groups = given->bind_group_layouts();
    for (const auto& [group, entries] : wanted) {
      if (group >= groups.size()) {
        return s.fail(ErrorType::Validation,
                      fmt::format("pipeline \"{}\": the layout has no bind group {}", label, group));
      }
      for (const auto& [binding, want] : entries) {
        const BindGroupLayoutEntry* have = groups[group]->find(binding);
        if (!have || !serves(*have, want)) {
          return s.fail(ErrorType::Validation,
                        fmt::format("pipeline \"{}\": the layout does not provide the {} the shader uses at {}.{}",
                                    label, binding_type_name(want.type), group, binding));
        }
      }
    }
    return given;
  }
  std::uint32_t count = wanted.empty() ? 0 : wanted.rbegin()->first + 1;
  PipelineLayoutDescriptor pd;
  pd.label = std::string(label);
  for (std::uint32_t g = 0; g < count; ++g) {
    BindGroupLayoutDescriptor bd;
    bd.label = fmt::format("{} group {}", label, g);
    if (auto it = wanted.find(g); it != wanted.end()) {
      for (auto& [binding, e] : it->second) bd.entries.push_back(e);
    }
    auto bgl = device.create_bind_group_layout(bd);
    if (!bgl) return std::unexpected(bgl.error());
    pd.bind_group_layouts.push_back(std::move(*bgl));
  }
  return device.create_pipeline_layout(pd);
}

}  // namespace

// ---------------------------------------------------------------- bind groups

BindGroup::~BindGroup() {
  if (shared_ && pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(shared_->device, pool_, nullptr);
}

Result<std::shared_ptr<BindGroup>> Device::create_bind_group(const BindGroupDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (!desc.layout) return s.fail(ErrorType::Validation, fmt::format("bind group \"{}\" has no layout", desc.label));
  const auto& layout_entries = desc.layout->entries();
  if (desc.entries.size() != layout_entries.size()) {
    return s.fail(ErrorType::Validation, fmt::format("bind group \"{}\" has {} entries, its layout {}", desc.label,
                                                     desc.entries.size(), layout_entries.size()));
  }
  std::vector<BindGroupEntry> entries = desc.entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.binding < b.binding; });
  const Limits& l = s.limits;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    BindGroupEntry& e = entries[i];
    const BindGroupLayoutEntry& le = layout_entries[i];
    auto bad = [&](std::string why) {
      return s.fail(ErrorType::Validation, fmt::format("bind group \"{}\" binding {}: {}", desc.label, e.binding, why));
    };
    if (e.binding != le.binding) return bad("not in the layout (or given twice)");
    switch (le.type) {
      case BindingType::UniformBuffer:
      case BindingType::StorageBuffer:
      case BindingType::ReadOnlyStorageBuffer: {
        if (!e.buffer) return bad("needs a buffer");
        bool uniform = le.type == BindingType::UniformBuffer;
        std::uint32_t need = uniform ? BufferUsage::Uniform : BufferUsage::Storage;
        if (!(e.buffer->usage() & need)) {
          return bad(fmt::format("buffer \"{}\" lacks {} usage", e.buffer->label(), uniform ? "uniform" : "storage"));
        }
        std::uint32_t align = uniform ? l.min_uniform_buffer_offset_alignment : l.min_storage_buffer_offset_alignment;
        if (e.offset % align != 0) return bad(fmt::format("offset {} is not a multiple of {}", e.offset, align));
        if (e.offset > e.buffer->size()) return bad(fmt::format("offset {} is past the buffer's end", e.offset));
        std::uint64_t size = e.size ? e.size : e.buffer->size() - e.offset;
        if (size > e.buffer->size() - e.offset) {
          return bad(fmt::format("range {}+{} is outside the buffer's {} bytes", e.offset, size, e.buffer->size()));
        }
        std::uint64_t max = uniform ? l.max_uniform_buffer_binding_size : l.max_storage_buffer_binding_size;
        if (size > max) return bad(fmt::format("binding size {} exceeds the limit of {}", size, max));
        if (size == 0 || size < le.min_binding_size) {
          return bad(fmt::format("binding size {} is below the minimum of {}", size, le.min_binding_size));
        }
        if (!uniform && size % 4 != 0) return bad(fmt::format("storage binding size {} is not a multiple of 4", size));
        e.size = size;
        break;
      }
      case BindingType::Sampler:
        if (!e.sampler) return bad("needs a sampler");
        if (!le.filtering_sampler && e.sampler->filtering()) return bad("needs a non-filtering sampler");
        break;
      case BindingType::Texture:
      case BindingType::StorageTexture: {
        if (!e.texture_view) return bad("needs a texture view");
        const Texture& t = *e.texture_view->texture();
        bool storage = le.type == BindingType::StorageTexture;
        if (!(t.usage() & (storage ? TextureUsage::StorageBinding : TextureUsage::TextureBinding))) {
          return bad(fmt::format("texture \"{}\" lacks {} usage", t.label(), storage ? "storage" : "texture-binding"));
        }
        if (e.texture_view->dimension() != le.view_dimension) return bad("view dimension differs from the layout");
        if (storage && t.format() != le.format) {
          return bad(fmt::format("texture format {} differs from the layout's {}", format_name(t.format()),
                                 format_name(le.format)));
        }
        if (!storage && (le.sample_type == TextureSampleType::Uint) != (t.format() == TextureFormat::R32Uint)) {
          return bad("texture sample type differs from the layout");
        }
        break;
      }
    }
  }

  std::shared_ptr<BindGroup> out(new BindGroup());
  std::map<VkDescriptorType, std::uint32_t> counts;
  for (const auto& le : layout_entries) ++counts[descriptor_type(le)];
  std::vector<VkDescriptorPoolSize> sizes;
  for (auto [t, n] : counts) sizes.push_back({t, n});
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 1;
  pi.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  VkResult r = vkCreateDescriptorPool(s.device, &pi, nullptr, &out->pool_);
  if (r != VK_SUCCESS) {
    out->pool_ = VK_NULL_HANDLE;
    return s.vk_fail(r, "bind group creation");
  }
  out->shared_ = shared_;
  VkDescriptorSetLayout sl = desc.layout->handle();
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = out->pool_;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &sl;
  r = vkAllocateDescriptorSets(s.device, &ai, &out->set_);
  if (r != VK_SUCCESS) return s.vk_fail(r, "bind group allocation");

  std::vector<VkDescriptorBufferInfo> buffers(entries.size());
  std::vector<VkDescriptorImageInfo> images(entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& le = layout_entries[i];
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = out->set_;
    w.dstBinding = e.binding;
    w.descriptorCount = 1;
    w.descriptorType = descriptor_type(le);
    switch (le.type) {
      case BindingType::UniformBuffer:
      case BindingType::StorageBuffer:
      case BindingType::ReadOnlyStorageBuffer:
        buffers[i] = {e.buffer->handle(), e.offset, e.size};
        w.pBufferInfo = &buffers[i];
        break;
      case BindingType::Sampler:
        images[i] = {e.sampler->handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        w.pImageInfo = &images[i];
        break;
      case BindingType::Texture:
      case BindingType::StorageTexture:
        images[i] = {VK_NULL_HANDLE, e.texture_view->handle(), VK_IMAGE_LAYOUT_GENERAL};
        w.pImageInfo = &images[i];
        break;
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(s.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  out->layout_ = desc.layout;
  out->entries_ = std::move(entries);
  return out;
}

// ---------------------------------------------------------------- pipelines

ComputePipeline::~ComputePipeline() {
  if (shared_ && pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(shared_->device, pipeline_, nullptr);
}

Result<std::shared_ptr<BindGroupLayout>> ComputePipeline::get_bind_group_layout(std::uint32_t index) const {
  const auto& g = layout_->bind_group_layouts();
  if (index >= g.size()) {
    return shared_->fail(ErrorType::Validation, fmt::format("pipeline \"{}\" has no bind group {}", label_, index));
  }
  return g[index];
}

Result<std::shared_ptr<ComputePipeline>> Device::create_compute_pipeline(const ComputePipelineDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (!desc.module || desc.module->source().stage != ShaderStage::Compute) {
    return s.fail(ErrorType::Validation, fmt::format("compute pipeline \"{}\" needs a compute shader", desc.label));
  }
  const ShaderSource& src = desc.module->source();
  if (!desc.entry_point.empty() && desc.entry_point != src.entry) {
    return s.fail(ErrorType::Validation, fmt::format("compute pipeline \"{}\": shader {} has no entry point \"{}\"",
                                                     desc.label, src.name, desc.entry_point));
  }
  const Limits& l = s.limits;
  const auto* wg = src.workgroup_size;
  std::uint64_t invocations = std::uint64_t{wg[0]} * wg[1] * wg[2];
  if (wg[0] > l.max_compute_workgroup_size_x || wg[1] > l.max_compute_workgroup_size_y ||
      wg[2] > l.max_compute_workgroup_size_z || invocations > l.max_compute_invocations_per_workgroup) {
    return s.fail(ErrorType::Validation, fmt::format("compute pipeline \"{}\": workgroup {}x{}x{} exceeds the limits",
                                                     desc.label, wg[0], wg[1], wg[2]));
  }
  std::string key = fmt::format("{}|{}|{}", ptr_key(desc.module.get()), src.entry,
                                desc.layout ? ptr_key(desc.layout.get()) : "auto");
  {
    std::lock_guard lock(s.cache_mutex);
    if (auto it = s.compute_cache.find(key); it != s.compute_cache.end()) {
      if (auto p = it->second.lock()) return p;
    }
  }
  auto layout = layout_for(*this, s, desc.label, desc.layout, {desc.module.get()});
  if (!layout) return std::unexpected(layout.error());

  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = desc.module->handle();
  ci.stage.pName = src.spirv_entry;
  ci.layout = (*layout)->handle();
  std::shared_ptr<ComputePipeline> out(new ComputePipeline());
  VkResult r = vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &out->pipeline_);
  if (r != VK_SUCCESS) {
    out->pipeline_ = VK_NULL_HANDLE;
    return s.vk_fail(r, fmt::format("compute pipeline \"{}\"", desc.label));
  }
  out->shared_ = shared_;
  out->layout_ = *layout;
  out->module_ = desc.module;
  out->label_ = desc.label;
  std::lock_guard lock(s.cache_mutex);
  s.compute_cache[key] = out;
  return out;
}

RenderPipeline::~RenderPipeline() {
  if (shared_ && pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(shared_->device, pipeline_, nullptr);
}

Result<std::shared_ptr<BindGroupLayout>> RenderPipeline::get_bind_group_layout(std::uint32_t index) const {
  const auto& g = layout_->bind_group_layouts();
  if (index >= g.size()) {
    return shared_->fail(ErrorType::Validation, fmt::format("render pipeline has no bind group {}", index));
  }
  return g[index];
}

namespace {
VkFormat vertex_format(VertexFormat f) {
  switch (f) {
    case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
  }
  return VK_FORMAT_UNDEFINED;
}
std::uint32_t vertex_format_size(VertexFormat f) {
  switch (f) {
    case VertexFormat::Float32x2: return 8;
    case VertexFormat::Float32x3: return 12;
    case VertexFormat::Float32x4: return 16;
    default: return 4;
  }
}
VkBlendFactor blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}
VkBlendOp blend_op(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}
}  // namespace

Result<std::shared_ptr<RenderPipeline>> Device::create_render_pipeline(const RenderPipelineDescriptor& desc) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (!desc.vertex || desc.vertex->source().stage != ShaderStage::Vertex || !desc.fragment ||
      desc.fragment->source().stage != ShaderStage::Fragment) {
    return s.fail(ErrorType::Validation,
                  fmt::format("render pipeline \"{}\" needs a vertex and a fragment shader", desc.label));
  }
  if (desc.targets.empty()) {
    return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\" has no colour target", desc.label));
  }
  if (desc.buffers.size() > s.limits.max_vertex_buffers) {
    return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\" has too many vertex buffers", desc.label));
  }
  std::string key = fmt::format("{}|{}|{}|{}", ptr_key(desc.vertex.get()), ptr_key(desc.fragment.get()),
                                desc.layout ? ptr_key(desc.layout.get()) : "auto", static_cast<int>(desc.topology));
  std::uint32_t attrs = 0;
  for (const auto& b : desc.buffers) {
    if (b.array_stride > s.limits.max_vertex_buffer_array_stride || b.array_stride % 4 != 0) {
      return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\": vertex stride {} is invalid",
                                                       desc.label, b.array_stride));
    }
    key += fmt::format("|b{}:{}", b.array_stride, static_cast<int>(b.step_mode));
    for (const auto& a : b.attributes) {
      // An attribute lies inside its stride (or inside the largest stride when the stride is 0).
      std::uint64_t room = b.array_stride ? b.array_stride : s.limits.max_vertex_buffer_array_stride;
      if (a.offset + vertex_format_size(a.format) > room ||
          a.shader_location >= s.limits.max_vertex_attributes) {
        return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\": vertex attribute at location {} is "
                                                         "invalid", desc.label, a.shader_location));
      }
      ++attrs;
      key += fmt::format(",{}:{}:{}", static_cast<int>(a.format), a.offset, a.shader_location);
    }
  }
  if (attrs > s.limits.max_vertex_attributes) {
    return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\" has too many vertex attributes", desc.label));
  }
  for (const auto& t : desc.targets) {
    key += fmt::format("|t{}", static_cast<int>(t.format));
    if (t.blend) {
      const auto& b = *t.blend;
      key += fmt::format(":{}{}{}{}{}{}", static_cast<int>(b.color.src), static_cast<int>(b.color.dst),
                         static_cast<int>(b.color.operation), static_cast<int>(b.alpha.src),
                         static_cast<int>(b.alpha.dst), static_cast<int>(b.alpha.operation));
      if (t.format == TextureFormat::Rgba32Float || t.format == TextureFormat::R32Float ||
          t.format == TextureFormat::R32Uint) {
        return s.fail(ErrorType::Validation, fmt::format("render pipeline \"{}\": format {} cannot be blended",
                                                         desc.label, format_name(t.format)));
      }
    }
  }
  {
    std::lock_guard lock(s.cache_mutex);
    if (auto it = s.render_cache.find(key); it != s.render_cache.end()) {
      if (auto p = it->second.lock()) return p;
    }
  }
  auto layout = layout_for(*this, s, desc.label, desc.layout, {desc.vertex.get(), desc.fragment.get()});
  if (!layout) return std::unexpected(layout.error());

  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.vertex->handle();
  stages[0].pName = desc.vertex->source().spirv_entry;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = desc.fragment->handle();
  stages[1].pName = desc.fragment->source().spirv_entry;

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::uint32_t i = 0; i < desc.buffers.size(); ++i) {
    const auto& b = desc.buffers[i];
    bindings.push_back({i, static_cast<std::uint32_t>(b.array_stride),
                        b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const auto& a : b.attributes) {
      attributes.push_back({a.shader_location, i, vertex_format(a.format), static_cast<std::uint32_t>(a.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vi.pVertexBindingDescriptions = bindings.data();
  vi.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  switch (desc.topology) {
    case PrimitiveTopology::TriangleList: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
    case PrimitiveTopology::TriangleStrip: ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP; break;
    case PrimitiveTopology::LineList: ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case PrimitiveTopology::PointList: ia.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
  }
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> formats;
  for (const auto& t : desc.targets) {
    VkPipelineColorBlendAttachmentState b{};
    b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                       VK_COLOR_COMPONENT_A_BIT;
    if (t.blend) {
      b.blendEnable = VK_TRUE;
      b.srcColorBlendFactor = blend_factor(t.blend->color.src);
      b.dstColorBlendFactor = blend_factor(t.blend->color.dst);
      b.colorBlendOp = blend_op(t.blend->color.operation);
      b.srcAlphaBlendFactor = blend_factor(t.blend->alpha.src);
      b.dstAlphaBlendFactor = blend_factor(t.blend->alpha.dst);
      b.alphaBlendOp = blend_op(t.blend->alpha.operation);
    }
    blends.push_back(b);
    formats.push_back(vk_format(t.format));
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = static_cast<std::uint32_t>(blends.size());
  cb.pAttachments = blends.data();
  VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn_states;
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = static_cast<std::uint32_t>(formats.size());
  ri.pColorAttachmentFormats = formats.data();

  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &ri;
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = (*layout)->handle();
  std::shared_ptr<RenderPipeline> out(new RenderPipeline());
  VkResult r = vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &ci, nullptr, &out->pipeline_);
  if (r != VK_SUCCESS) {
    out->pipeline_ = VK_NULL_HANDLE;
    return s.vk_fail(r, fmt::format("render pipeline \"{}\"", desc.label));
  }
  out->shared_ = shared_;
  out->layout_ = *layout;
  out->vertex_ = desc.vertex;
  out->fragment_ = desc.fragment;
  out->targets_ = desc.targets;
  out->vertex_layouts_ = desc.buffers;
  std::lock_guard lock(s.cache_mutex);
  s.render_cache[key] = out;
  return out;
}

}  // namespace orvo::gpu
