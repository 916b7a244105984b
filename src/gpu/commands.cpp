// Command encoding with validation, the queue, and recording into Vulkan.

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "gpu/detail.h"

namespace orvo::gpu {

using Kind = Command::Kind;

CommandEncoder::CommandEncoder() : commands_(std::make_unique<std::vector<Command>>()) {}
CommandEncoder::~CommandEncoder() = default;
CommandBuffer::CommandBuffer() = default;
CommandBuffer::~CommandBuffer() = default;

std::shared_ptr<CommandEncoder> Device::create_command_encoder(std::string_view label) {
  std::shared_ptr<CommandEncoder> e(new CommandEncoder());
  e->shared_ = shared_;
  e->label_ = std::string(label);
  return e;
}

struct CommandEncoder::Private {
  // Records the first encoding error; later commands are ignored.
  static void invalidate(CommandEncoder& e, std::string message) {
    if (!e.error_) e.error_ = Error{ErrorType::Validation, fmt::format("encoder \"{}\": {}", e.label_, message)};
  }
  static bool usable(CommandEncoder& e, State want) {
    if (e.error_) return false;
    if (e.state_ != want) {
      invalidate(e, e.state_ == State::Finished ? "used after finish" : "command issued in the wrong pass state");
      return false;
    }
    return true;
  }
  static void push(CommandEncoder& e, Command c) { e.commands_->push_back(std::move(c)); }

