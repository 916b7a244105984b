#pragma once
// Presents frames drawn with orvo::gpu into an SDL2 window through a Vulkan
// swapchain, on the same device (and queue lock) as the engine.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "gpu/gpu.h"

namespace orvo::ui {

// The instance extensions a window surface of `window` needs.
gpu::Result<std::vector<std::string>> sdl_instance_extensions(SDL_Window* window);

class SurfacePresenter {
 public:
  struct Frame {
    std::shared_ptr<gpu::Texture> texture;  // render attachment and copy source
    std::shared_ptr<gpu::TextureView> view;
    std::uint32_t image_index = 0;
    std::uint32_t slot = 0;
  };

  // The device must come from the instance the window's surface is made on,
  // with DeviceDescriptor::want_swapchain set.
  static gpu::Result<std::unique_ptr<SurfacePresenter>> create(std::shared_ptr<gpu::Device> device, SDL_Window* window);
  ~SurfacePresenter();

  // (Re)creates the swapchain at the window's drawable size.
  gpu::Result<void> configure();
  gpu::TextureFormat format() const { return format_; }
  gpu::Extent3d size() const { return {width_, height_, 1}; }

  gpu::Result<Frame> acquire();
  // Submits the frame's command buffers and presents the image.
  gpu::Result<gpu::SubmissionIndex> present(Frame& frame, std::span<const std::shared_ptr<gpu::CommandBuffer>> buffers);

 private:
  SurfacePresenter() = default;
  void destroy_swapchain();
  std::shared_ptr<gpu::Device> device_;
  SDL_Window* window_ = nullptr;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  gpu::TextureFormat format_ = gpu::TextureFormat::Bgra8Unorm;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t usage_ = 0;
  std::vector<std::shared_ptr<gpu::Texture>> images_;
  std::vector<std::shared_ptr<gpu::TextureView>> views_;
  std::vector<VkSemaphore> render_done_;  // one per image
  static constexpr std::uint32_t kSlots = 2;
  VkSemaphore acquired_[kSlots] = {};
  gpu::SubmissionIndex slot_submission_[kSlots] = {};
  std::uint32_t next_slot_ = 0;
};

}  // namespace orvo::ui
