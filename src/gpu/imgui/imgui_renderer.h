#pragma once
// Draws Dear ImGui's draw data with orvo::gpu: one render pipeline,
// per-frame vertex and index buffers, one bind group per registered texture,
// scissor rectangles, and premultiplied-over blending. Any engine image can
// be shown with ImGui::Image once registered here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <imgui.h>

#include "gpu/gpu.h"

namespace orvo::ui {

class ImguiRenderer {
 public:
  static gpu::Result<std::unique_ptr<ImguiRenderer>> create(std::shared_ptr<gpu::Device> device,
                                                            gpu::TextureFormat target_format);

  // Uploads the current ImGui context's font atlas and sets its texture id.
  gpu::Result<void> upload_fonts();

  // Registers a texture view for ImGui::Image; the id stays valid until
  // unregistered. Textures hold straight (not premultiplied) alpha.
  gpu::Result<ImTextureID> register_texture(std::shared_ptr<gpu::TextureView> view,
                                            gpu::FilterMode filter = gpu::FilterMode::Linear);
  void unregister_texture(ImTextureID id);
  std::size_t texture_count() const { return textures_.size(); }

  // Records the draw data into one render pass on `target` (cleared to
  // `clear` when given, else loaded).
  gpu::Result<void> encode(gpu::CommandEncoder& encoder, const ImDrawData* data,
                           const std::shared_ptr<gpu::TextureView>& target, std::optional<gpu::Color> clear);
  // encode(), finish and submit.
  gpu::Result<gpu::SubmissionIndex> render(const ImDrawData* data, const std::shared_ptr<gpu::TextureView>& target,
                                           std::optional<gpu::Color> clear);

  gpu::TextureFormat target_format() const { return format_; }

 private:
  ImguiRenderer() = default;
  std::shared_ptr<gpu::Device> device_;
  gpu::TextureFormat format_ = gpu::TextureFormat::Rgba8Unorm;
  std::shared_ptr<gpu::RenderPipeline> pipeline_;
  std::shared_ptr<gpu::BindGroupLayout> frame_layout_;
  std::shared_ptr<gpu::BindGroupLayout> texture_layout_;
  std::shared_ptr<gpu::Sampler> linear_;
  std::shared_ptr<gpu::Sampler> nearest_;
  std::map<std::uintptr_t, std::shared_ptr<gpu::BindGroup>> textures_;
  std::uintptr_t next_id_ = 1;
  ImTextureID font_id_ = nullptr;
};

}  // namespace orvo::ui