  static bool check_groups(CommandEncoder& e, const std::shared_ptr<PipelineLayout>& layout) {
    const auto& groups = layout->bind_group_layouts();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i]->entries().empty()) continue;
      if (i >= e.bound_groups_.size() || !e.bound_groups_[i]) {
        invalidate(e, fmt::format("bind group {} is not set", i));
        return false;
      }
      if (!e.bound_groups_[i]->layout()->compatible(*groups[i])) {
        invalidate(e, fmt::format("bind group {} does not match the pipeline's layout", i));
        return false;
      }
    }
    return true;
  }

  static void set_bind_group(CommandEncoder& e, State st, std::uint32_t index, const std::shared_ptr<BindGroup>& g,
                             std::span<const std::uint32_t> offsets) {
    if (!usable(e, st)) return;
    const Limits& l = e.shared_->limits;
    if (!g) return invalidate(e, fmt::format("bind group {} is null", index));
    if (index >= l.max_bind_groups) return invalidate(e, fmt::format("bind group index {} is beyond the limit", index));
    if (offsets.size() != g->layout()->dynamic_count()) {
      return invalidate(e, fmt::format("bind group {} needs {} dynamic offsets, got {}", index,
                                       g->layout()->dynamic_count(), offsets.size()));
    }
    // Dynamic offsets follow the binding order.
    std::size_t k = 0;
    const auto& bl = g->layout()->entries();
    const auto& be = BindGroup::Private::entries(*g);
    for (std::size_t i = 0; i < bl.size(); ++i) {
      if (!bl[i].has_dynamic_offset) continue;
      std::uint32_t off = offsets[k++];
      std::uint32_t align = bl[i].type == BindingType::UniformBuffer ? l.min_uniform_buffer_offset_alignment
                                                                     : l.min_storage_buffer_offset_alignment;
      if (off % align != 0) {
        return invalidate(e, fmt::format("dynamic offset {} is not a multiple of {}", off, align));
      }
      const BindGroupEntry& en = be[i];
      if (en.offset + en.size + off > en.buffer->size()) {
        return invalidate(e, fmt::format("dynamic offset {} puts binding {} outside its buffer", off, bl[i].binding));
      }
    }
    if (e.bound_groups_.size() <= index) e.bound_groups_.resize(index + 1);
    e.bound_groups_[index] = g;
    Command c{Kind::SetBindGroup};
    c.group = g;
    c.u[0] = index;
    c.offsets.assign(offsets.begin(), offsets.end());
    push(e, std::move(c));
  }

  static bool ready(CommandEncoder& e, bool indexed) {
    if (!e.render_pipeline_) {
      invalidate(e, "draw without a pipeline");
      return false;
    }
    for (std::size_t i = 0; i < e.render_pipeline_->vertex_buffer_count(); ++i) {
      if (i >= e.vertex_bound_.size() || !e.vertex_bound_[i]) {
        invalidate(e, fmt::format("vertex buffer {} is not set", i));
        return false;
      }
    }
    if (indexed && !e.index_bound_) {
      invalidate(e, "indexed draw without an index buffer");
      return false;
    }
    return check_groups(e, e.render_pipeline_->layout());
  }

  // The vertices (non-indexed draws) and instances a draw reads lie inside
  // the bound vertex buffers.
  static bool check_vertex_ranges(CommandEncoder& e, bool indexed, std::uint32_t vertex_count,
                                  std::uint32_t instance_count, std::uint32_t first_vertex,
                                  std::uint32_t first_instance) {
    const auto& layouts = e.render_pipeline_->vertex_buffers();
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      const VertexBufferLayout& l = layouts[i];
      bool per_instance = l.step_mode == VertexStepMode::Instance;
      if (!per_instance && indexed) continue;
      std::uint64_t count = per_instance ? instance_count : vertex_count;
      std::uint64_t first = per_instance ? first_instance : first_vertex;
      if (count == 0) continue;
      std::uint64_t end = 0;
      for (const auto& a : l.attributes) end = std::max(end, a.offset + vertex_size(a.format));
      std::uint64_t need = (first + count - 1) * l.array_stride + end;
      if (need > e.vertex_size_[i]) {
        invalidate(e, fmt::format("draw reads {} bytes of vertex buffer {}, which holds {}", need, i,
                                  e.vertex_size_[i]));
        return false;
      }
    }
    return true;
  }

  static std::uint64_t vertex_size(VertexFormat f) {
    switch (f) {
      case VertexFormat::Float32x2: return 8;
      case VertexFormat::Float32x3: return 12;
      case VertexFormat::Float32x4: return 16;
      default: return 4;
    }
  }

  static bool check_buffer_range(CommandEncoder& e, const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                                 std::uint64_t size, std::uint32_t usage, std::string_view what) {
    if (!b) {
      invalidate(e, fmt::format("{}: no buffer", what));
      return false;
    }
    if (!(b->usage() & usage)) {
      invalidate(e, fmt::format("{}: buffer \"{}\" lacks the needed usage", what, b->label()));
      return false;
    }
    if (offset > b->size() || size > b->size() - offset) {
      invalidate(e, fmt::format("{}: range {}+{} is outside buffer \"{}\" of {} bytes", what, offset, size,
                                b->label(), b->size()));
      return false;
    }
    return true;
  }

  static bool check_image_copy(CommandEncoder& e, const ImageCopyBuffer& buf, const ImageCopyTexture& tex,
                               const Extent3d& size, bool to_texture) {
    std::string_view what = to_texture ? "buffer-to-texture copy" : "texture-to-buffer copy";
    if (!tex.texture) {
      invalidate(e, fmt::format("{}: no texture", what));
      return false;
    }
    const Texture& t = *tex.texture;
    if (!(t.usage() & (to_texture ? TextureUsage::CopyDst : TextureUsage::CopySrc))) {
      invalidate(e, fmt::format("{}: texture \"{}\" lacks the copy usage", what, t.label()));
      return false;
    }
    if (std::uint64_t{tex.x} + size.width > t.size().width || std::uint64_t{tex.y} + size.height > t.size().height ||
        std::uint64_t{tex.array_layer} + size.depth_or_array_layers > t.size().depth_or_array_layers) {
      invalidate(e, fmt::format("{}: region is outside texture \"{}\"", what, t.label()));
      return false;
    }
    std::uint32_t bpt = bytes_per_texel(t.format());
    if (buf.bytes_per_row % 256 != 0 || buf.bytes_per_row < std::uint64_t{size.width} * bpt) {
      invalidate(e, fmt::format("{}: bytes per row {} must be a multiple of 256 and hold a row", what,
                                buf.bytes_per_row));
      return false;
    }
    if (buf.offset % bpt != 0) {
      invalidate(e, fmt::format("{}: buffer offset {} is not a multiple of the texel size", what, buf.offset));
      return false;
    }
    std::uint32_t rows = buf.rows_per_image ? buf.rows_per_image : size.height;
    if (rows < size.height) {
      invalidate(e, fmt::format("{}: rows per image {} is below the copy height", what, rows));
      return false;
    }
    std::uint64_t need = 0;
    if (size.width && size.height && size.depth_or_array_layers) {
      need = std::uint64_t{buf.bytes_per_row} * rows * (size.depth_or_array_layers - 1) +
             std::uint64_t{buf.bytes_per_row} * (size.height - 1) + std::uint64_t{size.width} * bpt;
    }
    return check_buffer_range(e, buf.buffer, buf.offset, need, to_texture ? BufferUsage::CopySrc : BufferUsage::CopyDst,
                              what);
  }

  // Records a copy between a buffer and a texture in either direction.
  static void push_image_copy(CommandEncoder& e, Kind kind, const ImageCopyBuffer& buf,
                              const ImageCopyTexture& tex, Extent3d size, bool buffer_to_texture) {
    if (!usable(e, State::Open)) return;
    if (!check_image_copy(e, buf, tex, size, buffer_to_texture)) return;
    if (!size.width || !size.height || !size.depth_or_array_layers) return;
    Command c{kind};
    c.buffer = buf.buffer;
    c.texture = tex.texture;
    c.u[0] = buf.offset;
    c.u[1] = buf.bytes_per_row / bytes_per_texel(tex.texture->format());
    c.u[2] = buf.rows_per_image ? buf.rows_per_image : size.height;
    c.u[3] = tex.x;
    c.u[4] = tex.y;
    c.u[5] = tex.array_layer;
    c.u[6] = (std::uint64_t{size.width} << 32) | size.height;
    c.u[7] = size.depth_or_array_layers;
    push(e, std::move(c));
  }
};


ComputePassEncoder CommandEncoder::begin_compute_pass(std::string_view) {
  if (Private::usable(*this, State::Open)) {
    state_ = State::InCompute;
    compute_pipeline_.reset();
    bound_groups_.clear();
    Private::push(*this, Command{Kind::BeginCompute});
  }
  return ComputePassEncoder(this);
}

void ComputePassEncoder::set_pipeline(const std::shared_ptr<ComputePipeline>& p) {
  auto& e = *encoder_;
  if (!CommandEncoder::Private::usable(e, CommandEncoder::State::InCompute)) return;
  if (!p) return CommandEncoder::Private::invalidate(e, "null compute pipeline");
  e.compute_pipeline_ = p;
  Command c{Kind::SetComputePipeline};
  c.compute = p;
  CommandEncoder::Private::push(e, std::move(c));
}

