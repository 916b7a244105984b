#include "gpu/imgui/imgui_renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numeric.h"

ORVO_GPU_SHADER(imgui_vert)
ORVO_GPU_SHADER(imgui_frag)

namespace orvo::ui {

namespace {
constexpr std::string_view kLog = "orvo_ui::imgui_renderer";

std::uintptr_t key_of(ImTextureID id) { return reinterpret_cast<std::uintptr_t>(id); }

std::vector<std::byte> padded(std::size_t size) { return std::vector<std::byte>((size + 3) & ~std::size_t{3}); }
}  // namespace

gpu::Result<std::unique_ptr<ImguiRenderer>> ImguiRenderer::create(std::shared_ptr<gpu::Device> device,
                                                                  gpu::TextureFormat target_format) {
  std::unique_ptr<ImguiRenderer> r(new ImguiRenderer());
  r->device_ = device;
  r->format_ = target_format;
  auto vs = device->create_shader_module(gpu::shaders::imgui_vert);
  if (!vs) return std::unexpected(vs.error());
  auto fs = device->create_shader_module(gpu::shaders::imgui_frag);
  if (!fs) return std::unexpected(fs.error());
  gpu::RenderPipelineDescriptor d;
  d.label = "imgui";
  d.vertex = *vs;
  d.fragment = *fs;
  d.buffers = {{sizeof(ImDrawVert),
                gpu::VertexStepMode::Vertex,
                {{gpu::VertexFormat::Float32x2, offsetof(ImDrawVert, pos), 0},
                 {gpu::VertexFormat::Float32x2, offsetof(ImDrawVert, uv), 1},
                 {gpu::VertexFormat::Unorm8x4, offsetof(ImDrawVert, col), 2}}}};
  gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  d.targets = {{target_format, gpu::BlendState{over, over}}};
  auto p = device->create_render_pipeline(d);
  if (!p) return std::unexpected(p.error());
  r->pipeline_ = *p;
  auto g0 = r->pipeline_->get_bind_group_layout(0);
  if (!g0) return std::unexpected(g0.error());
  auto g1 = r->pipeline_->get_bind_group_layout(1);
  if (!g1) return std::unexpected(g1.error());
  r->frame_layout_ = *g0;
  r->texture_layout_ = *g1;
  gpu::SamplerDescriptor sd;
  sd.label = "imgui-linear";
  sd.mag_filter = sd.min_filter = gpu::FilterMode::Linear;
  auto lin = device->create_sampler(sd);
  if (!lin) return std::unexpected(lin.error());
  sd.label = "imgui-nearest";
  sd.mag_filter = sd.min_filter = gpu::FilterMode::Nearest;
  auto near = device->create_sampler(sd);
  if (!near) return std::unexpected(near.error());
  r->linear_ = *lin;
  r->nearest_ = *near;
  return r;
}

gpu::Result<void> ImguiRenderer::upload_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (!pixels || w <= 0 || h <= 0) return std::unexpected(gpu::Error{gpu::ErrorType::Validation, "empty font atlas"});
  auto tex = device_->create_texture({"imgui-fonts",
                                      {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1},
                                      gpu::TextureFormat::Rgba8Unorm,
                                      gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!tex) return std::unexpected(tex.error());
  std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  device_->queue().write_texture({*tex}, std::as_bytes(std::span(pixels, bytes)),
                                 {0, static_cast<std::uint32_t>(w) * 4, static_cast<std::uint32_t>(h)},
                                 {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1});
  auto view = device_->create_view(*tex);
  if (!view) return std::unexpected(view.error());
  if (font_id_) unregister_texture(font_id_);
  auto id = register_texture(*view, gpu::FilterMode::Linear);
  if (!id) return std::unexpected(id.error());
  font_id_ = *id;
  io.Fonts->SetTexID(font_id_);
  return {};
}

gpu::Result<ImTextureID> ImguiRenderer::register_texture(std::shared_ptr<gpu::TextureView> view,
                                                         gpu::FilterMode filter) {
  auto group = device_->create_bind_group(
      {"imgui-texture", texture_layout_,
       {{0, filter == gpu::FilterMode::Linear ? linear_ : nearest_}, {1, std::move(view)}}});
  if (!group) return std::unexpected(group.error());
  std::uintptr_t id = next_id_++;
  textures_[id] = *group;
  return reinterpret_cast<ImTextureID>(id);
}

void ImguiRenderer::unregister_texture(ImTextureID id) { textures_.erase(key_of(id)); }

gpu::Result<void> ImguiRenderer::encode(gpu::CommandEncoder& encoder, const ImDrawData* data,
                                        const std::shared_ptr<gpu::TextureView>& target,
                                        std::optional<gpu::Color> clear) {
  if (!target) return std::unexpected(gpu::Error{gpu::ErrorType::Validation, "no render target"});
  const gpu::Extent3d size = target->texture()->size();
  gpu::RenderPassDescriptor rp;
  rp.label = "imgui";
  rp.color_attachments = {{target, clear ? gpu::LoadOp::Clear : gpu::LoadOp::Load, gpu::StoreOp::Store,
                           clear.value_or(gpu::Color{})}};
  bool empty = !data || data->TotalVtxCount <= 0 || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0;
  if (empty) {
    auto pass = encoder.begin_render_pass(rp);
    pass.end();
    return {};
  }

  // All lists in one vertex and one index buffer, fresh for this frame; the
  // layer keeps them alive until the GPU is done.
  auto vtx_bytes = padded(static_cast<std::size_t>(data->TotalVtxCount) * sizeof(ImDrawVert));
  auto idx_bytes = padded(static_cast<std::size_t>(data->TotalIdxCount) * sizeof(ImDrawIdx));
  std::size_t vo = 0, io = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    std::size_t vs = static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
    std::size_t is = static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
    std::memcpy(vtx_bytes.data() + vo, list->VtxBuffer.Data, vs);
    std::memcpy(idx_bytes.data() + io, list->IdxBuffer.Data, is);
    vo += vs;
    io += is;
  }
  auto vb = device_->create_buffer({"imgui-vertices", vtx_bytes.size(), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!vb) return std::unexpected(vb.error());
  auto ib = device_->create_buffer({"imgui-indices", idx_bytes.size(), gpu::BufferUsage::Index | gpu::BufferUsage::CopyDst});
  if (!ib) return std::unexpected(ib.error());
  auto ub = device_->create_buffer({"imgui-frame", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  if (!ub) return std::unexpected(ub.error());
  device_->queue().write_buffer(*vb, 0, vtx_bytes);
  device_->queue().write_buffer(*ib, 0, idx_bytes);
  float frame[4] = {2.0f / data->DisplaySize.x, 2.0f / data->DisplaySize.y,
                    -1.0f - data->DisplayPos.x * (2.0f / data->DisplaySize.x),
                    -1.0f - data->DisplayPos.y * (2.0f / data->DisplaySize.y)};
  device_->queue().write_buffer(*ub, 0, std::as_bytes(std::span(frame)));
  auto frame_group = device_->create_bind_group({"imgui-frame", frame_layout_, {{0, *ub}}});
  if (!frame_group) return std::unexpected(frame_group.error());

  auto pass = encoder.begin_render_pass(rp);
  pass.set_pipeline(pipeline_);
  pass.set_bind_group(0, *frame_group);
  pass.set_vertex_buffer(0, *vb);
  pass.set_index_buffer(*ib, sizeof(ImDrawIdx) == 2 ? gpu::IndexFormat::Uint16 : gpu::IndexFormat::Uint32);
  pass.set_viewport(0, 0, static_cast<float>(size.width), static_cast<float>(size.height));

  const ImVec2 scale = data->FramebufferScale;
  const ImVec2 origin = data->DisplayPos;
  std::uint32_t global_vtx = 0, global_idx = 0;
  std::uintptr_t missing = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      // The clip rectangle in framebuffer pixels, inside the target.
      float x0 = std::max(0.0f, (cmd.ClipRect.x - origin.x) * scale.x);
      float y0 = std::max(0.0f, (cmd.ClipRect.y - origin.y) * scale.y);
      float x1 = std::min(static_cast<float>(size.width), (cmd.ClipRect.z - origin.x) * scale.x);
      float y1 = std::min(static_cast<float>(size.height), (cmd.ClipRect.w - origin.y) * scale.y);
      if (!(x1 > x0) || !(y1 > y0)) continue;
      auto it = textures_.find(key_of(cmd.GetTexID()));
      if (it == textures_.end()) {
        missing = key_of(cmd.GetTexID());
        continue;
      }
      auto sx = core::saturating_cast<std::uint32_t>(x0);
      auto sy = core::saturating_cast<std::uint32_t>(y0);
      auto sw = core::saturating_cast<std::uint32_t>(x1) - sx;
      auto sh = core::saturating_cast<std::uint32_t>(y1) - sy;
      if (sw == 0 || sh == 0) continue;
      pass.set_scissor_rect(sx, sy, sw, sh);
      pass.set_bind_group(1, it->second);
      pass.draw_indexed(cmd.ElemCount, 1, cmd.IdxOffset + global_idx,
                        static_cast<std::int32_t>(cmd.VtxOffset + global_vtx), 0);
    }
    global_vtx += static_cast<std::uint32_t>(list->VtxBuffer.Size);
    global_idx += static_cast<std::uint32_t>(list->IdxBuffer.Size);
  }
  pass.end();
  if (missing != 0) ORVO_LOG_WARN(kLog, "ImGui drew with unregistered texture id {}", missing);
  return {};
}

gpu::Result<gpu::SubmissionIndex> ImguiRenderer::render(const ImDrawData* data,
                                                        const std::shared_ptr<gpu::TextureView>& target,
                                                        std::optional<gpu::Color> clear) {
  auto enc = device_->create_command_encoder("imgui");
  if (auto r = encode(*enc, data, target, clear); !r) return std::unexpected(r.error());
  auto cb = enc->finish();
  if (!cb) return std::unexpected(cb.error());
  return device_->queue().submit(*cb);
}

}  // namespace orvo::ui
