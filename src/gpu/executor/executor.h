#pragma once
// The GPU executor: the engine's handle on one GPU device, its start-up
// pipelines, the record of GPU errors nobody caught, the thread bound to it,
// and the non-blocking completion polls of submitted work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/guarded.h"
#include "gpu/executor/contract_device.h"
#include "gpu/executor/render_failure.h"
#include "gpu/gpu.h"

namespace orvo::engine::qor2 {

using document::RenderFailure;
using document::RenderFailureKind;

// ---------------------------------------------------------------- diagnostics

// One native diagnostics event; values are already JSON text (numbers bare,
// strings quoted by the sink's caller).
struct NativeEvent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The native diagnostics capture is on while a sink is installed. Events from
// GPU callbacks are posted (never blocking the callback) through the same sink.
void set_native_diagnostics_sink(std::function<void(const NativeEvent&)> sink);
// Appends one event to the capture (nothing while no sink is installed).
void native_diagnostics_event(NativeEvent event);

// ---------------------------------------------------------------- error state

struct DeviceLossSignal {};

// Receiving end of a device-loss notification; registered while `token` lives.
struct DeviceLossObserver {
  core::Receiver<DeviceLossSignal> receiver;
  std::shared_ptr<core::Sender<DeviceLossSignal>> token;
};

class GpuErrorState {
 public:
  // The sticky failure: DeviceLost once the device is lost, else a copy of
  // the captured failure (left in place).
  std::optional<RenderFailure> take_captured() ;
  bool device_lost() const { return device_lost_.load(std::memory_order_acquire); }
  std::size_t live_observers();

  // Device callbacks.
  void on_device_lost();
  void on_uncaptured_gpu_error(std::uint64_t context_id, const gpu::Error& error);

  std::expected<DeviceLossObserver, RenderFailure> register_observer();

  // Test seam: marks the failure slot as left half-written by a failed holder.
  void poison_failure_slot_for_tests();

 private:
  std::mutex observer_mutex_;
  std::vector<std::weak_ptr<core::Sender<DeviceLossSignal>>> observers_;
  core::Guarded<std::optional<RenderFailure>> failure_;
  std::atomic<bool> device_lost_{false};
};

// ---------------------------------------------------------------- executor

// A compute pipeline the executor builds at start-up.
struct StartupPipelineSpec {
  std::string label;               // "layer-blend"
  const gpu::ShaderSource* shader;  // the entry point's compiled shader
};

// The develop of a tile (the contract shader).
inline constexpr std::string_view kRenderContractPipeline = "qor0c-pipeline";

// The start-up pipelines of the program; each pipeline set joins this list
// when its shader lands.
std::vector<StartupPipelineSpec> startup_pipeline_specs();

struct ExecutorOptions {
  std::optional<std::vector<StartupPipelineSpec>> pipelines;  // default: startup_pipeline_specs()
  render_contract::ContractDeviceOptions device;
};

class GpuExecutor {
 public:
  static std::expected<std::shared_ptr<GpuExecutor>, RenderFailure> create();
  static std::expected<std::shared_ptr<GpuExecutor>, RenderFailure> create_with(const ExecutorOptions& options);
  ~GpuExecutor();

  // "<adapter name> / <back end> / <device type>"
  const std::string& adapter_description() const { return adapter_description_; }
  const std::shared_ptr<gpu::Device>& device() const { return bundle_.device; }
  gpu::Queue& queue() const { return *bundle_.queue; }
  const std::shared_ptr<gpu::Instance>& instance() const { return bundle_.instance; }
  const std::shared_ptr<gpu::Adapter>& adapter() const { return bundle_.adapter; }
  GpuErrorState& error_state() const { return *errors_; }
  std::uint64_t context_id() const { return context_id_; }
  // A start-up pipeline or one built on demand, by label; null when neither.
  std::shared_ptr<gpu::ComputePipeline> pipeline(std::string_view label) const;
  // The pipeline `label` of `shader`'s entry point: built on first use (with
  // the layout derived from the shader) and kept for the executor's life, so
  // later calls cost nothing. GPU errors also reach the caller's error scopes.
  gpu::Result<std::shared_ptr<gpu::ComputePipeline>> cached_pipeline(std::string_view label,
                                                                     const gpu::ShaderSource& shader);

  // Whether the calling thread may use the executor (always, when unbound).
  // A query: records nothing.
  bool on_owner_thread() const;

  struct Private;