void ComputePassEncoder::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                        std::span<const std::uint32_t> offsets) {
  CommandEncoder::Private::set_bind_group(*encoder_, CommandEncoder::State::InCompute, index, group, offsets);
}

void ComputePassEncoder::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  auto& e = *encoder_;
  if (!CommandEncoder::Private::usable(e, CommandEncoder::State::InCompute)) return;
  std::uint32_t max = e.shared_->limits.max_compute_workgroups_per_dimension;
  if (x > max || y > max || z > max) {
    return CommandEncoder::Private::invalidate(
        e, fmt::format("dispatch of {}x{}x{} workgroups exceeds the limit of {} per dimension", x, y, z, max));
  }
  if (!e.compute_pipeline_) return CommandEncoder::Private::invalidate(e, "dispatch without a pipeline");
  if (!CommandEncoder::Private::check_groups(e, e.compute_pipeline_->layout())) return;
  Command c{Kind::Dispatch};
  c.u[0] = x;
  c.u[1] = y;
  c.u[2] = z;
  CommandEncoder::Private::push(e, std::move(c));
}

void ComputePassEncoder::end() {
  auto& e = *encoder_;
  if (!CommandEncoder::Private::usable(e, CommandEncoder::State::InCompute)) return;
  e.state_ = CommandEncoder::State::Open;
  CommandEncoder::Private::push(e, Command{Kind::EndCompute});
}

RenderPassEncoder CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  if (!Private::usable(*this, State::Open)) return RenderPassEncoder(this);
  if (desc.color_attachments.empty()) {
    Private::invalidate(*this, "render pass without colour attachments");
    return RenderPassEncoder(this);
  }
  pass_formats_.clear();
  std::uint32_t w = 0, h = 0;
  for (const auto& a : desc.color_attachments) {
    if (!a.view) {
      Private::invalidate(*this, "render pass attachment without a view");
      return RenderPassEncoder(this);
    }
    const Texture& t = *a.view->texture();
    if (!(t.usage() & TextureUsage::RenderAttachment) || a.view->array_layer_count() != 1) {
      Private::invalidate(*this, fmt::format("texture \"{}\" cannot be a render attachment", t.label()));
      return RenderPassEncoder(this);
    }
    if (w == 0) {
      w = t.size().width;
      h = t.size().height;
    } else if (w != t.size().width || h != t.size().height) {
      Private::invalidate(*this, "render pass attachments differ in size");
      return RenderPassEncoder(this);
    }
    pass_formats_.push_back(t.format());
  }
  pass_width_ = w;
  pass_height_ = h;
  state_ = State::InRender;
  render_pipeline_.reset();
  bound_groups_.clear();
  vertex_bound_.assign(shared_->limits.max_vertex_buffers, false);
  vertex_size_.assign(shared_->limits.max_vertex_buffers, 0);
  index_bound_ = false;
  Command c{Kind::BeginRender};
  c.attachments = desc.color_attachments;
  c.u[0] = w;
  c.u[1] = h;
  Private::push(*this, std::move(c));
  return RenderPassEncoder(this);
}

void RenderPassEncoder::set_pipeline(const std::shared_ptr<RenderPipeline>& p) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (!p) return P::invalidate(e, "null render pipeline");
  if (p->targets().size() != e.pass_formats_.size()) return P::invalidate(e, "pipeline targets differ from the pass");
  for (std::size_t i = 0; i < e.pass_formats_.size(); ++i) {
    if (p->targets()[i].format != e.pass_formats_[i]) {
      return P::invalidate(e, "pipeline target format differs from the pass attachment");
    }
  }
  e.render_pipeline_ = p;
  Command c{Kind::SetRenderPipeline};
  c.render = p;
  P::push(e, std::move(c));
}

void RenderPassEncoder::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                       std::span<const std::uint32_t> offsets) {
  CommandEncoder::Private::set_bind_group(*encoder_, CommandEncoder::State::InRender, index, group, offsets);
}

void RenderPassEncoder::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                          std::uint64_t offset, std::uint64_t size) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (slot >= e.vertex_bound_.size()) return P::invalidate(e, fmt::format("vertex buffer slot {} is beyond the limit", slot));
  if (buffer && size == 0 && offset <= buffer->size()) size = buffer->size() - offset;
  if (!P::check_buffer_range(e, buffer, offset, size, BufferUsage::Vertex, "vertex buffer")) return;
  e.vertex_bound_[slot] = true;
  e.vertex_size_[slot] = size;
  Command c{Kind::SetVertexBuffer};
  c.buffer = buffer;
  c.u[0] = slot;
  c.u[1] = offset;
  P::push(e, std::move(c));
}

void RenderPassEncoder::set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format,
                                         std::uint64_t offset, std::uint64_t size) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (buffer && size == 0 && offset <= buffer->size()) size = buffer->size() - offset;
  if (!P::check_buffer_range(e, buffer, offset, size, BufferUsage::Index, "index buffer")) return;
  std::uint64_t isz = format == IndexFormat::Uint16 ? 2 : 4;
  if (offset % isz != 0) return P::invalidate(e, fmt::format("index buffer offset {} is misaligned", offset));
  e.index_bound_ = true;
  e.index_format_ = format;
  e.index_capacity_ = size / isz;
  Command c{Kind::SetIndexBuffer};
  c.buffer = buffer;
  c.u[0] = offset;
  c.u[1] = static_cast<std::uint64_t>(format);
  P::push(e, std::move(c));
}

