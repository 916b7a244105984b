#include "gpu/imgui/surface_presenter.h"

#include <algorithm>
#include <chrono>

#include <SDL2/SDL_vulkan.h>
#include <fmt/format.h>

#include "gpu/detail.h"

namespace orvo::ui {

namespace {
gpu::Error error(std::string text) { return gpu::Error{gpu::ErrorType::Internal, std::move(text)}; }
}  // namespace

gpu::Result<std::vector<std::string>> sdl_instance_extensions(SDL_Window* window) {
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) {
    return std::unexpected(error(fmt::format("SDL has no Vulkan surface support: {}", SDL_GetError())));
  }
  std::vector<const char*> names(count);
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, names.data())) {
    return std::unexpected(error(fmt::format("SDL has no Vulkan surface support: {}", SDL_GetError())));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

gpu::Result<std::unique_ptr<SurfacePresenter>> SurfacePresenter::create(std::shared_ptr<gpu::Device> device,
                                                                         SDL_Window* window) {
  std::unique_ptr<SurfacePresenter> p(new SurfacePresenter());
  p->device_ = device;
  p->window_ = window;
  VkInstance instance = device->adapter()->instance()->handle();
  if (!SDL_Vulkan_CreateSurface(window, instance, &p->surface_)) {
    p->surface_ = VK_NULL_HANDLE;
    return std::unexpected(error(fmt::format("window surface: {}", SDL_GetError())));
  }
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(device->adapter()->handle(), device->adapter()->queue_family(), p->surface_,
                                       &supported);
  if (!supported || !device->shared().swapchain) {
    return std::unexpected(error("the device cannot present to this window"));
  }
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (auto& s : p->acquired_) {
    if (vkCreateSemaphore(device->handle(), &si, nullptr, &s) != VK_SUCCESS) return std::unexpected(error("semaphore"));
  }
  if (auto r = p->configure(); !r) return std::unexpected(r.error());
  return p;
}

SurfacePresenter::~SurfacePresenter() {
  if (!device_) return;
  {
    auto lock = device_->lock_queue();
    vkQueueWaitIdle(device_->vk_queue());
  }
  destroy_swapchain();
  for (auto s : acquired_) {
    if (s != VK_NULL_HANDLE) vkDestroySemaphore(device_->handle(), s, nullptr);
  }
  if (surface_ != VK_NULL_HANDLE) {
    vkDestroySurfaceKHR(device_->adapter()->instance()->handle(), surface_, nullptr);
  }
}

void SurfacePresenter::destroy_swapchain() {
  views_.clear();
  images_.clear();
  for (auto s : render_done_) vkDestroySemaphore(device_->handle(), s, nullptr);
  render_done_.clear();
  if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(device_->handle(), swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

gpu::Result<void> SurfacePresenter::configure() {
  VkPhysicalDevice pd = device_->adapter()->handle();
  {
    auto lock = device_->lock_queue();
    vkQueueWaitIdle(device_->vk_queue());
  }
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  std::uint32_t nf = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &nf, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(nf);
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &nf, formats.data());
  std::optional<VkSurfaceFormatKHR> chosen;
  for (const auto& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
      chosen = f;
      break;
    }
  }
  if (!chosen) return std::unexpected(error("the window offers no 8-bit UNORM surface format"));
  format_ = chosen->format == VK_FORMAT_B8G8R8A8_UNORM ? gpu::TextureFormat::Bgra8Unorm : gpu::TextureFormat::Rgba8Unorm;

  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(window_, &w, &h);
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == 0xFFFFFFFFu) {
    extent.width = std::clamp(static_cast<std::uint32_t>(std::max(w, 1)), caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(static_cast<std::uint32_t>(std::max(h, 1)), caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  std::uint32_t count = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = surface_;
  ci.minImageCount = count;
  ci.imageFormat = chosen->format;
  ci.imageColorSpace = chosen->colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  usage_ = gpu::TextureUsage::RenderAttachment;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) {
    ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    usage_ |= gpu::TextureUsage::CopySrc;
  }
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = swapchain_;
  VkSwapchainKHR fresh = VK_NULL_HANDLE;
  VkResult r = vkCreateSwapchainKHR(device_->handle(), &ci, nullptr, &fresh);
  destroy_swapchain();
  if (r != VK_SUCCESS) return std::unexpected(error("swapchain: " + gpu::vk_result_text(r)));
  swapchain_ = fresh;
  width_ = extent.width;
  height_ = extent.height;

  std::uint32_t n = 0;
  vkGetSwapchainImagesKHR(device_->handle(), swapchain_, &n, nullptr);
  std::vector<VkImage> images(n);
  vkGetSwapchainImagesKHR(device_->handle(), swapchain_, &n, images.data());
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (VkImage img : images) {
    auto tex = device_->wrap_swapchain_image(img, format_, {width_, height_, 1}, usage_);
    auto view = device_->create_view(tex);
    if (!view) return std::unexpected(view.error());
    images_.push_back(tex);
    views_.push_back(*view);
    VkSemaphore s = VK_NULL_HANDLE;
    if (vkCreateSemaphore(device_->handle(), &si, nullptr, &s) != VK_SUCCESS) return std::unexpected(error("semaphore"));
    render_done_.push_back(s);
  }
  return {};
}

gpu::Result<SurfacePresenter::Frame> SurfacePresenter::acquire() {
  std::uint32_t slot = next_slot_;
  next_slot_ = (next_slot_ + 1) % kSlots;
  // The slot's semaphore is free once the frame that last used it is done.
  if (slot_submission_[slot]) {
    auto w = device_->wait(slot_submission_[slot], std::chrono::seconds(10));
    if (!w) return std::unexpected(w.error());
  }
  std::uint32_t index = 0;
  VkResult r = vkAcquireNextImageKHR(device_->handle(), swapchain_, UINT64_MAX, acquired_[slot], VK_NULL_HANDLE, &index);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    if (auto c = configure(); !c) return std::unexpected(c.error());
    r = vkAcquireNextImageKHR(device_->handle(), swapchain_, UINT64_MAX, acquired_[slot], VK_NULL_HANDLE, &index);
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    return std::unexpected(error("acquiring a swapchain image: " + gpu::vk_result_text(r)));
  }
  return Frame{images_[index], views_[index], index, slot};
}

gpu::Result<gpu::SubmissionIndex> SurfacePresenter::present(Frame& frame,
                                                           std::span<const std::shared_ptr<gpu::CommandBuffer>> buffers) {
  auto idx = device_->submit_with(buffers, {acquired_[frame.slot], render_done_[frame.image_index]});
  if (!idx) return std::unexpected(idx.error());
  slot_submission_[frame.slot] = *idx;
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &render_done_[frame.image_index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &swapchain_;
  pi.pImageIndices = &frame.image_index;
  VkResult r;
  {
    auto lock = device_->lock_queue();
    r = vkQueuePresentKHR(device_->vk_queue(), &pi);
  }
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    if (auto c = configure(); !c) return std::unexpected(c.error());
  } else if (r != VK_SUCCESS) {
    return std::unexpected(error("present: " + gpu::vk_result_text(r)));
  }
  return *idx;
}

}  // namespace orvo::ui