 private:
  friend struct Private;
  friend std::expected<void, RenderFailure> bind_executor_owner_thread(GpuExecutor& executor);
  friend std::expected<void, RenderFailure> require_executor_owner_thread(const GpuExecutor& executor);
  GpuExecutor() = default;
  std::string adapter_description_;
  render_contract::DeviceBundle bundle_;
  std::vector<std::pair<std::string, std::shared_ptr<gpu::ComputePipeline>>> pipelines_;
  mutable std::mutex built_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<gpu::ComputePipeline>>> built_pipelines_;
  std::shared_ptr<GpuErrorState> errors_;
  std::uint64_t context_id_ = 0;
  mutable std::mutex owner_mutex_;
  std::optional<std::thread::id> owner_;
};

std::expected<void, RenderFailure> bind_executor_owner_thread(GpuExecutor& executor);
std::expected<void, RenderFailure> require_executor_owner_thread(const GpuExecutor& executor);
std::expected<DeviceLossObserver, RenderFailure> register_device_loss_observer(GpuExecutor& executor);

// Runs `work` (returning std::expected<T, RenderFailure>) inside the three
// error scopes of the executor's device and reports what they caught.
template <class F>
auto with_error_scopes(GpuExecutor& executor, F&& work) -> decltype(work());

// ---------------------------------------------------------------- images and samples

// A GPU pass's result still being computed (the render contract's product status).
class ProductStatusReadback {
 public:
  enum class State : std::uint8_t { Pending, Refused, Done };
  virtual ~ProductStatusReadback() = default;
  virtual State poll(std::string* refusal_text) = 0;
};

struct StagingImage {
  std::vector<std::shared_ptr<gpu::Buffer>> chunks;
  std::shared_ptr<gpu::Buffer> buffer;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<ProductStatusReadback> product_status;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_length = 0;
  std::uint64_t preparation_us = 0;
  std::uint64_t counter = 0;

  StagingImage& set_product_status(std::shared_ptr<ProductStatusReadback> status) {
    product_status = std::move(status);
    return *this;
  }
};

StagingImage new_staging_image(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Buffer> buffer,
                               std::uint32_t width, std::uint32_t height, std::uint64_t preparation_us);

std::vector<float> expand_u8_samples(std::span<const std::uint8_t> bytes);
std::vector<float> expand_u16_samples(std::span<const std::uint16_t> values);
std::vector<float> read_f32_values(std::span<const std::byte> bytes);
std::vector<std::uint16_t> read_u16_values(std::span<const std::byte> bytes);

// ---------------------------------------------------------------- failures and polls

RenderFailure render_failure_from_gpu_error(const gpu::Error& error);
std::optional<RenderFailure> take_captured_gpu_error(GpuErrorState& state);

// (reason, class) of a refusal for the GPU worker.
std::pair<std::string, int> failure_diagnostic_class(const RenderFailure& failure);

struct PendingGpuSubmission {
  std::optional<StagingImage> payload;
  gpu::Clock::time_point submitted_at{};
  const GpuExecutor* executor = nullptr;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Records the submission and registers its work-done flag; call right after submit.
PendingGpuSubmission track_submission(GpuExecutor& executor, StagingImage payload);

struct CompletedSubmission {
  StagingImage image;
};

// nullopt: not finished yet.
std::expected<std::optional<CompletedSubmission>, RenderFailure> wait_gpu_submission(GpuExecutor& executor,
                                                                                     PendingGpuSubmission& pending);

using MapResult = std::expected<void, std::string>;

struct PendingGeometryReadback {
  core::Receiver<MapResult> receiver;
  gpu::Clock::time_point started_at{};
  const GpuExecutor* executor = nullptr;
  std::shared_ptr<gpu::Buffer> buffer;
  std::uint64_t byte_length = 0;
  bool finished = false;
};

// Starts mapping `buffer` (a map-read buffer already written by submitted
// work) and returns the record to poll.
PendingGeometryReadback start_geometry_readback(GpuExecutor& executor, std::shared_ptr<gpu::Buffer> buffer,
                                                std::uint64_t byte_length);

std::expected<std::optional<std::vector<float>>, RenderFailure> wait_gpu_submission_timeout(
    GpuExecutor& executor, PendingGeometryReadback& pending);

// Keeps `resource` alive until all work submitted so far has completed.
template <class T>
void keep_alive_until_work_done(GpuExecutor& executor, std::shared_ptr<T> resource) {
  if (!resource) return;
  executor.queue().on_submitted_work_done([held = std::move(resource)](gpu::WorkDoneStatus) mutable { held.reset(); });
}

// ---------------------------------------------------------------- template definitions

namespace detail {
void record_scope_error(const gpu::Error& error);
}

template <class F>
auto with_error_scopes(GpuExecutor& executor, F&& work) -> decltype(work()) {
  gpu::Device& d = *executor.device();
  d.push_error_scope(gpu::ErrorFilter::OutOfMemory);
  d.push_error_scope(gpu::ErrorFilter::Internal);
  d.push_error_scope(gpu::ErrorFilter::Validation);
  auto result = work();
  std::optional<gpu::Error> popped[3];
  for (auto& slot : popped) {
    auto e = d.pop_error_scope();
    if (e && *e) slot = **e;
  }
  for (const auto& e : popped) {
    if (e) detail::record_scope_error(*e);
  }
  if (auto captured = take_captured_gpu_error(executor.error_state())) return std::unexpected(*captured);
  for (const auto& e : popped) {
    if (e) return std::unexpected(render_failure_from_gpu_error(*e));
  }
  return result;
}

}  // namespace orvo::engine::qor2