void RenderPassEncoder::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (!(w > 0) || !(h > 0) || !(min_depth >= 0 && min_depth <= max_depth && max_depth <= 1)) {
    return P::invalidate(e, "invalid viewport");
  }
  Command c{Kind::SetViewport};
  c.f[0] = x;
  c.f[1] = y;
  c.f[2] = w;
  c.f[3] = h;
  c.f[4] = min_depth;
  c.f[5] = max_depth;
  P::push(e, std::move(c));
}

void RenderPassEncoder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (std::uint64_t{x} + w > e.pass_width_ || std::uint64_t{y} + h > e.pass_height_) {
    return P::invalidate(e, fmt::format("scissor {},{} {}x{} is outside the {}x{} attachment", x, y, w, h,
                                        e.pass_width_, e.pass_height_));
  }
  Command c{Kind::SetScissor};
  c.u[0] = x;
  c.u[1] = y;
  c.u[2] = w;
  c.u[3] = h;
  P::push(e, std::move(c));
}

namespace {
bool ready_to_draw(CommandEncoder& e, bool indexed) { return CommandEncoder::Private::ready(e, indexed); }
}  // namespace

void RenderPassEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                             std::uint32_t first_instance) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (!ready_to_draw(e, false)) return;
  if (!P::check_vertex_ranges(e, false, vertex_count, instance_count, first_vertex, first_instance)) return;
  Command c{Kind::Draw};
  c.u[0] = vertex_count;
  c.u[1] = instance_count;
  c.u[2] = first_vertex;
  c.u[3] = first_instance;
  P::push(e, std::move(c));
}

void RenderPassEncoder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                                     std::uint32_t first_index, std::int32_t base_vertex,
                                     std::uint32_t first_instance) {
  auto& e = *encoder_;
  using P = CommandEncoder::Private;
  if (!P::usable(e, CommandEncoder::State::InRender)) return;
  if (!ready_to_draw(e, true)) return;
  if (!P::check_vertex_ranges(e, true, 0, instance_count, 0, first_instance)) return;
  if (std::uint64_t{first_index} + index_count > e.index_capacity_) {
    return P::invalidate(e, fmt::format("indexed draw of {}+{} indices overruns the index buffer of {}", first_index,
                                        index_count, e.index_capacity_));
  }
  Command c{Kind::DrawIndexed};
  c.u[0] = index_count;
  c.u[1] = instance_count;
  c.u[2] = first_index;
  c.u[3] = static_cast<std::uint64_t>(static_cast<std::int64_t>(base_vertex));
  c.u[4] = first_instance;
  P::push(e, std::move(c));
}

void RenderPassEncoder::end() {
  auto& e = *encoder_;
  if (!CommandEncoder::Private::usable(e, CommandEncoder::State::InRender)) return;
  e.state_ = CommandEncoder::State::Open;
  CommandEncoder::Private::push(e, Command{Kind::EndRender});
}

void CommandEncoder::copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src, std::uint64_t src_offset,
                                           const std::shared_ptr<Buffer>& dst, std::uint64_t dst_offset,
                                           std::uint64_t size) {
  if (!Private::usable(*this, State::Open)) return;
  if (src_offset % 4 != 0 || dst_offset % 4 != 0 || size % 4 != 0) {
    return Private::invalidate(*this, fmt::format("buffer copy offsets ({}, {}) and size {} must be multiples of 4",
                                                  src_offset, dst_offset, size));
  }
  if (!Private::check_buffer_range(*this, src, src_offset, size, BufferUsage::CopySrc, "buffer copy source")) return;
  if (!Private::check_buffer_range(*this, dst, dst_offset, size, BufferUsage::CopyDst, "buffer copy destination")) {
    return;
  }
  if (src == dst) return Private::invalidate(*this, "buffer copy within one buffer");
  if (size == 0) return;
  Command c{Kind::CopyBufferToBuffer};
  c.buffer = src;
  c.buffer2 = dst;
  c.u[0] = src_offset;
  c.u[1] = dst_offset;
  c.u[2] = size;
  Private::push(*this, std::move(c));
}

void CommandEncoder::copy_buffer_to_texture(const ImageCopyBuffer& src, const ImageCopyTexture& dst, Extent3d size) {
  Private::push_image_copy(*this, Kind::CopyBufferToTexture, src, dst, size, true);
}

void CommandEncoder::copy_texture_to_buffer(const ImageCopyTexture& src, const ImageCopyBuffer& dst, Extent3d size) {
  Private::push_image_copy(*this, Kind::CopyTextureToBuffer, dst, src, size, false);
}

void CommandEncoder::clear_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint64_t size) {
  if (!Private::usable(*this, State::Open)) return;
  if (buffer && size == 0 && offset <= buffer->size()) size = buffer->size() - offset;
  if (offset % 4 != 0 || size % 4 != 0) {
    return Private::invalidate(*this, fmt::format("buffer clear offset {} and size {} must be multiples of 4", offset,
                                                  size));
  }
  if (!Private::check_buffer_range(*this, buffer, offset, size, BufferUsage::CopyDst, "buffer clear")) return;
  if (size == 0) return;
  Command c{Kind::ClearBuffer};
  c.buffer = buffer;
  c.u[0] = offset;
  c.u[1] = size;
  Private::push(*this, std::move(c));
}

