#pragma once
// Internals shared by the gpu sources; not for use outside src/gpu.

#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

#include "gpu/gpu.h"

namespace orvo::gpu {

// One recorded command of an encoder.
struct Command {
  enum class Kind : std::uint8_t {
    BeginCompute,
    EndCompute,
    BeginRender,
    EndRender,
    SetComputePipeline,
    SetRenderPipeline,
    SetBindGroup,
    Dispatch,
    SetVertexBuffer,
    SetIndexBuffer,
    SetViewport,
    SetScissor,
    Draw,
    DrawIndexed,
    CopyBufferToBuffer,
    CopyBufferToTexture,
    CopyTextureToBuffer,
    ClearBuffer,
  } kind;
  std::shared_ptr<Buffer> buffer;
  std::shared_ptr<Buffer> buffer2;
  std::shared_ptr<Texture> texture;
  std::shared_ptr<BindGroup> group;
  std::shared_ptr<ComputePipeline> compute;
  std::shared_ptr<RenderPipeline> render;
  std::vector<RenderPassColorAttachment> attachments;
  std::vector<std::uint32_t> offsets;
  std::uint64_t u[8] = {};
  float f[6] = {};
};

// Work the next submission performs before its command buffers.
struct PendingOp {
  enum class Kind : std::uint8_t { FillBuffer, CopyBuffer, InitImage, CopyBufferToImage } kind;
  std::shared_ptr<Buffer> staging;
  std::shared_ptr<Buffer> buffer;
  std::shared_ptr<Texture> texture;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  VkBufferImageCopy region{};
};

struct Submission {
  SubmissionIndex index = 0;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  std::vector<std::unique_ptr<std::vector<Command>>> commands;
  std::vector<PendingOp> pending;
};

struct PendingCallback {
  SubmissionIndex target = 0;
  std::function<void(bool lost)> fire;
};

struct ErrorScope {
  ErrorFilter filter;
  std::optional<Error> error;
};

// The state of one device that every object of it shares.
struct DeviceShared : std::enable_shared_from_this<DeviceShared> {
  ~DeviceShared();

  std::shared_ptr<Adapter> adapter;
  std::string label;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  Limits limits;
  std::shared_ptr<Clock> clock;
  VkPhysicalDeviceMemoryProperties memory{};
  PFN_vkCmdBeginRendering begin_rendering = nullptr;
  PFN_vkCmdEndRendering end_rendering = nullptr;
  bool swapchain = false;

  // The queue lock: guards everything below down to `callbacks`.
  std::mutex queue_mutex;
  VkCommandPool pool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> free_cmds;
  VkSemaphore timeline = VK_NULL_HANDLE;
  SubmissionIndex last_submitted = 0;
  std::deque<Submission> in_flight;
  std::vector<PendingOp> pending;
  std::deque<PendingCallback> callbacks;
  SubmissionIndex stalled_from = 0;  // first stalled submission, 0 when none
  bool stall_next = false;

  std::atomic<int> oom_faults{0};
  std::atomic<bool> lost{false};
  std::atomic<bool> real_loss{false};

  std::mutex handler_mutex;
  std::function<void(const Error&)> uncaptured;
  std::function<void(DeviceLostReason, std::string_view)> lost_handler;

  std::mutex scope_mutex;
  std::unordered_map<std::thread::id, std::vector<ErrorScope>> scopes;

  std::mutex cache_mutex;
  std::map<std::string, std::weak_ptr<ComputePipeline>> compute_cache;
  std::map<std::string, std::weak_ptr<RenderPipeline>> render_cache;

  // Error plumbing.
  void report(Error error);
  void lose(DeviceLostReason reason, std::string_view message);
  // Reports and returns the error, for `return fail(...)`.
  std::unexpected<Error> fail(ErrorType type, std::string message);
  std::unexpected<Error> lost_error() const;
  // Turns a failed VkResult into a reported error.
  std::unexpected<Error> vk_fail(VkResult r, std::string_view what);
  // The same error, not reported yet (for code that holds the queue lock).
  Error vk_error(VkResult r, std::string_view what);

  // Memory.
  Result<VkDeviceMemory> allocate(const VkMemoryRequirements& req, bool host_visible, bool* coherent);
  Result<std::shared_ptr<Buffer>> make_buffer(std::string label, std::uint64_t size, std::uint32_t usage,
                                              bool host_visible);

  // Queue (queue_mutex held).
  SubmissionIndex completed_locked();
  Result<SubmissionIndex> submit_locked(std::vector<std::unique_ptr<std::vector<Command>>> lists,
                                        VkSemaphore wait, VkSemaphore signal);
  // Retires finished submissions and takes the callbacks that are due.
  void collect_locked(std::vector<Submission>& retired, std::vector<PendingCallback>& due, bool all_due);
  void recycle_locked(std::vector<Submission>& retired);
  // Fires due callbacks and releases retired work; no lock held.
  void run_poll(bool* queue_empty);
};

struct Buffer::Private {
  static Buffer* make() { return new Buffer(); }
  static void set_last_use(Buffer& b, SubmissionIndex i) { b.last_use_.store(i); }
  static VkDeviceMemory memory(const Buffer& b) { return b.memory_; }
};
struct Texture::Private {
  static Texture* make() { return new Texture(); }
  static bool presentable(const Texture& t) { return t.presentable_; }
};
struct TextureView::Private {
  static TextureView* make() { return new TextureView(); }
};
struct BindGroup::Private {
  static const std::vector<BindGroupEntry>& entries(const BindGroup& g) { return g.entries_; }
};

std::string vk_result_text(VkResult r);
VkFormat vk_format(TextureFormat f);
std::optional<TextureFormat> format_from_glsl(std::string_view glsl);

}  // namespace orvo::gpu