Result<std::shared_ptr<CommandBuffer>> CommandEncoder::finish() {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  if (!error_ && state_ != State::Open) {
    Private::invalidate(*this, state_ == State::Finished ? "finished twice" : "a pass was not ended");
  }
  state_ = State::Finished;
  if (error_) {
    Error e = *error_;
    s.report(e);
    return std::unexpected(std::move(e));
  }
  std::shared_ptr<CommandBuffer> out(new CommandBuffer());
  out->shared_ = shared_;
  out->commands_ = std::move(commands_);
  commands_ = std::make_unique<std::vector<Command>>();
  return out;
}

// ---------------------------------------------------------------- queue

SubmissionIndex Queue::last_submission() const {
  std::lock_guard lock(shared_->queue_mutex);
  return shared_->last_submitted;
}

void Queue::on_submitted_work_done(std::function<void(WorkDoneStatus)> callback) {
  std::lock_guard lock(shared_->queue_mutex);
  shared_->callbacks.push_back(PendingCallback{shared_->last_submitted, [cb = std::move(callback)](bool lost) {
                                                 if (cb) cb(lost ? WorkDoneStatus::DeviceLost : WorkDoneStatus::Success);
                                               }});
}

void Queue::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  DeviceShared& s = *shared_;
  if (s.lost) return;
  if (!buffer) return s.report(Error{ErrorType::Validation, "write_buffer without a buffer"});
  if (!(buffer->usage() & BufferUsage::CopyDst)) {
    return s.report(Error{ErrorType::Validation,
                          fmt::format("write_buffer: buffer \"{}\" lacks copy-destination usage", buffer->label())});
  }
  if (offset % 4 != 0 || data.size() % 4 != 0) {
    return s.report(Error{ErrorType::Validation, fmt::format("write_buffer: offset {} and size {} must be multiples of 4",
                                                             offset, data.size())});
  }
  if (offset > buffer->size() || data.size() > buffer->size() - offset) {
    return s.report(Error{ErrorType::Validation, fmt::format("write_buffer: range {}+{} is outside buffer \"{}\" of {} "
                                                             "bytes", offset, data.size(), buffer->label(),
                                                             buffer->size())});
  }
  if (buffer->is_mapped()) {
    return s.report(Error{ErrorType::Validation, fmt::format("write_buffer: buffer \"{}\" is mapped", buffer->label())});
  }
  if (data.empty()) return;
  auto staging = s.make_buffer("write_buffer staging", data.size(), BufferUsage::CopySrc, true);
  if (!staging) return;
  void* p = nullptr;
  VkResult r = vkMapMemory(s.device, Buffer::Private::memory(**staging), 0, VK_WHOLE_SIZE, 0, &p);
  if (r != VK_SUCCESS) return (void)s.vk_fail(r, "write_buffer staging");
  std::memcpy(p, data.data(), data.size());
  vkUnmapMemory(s.device, Buffer::Private::memory(**staging));
  std::lock_guard lock(s.queue_mutex);
  PendingOp op{PendingOp::Kind::CopyBuffer};
  op.staging = std::move(*staging);
  op.buffer = buffer;
  op.offset = offset;
  op.size = data.size();
  s.pending.push_back(std::move(op));
}

void Queue::write_texture(const ImageCopyTexture& dst, std::span<const std::byte> data, const TextureDataLayout& layout,
                          Extent3d size) {
  DeviceShared& s = *shared_;
  if (s.lost) return;
  if (!dst.texture) return s.report(Error{ErrorType::Validation, "write_texture without a texture"});
  const Texture& t = *dst.texture;
  if (!(t.usage() & TextureUsage::CopyDst)) {
    return s.report(Error{ErrorType::Validation,
                          fmt::format("write_texture: texture \"{}\" lacks copy-destination usage", t.label())});
  }
  if (std::uint64_t{dst.x} + size.width > t.size().width || std::uint64_t{dst.y} + size.height > t.size().height ||
      std::uint64_t{dst.array_layer} + size.depth_or_array_layers > t.size().depth_or_array_layers) {
    return s.report(Error{ErrorType::Validation, fmt::format("write_texture: region is outside texture \"{}\"", t.label())});
  }
  std::uint32_t bpt = bytes_per_texel(t.format());
  std::uint64_t row = std::uint64_t{size.width} * bpt;
  std::uint32_t rows = layout.rows_per_image ? layout.rows_per_image : size.height;
  if (!size.width || !size.height || !size.depth_or_array_layers) return;
  if (layout.bytes_per_row < row || rows < size.height) {
    return s.report(Error{ErrorType::Validation, "write_texture: bytes per row or rows per image too small"});
  }
  std::uint64_t need = std::uint64_t{layout.bytes_per_row} * rows * (size.depth_or_array_layers - 1) +
                       std::uint64_t{layout.bytes_per_row} * (size.height - 1) + row;
  if (layout.offset > data.size() || need > data.size() - layout.offset) {
    return s.report(Error{ErrorType::Validation, fmt::format("write_texture: {} bytes of data, {} needed", data.size(),
                                                             layout.offset + need)});
  }
  std::uint64_t tight = row * size.height * size.depth_or_array_layers;
  auto staging = s.make_buffer("write_texture staging", tight, BufferUsage::CopySrc, true);
  if (!staging) return;
  void* p = nullptr;
  VkResult r = vkMapMemory(s.device, Buffer::Private::memory(**staging), 0, VK_WHOLE_SIZE, 0, &p);
  if (r != VK_SUCCESS) return (void)s.vk_fail(r, "write_texture staging");
  auto* out = static_cast<std::byte*>(p);
  for (std::uint32_t l = 0; l < size.depth_or_array_layers; ++l) {
    for (std::uint32_t y = 0; y < size.height; ++y) {
      std::memcpy(out, data.data() + layout.offset + std::uint64_t{layout.bytes_per_row} * (rows * l + y), row);
      out += row;
    }
  }
  vkUnmapMemory(s.device, Buffer::Private::memory(**staging));
  std::lock_guard lock(s.queue_mutex);
  PendingOp op{PendingOp::Kind::CopyBufferToImage};
  op.staging = std::move(*staging);
  op.texture = dst.texture;
  op.region.bufferOffset = 0;
  op.region.bufferRowLength = 0;
  op.region.bufferImageHeight = 0;
  op.region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, dst.array_layer, size.depth_or_array_layers};
  op.region.imageOffset = {static_cast<std::int32_t>(dst.x), static_cast<std::int32_t>(dst.y), 0};
  op.region.imageExtent = {size.width, size.height, 1};
  s.pending.push_back(std::move(op));
}

Result<SubmissionIndex> Queue::submit(const std::shared_ptr<CommandBuffer>& buffer) {
  return submit(std::span<const std::shared_ptr<CommandBuffer>>(&buffer, 1));
}

Result<SubmissionIndex> Queue::submit(std::span<const std::shared_ptr<CommandBuffer>> buffers) {
  return device_->submit_with(buffers, {});
}

Result<SubmissionIndex> Device::submit_with(std::span<const std::shared_ptr<CommandBuffer>> buffers,
                                            const PresentSubmit& present) {
  DeviceShared& s = *shared_;
  if (s.lost) return s.lost_error();
  std::vector<std::unique_ptr<std::vector<Command>>> lists;
  for (const auto& b : buffers) {
    if (!b || !b->commands_ || b->submitted_) {
      for (std::size_t i = 0; i < lists.size(); ++i) buffers[i]->commands_ = std::move(lists[i]);
      return s.fail(ErrorType::Validation, "a command buffer was submitted twice or is invalid");
    }
    // No buffer may be mapped while the GPU uses it.
    auto check = [&](const std::shared_ptr<Buffer>& buf) { return !buf || !buf->is_mapped(); };
    for (const auto& c : *b->commands_) {
      bool ok = check(c.buffer) && check(c.buffer2);
      if (ok && c.group) {
        for (const auto& en : BindGroup::Private::entries(*c.group)) ok = ok && check(en.buffer);
      }
      if (!ok) {
        for (std::size_t i = 0; i < lists.size(); ++i) buffers[i]->commands_ = std::move(lists[i]);
        return s.fail(ErrorType::Validation, "a buffer used by the submission is mapped");
      }
    }
    lists.push_back(std::move(b->commands_));
  }
  for (const auto& b : buffers) b->submitted_ = true;
  Result<SubmissionIndex> r;
  {
    std::lock_guard lock(s.queue_mutex);
    r = s.submit_locked(std::move(lists), present.wait, present.signal);
  }
  if (!r) {
    // Reported outside the queue lock: handlers may call back into the device.
    s.report(r.error());
    if (r.error().type == ErrorType::DeviceLost) return s.lost_error();
  }
  return r;
}

// ---------------------------------------------------------------- recording

namespace {

void full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                       nullptr, 0, nullptr);
}

void image_layout(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  ib.oldLayout = from;
  ib.newLayout = to;
  ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &ib);
}

void mark_buffer(const std::shared_ptr<Buffer>& b, SubmissionIndex index) {
  if (b) Buffer::Private::set_last_use(*b, index);
}

// Swapchain images enter a submission undefined, stay GENERAL while it draws
// into or copies from them, and leave it ready to present.
void enter_general(VkCommandBuffer cmd, const std::shared_ptr<Texture>& tex, std::vector<std::shared_ptr<Texture>>& presentable) {
  if (!tex || !Texture::Private::presentable(*tex)) return;
  if (std::find(presentable.begin(), presentable.end(), tex) != presentable.end()) return;
  image_layout(cmd, tex->handle(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  presentable.push_back(tex);
}

void record(DeviceShared& s, VkCommandBuffer cmd, std::vector<Command>& list, SubmissionIndex index,
            std::vector<std::shared_ptr<Texture>>& presentable) {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipelineBindPoint point = VK_PIPELINE_BIND_POINT_COMPUTE;
  std::vector<const Command*> groups;
  bool groups_dirty = false;
  // Each dispatch sees the writes of the dispatches before it in its pass.
  bool dispatched = false;
  auto flush_groups = [&] {
    if (!groups_dirty || layout == VK_NULL_HANDLE) return;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!groups[i]) continue;
      VkDescriptorSet set = groups[i]->group->handle();
      vkCmdBindDescriptorSets(cmd, point, layout, static_cast<std::uint32_t>(i), 1, &set,
                              static_cast<std::uint32_t>(groups[i]->offsets.size()), groups[i]->offsets.data());
    }
    groups_dirty = false;
  };
  for (Command& c : list) {
    mark_buffer(c.buffer, index);
    mark_buffer(c.buffer2, index);
    if (c.group) {
      for (const auto& en : BindGroup::Private::entries(*c.group)) mark_buffer(en.buffer, index);
    }
    switch (c.kind) {
      case Kind::BeginCompute:
        full_barrier(cmd);
        dispatched = false;
        groups.clear();
        layout = VK_NULL_HANDLE;
        point = VK_PIPELINE_BIND_POINT_COMPUTE;
        break;
      case Kind::EndCompute: break;
      case Kind::BeginRender: {
        full_barrier(cmd);
        groups.clear();
        layout = VK_NULL_HANDLE;
        point = VK_PIPELINE_BIND_POINT_GRAPHICS;
        std::vector<VkRenderingAttachmentInfo> atts;
        for (const auto& a : c.attachments) {
          const auto& tex = a.view->texture();
          enter_general(cmd, tex, presentable);
          VkRenderingAttachmentInfo ai{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
          ai.imageView = a.view->handle();
          ai.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
          ai.loadOp = a.load_op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
          ai.storeOp = a.store_op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
          const TextureFormat f = tex->format();
          if (f == TextureFormat::R32Uint) {
            ai.clearValue.color.uint32[0] = static_cast<std::uint32_t>(a.clear_value.r);
          } else {
            ai.clearValue.color.float32[0] = static_cast<float>(a.clear_value.r);
            ai.clearValue.color.float32[1] = static_cast<float>(a.clear_value.g);
            ai.clearValue.color.float32[2] = static_cast<float>(a.clear_value.b);
            ai.clearValue.color.float32[3] = static_cast<float>(a.clear_value.a);
          }
          atts.push_back(ai);
        }
        VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
        ri.renderArea = {{0, 0}, {static_cast<std::uint32_t>(c.u[0]), static_cast<std::uint32_t>(c.u[1])}};
        ri.layerCount = 1;
        ri.colorAttachmentCount = static_cast<std::uint32_t>(atts.size());
        ri.pColorAttachments = atts.data();
        s.begin_rendering(cmd, &ri);
        VkViewport vp{0, 0, static_cast<float>(c.u[0]), static_cast<float>(c.u[1]), 0, 1};
        vkCmdSetViewport(cmd, 0, 1, &vp);
        VkRect2D sc{{0, 0}, {static_cast<std::uint32_t>(c.u[0]), static_cast<std::uint32_t>(c.u[1])}};
        vkCmdSetScissor(cmd, 0, 1, &sc);
        break;
      }
      case Kind::EndRender:
        s.end_rendering(cmd);
        break;
      case Kind::SetComputePipeline:
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.compute->handle());
        layout = c.compute->layout()->handle();
        groups_dirty = true;
        break;
      case Kind::SetRenderPipeline:
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, c.render->handle());
        layout = c.render->layout()->handle();
        groups_dirty = true;
        break;
      case Kind::SetBindGroup:
        if (groups.size() <= c.u[0]) groups.resize(c.u[0] + 1, nullptr);
        groups[c.u[0]] = &c;
        groups_dirty = true;
        break;
      case Kind::Dispatch:
        if (dispatched) full_barrier(cmd);
        dispatched = true;
        flush_groups();
        vkCmdDispatch(cmd, static_cast<std::uint32_t>(c.u[0]), static_cast<std::uint32_t>(c.u[1]),
                      static_cast<std::uint32_t>(c.u[2]));
        break;
      case Kind::SetVertexBuffer: {
        VkBuffer vb = c.buffer->handle();
        VkDeviceSize off = c.u[1];
        vkCmdBindVertexBuffers(cmd, static_cast<std::uint32_t>(c.u[0]), 1, &vb, &off);
        break;
      }
      case Kind::SetIndexBuffer:
        vkCmdBindIndexBuffer(cmd, c.buffer->handle(), c.u[0],
                             c.u[1] == static_cast<std::uint64_t>(IndexFormat::Uint16) ? VK_INDEX_TYPE_UINT16
                                                                                        : VK_INDEX_TYPE_UINT32);
        break;
      case Kind::SetViewport: {
        VkViewport vp{c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]};
        vkCmdSetViewport(cmd, 0, 1, &vp);
        break;
      }
      case Kind::SetScissor: {
        VkRect2D sc{{static_cast<std::int32_t>(c.u[0]), static_cast<std::int32_t>(c.u[1])},
                    {static_cast<std::uint32_t>(c.u[2]), static_cast<std::uint32_t>(c.u[3])}};
        vkCmdSetScissor(cmd, 0, 1, &sc);
        break;
      }
      case Kind::Draw:
        flush_groups();
        vkCmdDraw(cmd, static_cast<std::uint32_t>(c.u[0]), static_cast<std::uint32_t>(c.u[1]),
                  static_cast<std::uint32_t>(c.u[2]), static_cast<std::uint32_t>(c.u[3]));
        break;
      case Kind::DrawIndexed:
        flush_groups();
        vkCmdDrawIndexed(cmd, static_cast<std::uint32_t>(c.u[0]), static_cast<std::uint32_t>(c.u[1]),
                         static_cast<std::uint32_t>(c.u[2]), static_cast<std::int32_t>(c.u[3]),
                         static_cast<std::uint32_t>(c.u[4]));
        break;
      case Kind::CopyBufferToBuffer: {
        full_barrier(cmd);
        VkBufferCopy r{c.u[0], c.u[1], c.u[2]};
        vkCmdCopyBuffer(cmd, c.buffer->handle(), c.buffer2->handle(), 1, &r);
        break;
      }
      case Kind::CopyBufferToTexture:
      case Kind::CopyTextureToBuffer: {
        full_barrier(cmd);
        enter_general(cmd, c.texture, presentable);
        VkBufferImageCopy r{};
        r.bufferOffset = c.u[0];
        r.bufferRowLength = static_cast<std::uint32_t>(c.u[1]);
        r.bufferImageHeight = static_cast<std::uint32_t>(c.u[2]);
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, static_cast<std::uint32_t>(c.u[5]),
                              static_cast<std::uint32_t>(c.u[7])};
        r.imageOffset = {static_cast<std::int32_t>(c.u[3]), static_cast<std::int32_t>(c.u[4]), 0};
        r.imageExtent = {static_cast<std::uint32_t>(c.u[6] >> 32), static_cast<std::uint32_t>(c.u[6] & 0xffffffffu), 1};
        if (c.kind == Kind::CopyBufferToTexture) {
          vkCmdCopyBufferToImage(cmd, c.buffer->handle(), c.texture->handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
        } else {
          vkCmdCopyImageToBuffer(cmd, c.texture->handle(), VK_IMAGE_LAYOUT_GENERAL, c.buffer->handle(), 1, &r);
        }
        break;
      }
      case Kind::ClearBuffer:
        full_barrier(cmd);
        vkCmdFillBuffer(cmd, c.buffer->handle(), c.u[0], c.u[1], 0);
        break;
    }
  }
}

}  // namespace

Result<SubmissionIndex> DeviceShared::submit_locked(std::vector<std::unique_ptr<std::vector<Command>>> lists,
                                                    VkSemaphore wait, VkSemaphore signal) {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (!free_cmds.empty()) {
    cmd = free_cmds.back();
    free_cmds.pop_back();
    vkResetCommandBuffer(cmd, 0);
  } else {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkResult r = vkAllocateCommandBuffers(device, &ai, &cmd);
    if (r != VK_SUCCESS) return std::unexpected(vk_error(r, "command buffer allocation"));
  }
  SubmissionIndex index = last_submitted + 1;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &bi);
  // Everything before this submission (other submissions, host writes) is
  // visible to it.
  full_barrier(cmd);
  std::vector<PendingOp> ops;
  ops.swap(pending);
  for (PendingOp& op : ops) {
    switch (op.kind) {
      case PendingOp::Kind::FillBuffer:
        vkCmdFillBuffer(cmd, op.buffer->handle(), op.offset, op.size, 0);
        mark_buffer(op.buffer, index);
        break;
      case PendingOp::Kind::CopyBuffer: {
        VkBufferCopy r{0, op.offset, op.size};
        vkCmdCopyBuffer(cmd, op.staging->handle(), op.buffer->handle(), 1, &r);
        mark_buffer(op.buffer, index);
        break;
      }
      case PendingOp::Kind::InitImage: {
        image_layout(cmd, op.texture->handle(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        VkClearColorValue zero{};
        VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
        vkCmdClearColorImage(cmd, op.texture->handle(), VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
        break;
      }
      case PendingOp::Kind::CopyBufferToImage:
        vkCmdCopyBufferToImage(cmd, op.staging->handle(), op.texture->handle(), VK_IMAGE_LAYOUT_GENERAL, 1,
                               &op.region);
        break;
    }
    // Pending operations may touch the same object in order (zero, then write).
    full_barrier(cmd);
  }
  std::vector<std::shared_ptr<Texture>> presentable;
  for (auto& l : lists) record(*this, cmd, *l, index, presentable);
  for (const auto& tex : presentable) {
    image_layout(cmd, tex->handle(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  // Results become visible to the host once the submission completes.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                       nullptr);
  VkResult r = vkEndCommandBuffer(cmd);
  if (r != VK_SUCCESS) {
    free_cmds.push_back(cmd);
    pending.insert(pending.begin(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
    return std::unexpected(vk_error(r, "command recording"));
  }

  std::uint64_t signal_values[2] = {index, 0};
  VkSemaphore signals[2] = {timeline, signal};
  std::uint64_t wait_value = 0;
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkTimelineSemaphoreSubmitInfo ti{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ti.signalSemaphoreValueCount = signal ? 2 : 1;
  ti.pSignalSemaphoreValues = signal_values;
  ti.waitSemaphoreValueCount = wait ? 1 : 0;
  ti.pWaitSemaphoreValues = &wait_value;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.pNext = &ti;
  si.waitSemaphoreCount = wait ? 1 : 0;
  si.pWaitSemaphores = &wait;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  si.signalSemaphoreCount = signal ? 2 : 1;
  si.pSignalSemaphores = signals;
  r = vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE);
  if (r != VK_SUCCESS) {
    free_cmds.push_back(cmd);
    pending.insert(pending.begin(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
    return std::unexpected(vk_error(r, "queue submission"));
  }
  last_submitted = index;
  if (stall_next) {
    stall_next = false;
    if (stalled_from == 0) stalled_from = index;
  }
  Submission sub;
  sub.index = index;
  sub.cmd = cmd;
  sub.commands = std::move(lists);
  sub.pending = std::move(ops);
  in_flight.push_back(std::move(sub));
  return index;
}

}  // namespace orvo::gpu
