#include "gpu/executor/executor.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/log.h"
#include "engine/render_contract/local_mask_gpu.h"
#include "gpu/executor/layer_composite.h"

namespace orvo::engine::qor2 {

namespace {

constexpr std::string_view kLog = "orvo_engine::qor2::gpu";

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(const NativeEvent&)>& sink() {
  static std::function<void(const NativeEvent&)> s;
  return s;
}

void emit(NativeEvent event) {
  std::function<void(const NativeEvent&)> s;
  {
    std::lock_guard lock(sink_mutex());
    s = sink();
  }
  if (!s) return;
  try {
    s(event);
  } catch (...) {
    ORVO_LOG_WARN(kLog, "native diagnostics event {} dropped", event.name);
  }
}

std::string json_string(std::string_view s) {
  std::string out;
  core::json::append_escaped_string(out, s);
  return out;
}

std::atomic<std::uint64_t> g_next_context_id{1};

RenderFailure failure(RenderFailureKind k, std::string_view text = {}) { return RenderFailure::of(k, text); }

bool software_allowed() {
  const char* v = std::getenv("ORVO_GPU_ALLOW_SOFTWARE");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

void set_native_diagnostics_sink(std::function<void(const NativeEvent&)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void native_diagnostics_event(NativeEvent event) { emit(std::move(event)); }

namespace detail {
void record_scope_error(const gpu::Error& error) {
  emit({"gpu_scope_error", {{"cause", json_string(error.text())}}});
}
}  // namespace detail

// ---------------------------------------------------------------- error state

std::optional<RenderFailure> GpuErrorState::take_captured() {
  if (device_lost()) return failure(RenderFailureKind::DeviceLost);
  auto lock = failure_.lock();
  if (!lock) return failure(RenderFailureKind::GpuExecution, "error state poisoned");
  return **lock;
}

void GpuErrorState::on_device_lost() {
  device_lost_.store(true, std::memory_order_release);
  std::lock_guard lock(observer_mutex_);
  std::vector<std::weak_ptr<core::Sender<DeviceLossSignal>>> live;
  for (auto& w : observers_) {
    if (auto sender = w.lock()) {
      (void)sender->try_send(DeviceLossSignal{});  // a full slot was signalled already
      live.push_back(w);
    }
  }
  observers_.swap(live);
}

void GpuErrorState::on_uncaptured_gpu_error(std::uint64_t context_id, const gpu::Error& error) {
  emit({"gpu_uncaptured_error", {{"context_id", std::to_string(context_id)}, {"cause", json_string(error.text())}}});
  auto lock = failure_.lock();
  if (!lock) return;  // poisoned: the error is dropped
  **lock = render_failure_from_gpu_error(error);
}

std::size_t GpuErrorState::live_observers() {
  std::lock_guard lock(observer_mutex_);
  std::size_t n = 0;
  for (auto& w : observers_) n += w.expired() ? 0 : 1;
  return n;
}

std::expected<DeviceLossObserver, RenderFailure> GpuErrorState::register_observer() {
  std::lock_guard lock(observer_mutex_);
  std::erase_if(observers_, [](const auto& w) { return w.expired(); });
  if (observers_.size() >= 16) return std::unexpected(failure(RenderFailureKind::GpuExecution, "device loss observer capacity"));
  try {
    auto [tx, rx] = core::channel<DeviceLossSignal>(1);
    auto token = std::make_shared<core::Sender<DeviceLossSignal>>(std::move(tx));
    observers_.push_back(token);
    if (device_lost()) (void)token->try_send(DeviceLossSignal{});
    return DeviceLossObserver{std::move(rx), std::move(token)};
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure(RenderFailureKind::GpuExecution, "device loss observer allocation"));
  }
}

void GpuErrorState::poison_failure_slot_for_tests() {
  try {
    auto lock = failure_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// ---------------------------------------------------------------- executor

std::vector<StartupPipelineSpec> startup_pipeline_specs() {
  // The render-contract pipeline first; the lens-distortion pre-pass joins
  // after it, ahead of the layer-composite set, when its shader lands.
  std::vector<StartupPipelineSpec> specs{
      {std::string(kRenderContractPipeline), &render_contract::contract_shader()}};
  for (StartupPipelineSpec& s : layer_composite_pipeline_specs()) specs.push_back(std::move(s));
  return specs;
}

std::expected<std::shared_ptr<GpuExecutor>, RenderFailure> GpuExecutor::create() { return create_with({}); }

std::expected<std::shared_ptr<GpuExecutor>, RenderFailure> GpuExecutor::create_with(const ExecutorOptions& options) {
  auto bundle = render_contract::create_contract_device("qor2-tile-device", options.device);
  if (!bundle) {
    auto kind = bundle.error().kind == render_contract::ContractDeviceError::Kind::Adapter
                    ? RenderFailureKind::GpuAdapterUnavailable
                    : RenderFailureKind::GpuDeviceUnavailable;
    return std::unexpected(failure(kind, bundle.error().text));
  }
  const gpu::AdapterInfo& info = bundle->adapter_info;
  std::string description =
      fmt::format("{} / {} / {}", info.name, gpu::backend_name(info.backend), gpu::device_type_name(info.device_type));
  bool hardware = info.device_type == gpu::DeviceType::IntegratedGpu ||
                  info.device_type == gpu::DeviceType::DiscreteGpu || info.device_type == gpu::DeviceType::VirtualGpu;
  if (!hardware && !software_allowed()) {
    return std::unexpected(failure(RenderFailureKind::GpuAdapterUnavailable, "hardware adapter required, got " + description));
  }

  std::shared_ptr<GpuExecutor> ex(new GpuExecutor());
  ex->bundle_ = std::move(*bundle);
  ex->errors_ = std::make_shared<GpuErrorState>();
  ex->context_id_ = g_next_context_id.fetch_add(1);
  emit({"gpu_context_created",
        {{"context_id", std::to_string(ex->context_id_)}, {"adapter", json_string(info.name)}}});

  std::weak_ptr<GpuErrorState> weak = ex->errors_;
  ex->bundle_.device->set_device_lost_handler([weak](gpu::DeviceLostReason, std::string_view) {
    if (auto s = weak.lock()) s->on_device_lost();
  });
  std::uint64_t id = ex->context_id_;
  ex->bundle_.device->set_uncaptured_error_handler([weak, id](const gpu::Error& e) {
    if (auto s = weak.lock()) s->on_uncaptured_gpu_error(id, e);
  });
  if (auto captured = ex->errors_->take_captured()) return std::unexpected(*captured);

  for (const StartupPipelineSpec& startup_pipeline : options.pipelines.value_or(startup_pipeline_specs())) {
    auto built = with_error_scopes(*ex, [&]() -> std::expected<std::shared_ptr<gpu::ComputePipeline>, RenderFailure> {
      auto module = ex->device()->create_shader_module(*startup_pipeline.shader);
      if (!module) return std::unexpected(render_failure_from_gpu_error(module.error()));
      gpu::ComputePipelineDescriptor d;
      d.label = startup_pipeline.label;
      d.module = *module;
      d.entry_point = startup_pipeline.shader->entry;
      auto p = ex->device()->create_compute_pipeline(d);
      if (!p) return std::unexpected(render_failure_from_gpu_error(p.error()));
      return *p;
    });
    if (!built) return std::unexpected(built.error());
    ex->pipelines_.emplace_back(startup_pipeline.label, std::move(*built));
  }
  ex->adapter_description_ = std::move(description);
  return ex;
}

GpuExecutor::~GpuExecutor() {
  if (bundle_.device) {
    // The callbacks hold the error state weakly; detach them before the device goes.
    bundle_.device->set_device_lost_handler(nullptr);
    bundle_.device->set_uncaptured_error_handler(nullptr);
  }
}

std::shared_ptr<gpu::ComputePipeline> GpuExecutor::pipeline(std::string_view label) const {
  for (const auto& [name, p] : pipelines_) {
    if (name == label) return p;
  }
  std::lock_guard lock(built_mutex_);
  for (const auto& [name, p] : built_pipelines_) {
    if (name == label) return p;
  }
  return nullptr;
}

bool GpuExecutor::on_owner_thread() const {
  std::lock_guard lock(owner_mutex_);
  return !owner_ || *owner_ == std::this_thread::get_id();
}

gpu::Result<std::shared_ptr<gpu::ComputePipeline>> GpuExecutor::cached_pipeline(std::string_view label,
                                                                                const gpu::ShaderSource& shader) {
  if (auto existing = pipeline(label)) return existing;
  auto module = device()->create_shader_module(shader);
  if (!module) return std::unexpected(module.error());
  gpu::ComputePipelineDescriptor d;
  d.label = std::string(label);
  d.module = *module;
  d.entry_point = shader.entry;
  auto built = device()->create_compute_pipeline(d);
  if (!built) return std::unexpected(built.error());
  std::lock_guard lock(built_mutex_);
  for (const auto& [name, p] : built_pipelines_) {
    if (name == label) return p;
  }
  built_pipelines_.emplace_back(std::string(label), *built);
  return *built;
}

std::expected<void, RenderFailure> bind_executor_owner_thread(GpuExecutor& ex) {
  std::lock_guard lock(ex.owner_mutex_);
  auto me = std::this_thread::get_id();
  if (!ex.owner_) {
    ex.owner_ = me;
    return {};
  }
  if (*ex.owner_ == me) return {};
  return std::unexpected(failure(RenderFailureKind::GpuExecution, "qor2 executor already bound to another owner thread"));
}

std::expected<void, RenderFailure> require_executor_owner_thread(const GpuExecutor& ex) {
  {
    std::lock_guard lock(ex.owner_mutex_);
    if (!ex.owner_ || *ex.owner_ == std::this_thread::get_id()) return {};
  }
  emit({"native_failure",
        {{"stage", json_string("executor_owner_thread")}, {"cause", json_string("GPU work refused off the owner thread")}}});
  return std::unexpected(failure(RenderFailureKind::GpuExecution, "qor2 executor used off its owner thread"));
}

// No owner-thread check: the application shell registers from its own thread,
// and registration touches only the error state, under its observer lock.
std::expected<DeviceLossObserver, RenderFailure> register_device_loss_observer(GpuExecutor& ex) {
  return ex.error_state().register_observer();
}

// ---------------------------------------------------------------- images and samples

StagingImage new_staging_image(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Buffer> buffer,
                               std::uint32_t width, std::uint32_t height, std::uint64_t preparation_us) {
  StagingImage s;
  s.buffer = std::move(buffer);
  s.device = std::move(device);
  s.width = width;
  s.height = height;
  s.byte_length = std::uint64_t{width} * height * 16;
  s.preparation_us = preparation_us;
  return s;
}

std::vector<float> expand_u8_samples(std::span<const std::uint8_t> bytes) {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  std::vector<float> out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = table[bytes[i]];
  return out;
}

std::vector<float> expand_u16_samples(std::span<const std::uint16_t> values) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]) / 65535.0f;
  return out;
}

std::vector<float> read_f32_values(std::span<const std::byte> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t w = std::to_integer<std::uint32_t>(bytes[4 * i]) |
                      (std::to_integer<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                      (std::to_integer<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                      (std::to_integer<std::uint32_t>(bytes[4 * i + 3]) << 24);
    std::memcpy(&out[i], &w, 4);
  }
  return out;
}

std::vector<std::uint16_t> read_u16_values(std::span<const std::byte> bytes) {
  std::vector<std::uint16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(bytes[2 * i]) |
                                        (std::to_integer<std::uint16_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

// ---------------------------------------------------------------- failures and polls

RenderFailure render_failure_from_gpu_error(const gpu::Error& e) {
  switch (e.type) {
    case gpu::ErrorType::Validation: return failure(RenderFailureKind::GpuValidation, e.message);
    case gpu::ErrorType::OutOfMemory: return failure(RenderFailureKind::GpuExecution, "Out of Memory");
    case gpu::ErrorType::Internal: return failure(RenderFailureKind::GpuExecution, e.message);
    case gpu::ErrorType::DeviceLost: return failure(RenderFailureKind::DeviceLost);
  }
  return failure(RenderFailureKind::GpuExecution, e.message);
}

std::optional<RenderFailure> take_captured_gpu_error(GpuErrorState& state) { return state.take_captured(); }

std::pair<std::string, int> failure_diagnostic_class(const RenderFailure& f) {
  if (f.kind == RenderFailureKind::Unsupported) return {"gpu_render_capability", 3};
  if (f.kind == RenderFailureKind::GpuFailed && f.message == "gpu_timeout") return {"gpu_render", 4};
  return {"gpu_render", 5};
}

namespace {
constexpr auto kLimit = std::chrono::seconds(10);

// "10 or more whole seconds" between `from` and `now`; never when `from` is later.
bool timed_out(gpu::Clock::time_point from, gpu::Clock::time_point now) {
  if (from > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - from) >= kLimit;
}

std::uint64_t elapsed_us(gpu::Clock::time_point from, gpu::Clock::time_point now) {
  if (from >= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - from).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}
}  // namespace

PendingGpuSubmission track_submission(GpuExecutor& executor, StagingImage payload) {
  PendingGpuSubmission p;
  p.payload = std::move(payload);
  p.submitted_at = executor.device()->clock().now();
  p.executor = &executor;
  executor.queue().on_submitted_work_done([flag = p.done](gpu::WorkDoneStatus s) {
    if (s == gpu::WorkDoneStatus::Success) flag->store(true, std::memory_order_release);
  });
  return p;
}

std::expected<std::optional<CompletedSubmission>, RenderFailure> wait_gpu_submission(GpuExecutor& ex,
                                                                                     PendingGpuSubmission& pending) {
  const auto now = ex.device()->clock().now();
  if (auto r = require_executor_owner_thread(ex); !r) return std::unexpected(r.error());
  if (pending.executor != &ex) return std::unexpected(failure(RenderFailureKind::IdentityMismatch));
  if (auto f = take_captured_gpu_error(ex.error_state())) return std::unexpected(*f);
  if (!pending.payload) return std::optional<CompletedSubmission>{};
  auto polled = ex.device()->poll();
  if (auto f = take_captured_gpu_error(ex.error_state())) return std::unexpected(*f);
  if (!polled) {
    return std::unexpected(failure(RenderFailureKind::GpuExecution, "GPU completion poll: " + polled.error().message));
  }
  if (pending.done->load(std::memory_order_acquire)) {
    if (pending.payload->product_status) {
      std::string refusal;
      switch (pending.payload->product_status->poll(&refusal)) {
        case ProductStatusReadback::State::Pending:
          if (timed_out(pending.submitted_at, now)) {
            return std::unexpected(failure(RenderFailureKind::GpuFailed, "gpu_status_timeout"));
          }
          return std::optional<CompletedSubmission>{};
        case ProductStatusReadback::State::Refused:
          return std::unexpected(failure(RenderFailureKind::Unsupported, refusal));
        case ProductStatusReadback::State::Done: break;
      }
    }
    CompletedSubmission done{std::move(*pending.payload)};
    pending.payload.reset();
    done.image.preparation_us = elapsed_us(pending.submitted_at, ex.device()->clock().now());
    done.image.product_status.reset();
    return std::optional<CompletedSubmission>(std::move(done));
  }
  if (timed_out(pending.submitted_at, now)) return std::unexpected(failure(RenderFailureKind::GpuFailed, "gpu_timeout"));
  return std::optional<CompletedSubmission>{};
}

PendingGeometryReadback start_geometry_readback(GpuExecutor& ex, std::shared_ptr<gpu::Buffer> buffer,
                                                std::uint64_t byte_length) {
  auto [tx, rx] = core::channel<MapResult>(1);
  PendingGeometryReadback p{std::move(rx), ex.device()->clock().now(), &ex, buffer, byte_length, false};
  auto sender = std::make_shared<core::Sender<MapResult>>(std::move(tx));
  buffer->map_async(gpu::MapMode::Read, 0, byte_length, [sender](gpu::MapStatus s) {
    if (s == gpu::MapStatus::Success) {
      (void)sender->try_send(MapResult{});
    } else {
      (void)sender->try_send(std::unexpected(std::string(gpu::map_status_text(s))));
    }
  });
  return p;
}

std::expected<std::optional<std::vector<float>>, RenderFailure> wait_gpu_submission_timeout(
    GpuExecutor& ex, PendingGeometryReadback& pending) {
  const auto now = ex.device()->clock().now();
  if (auto r = require_executor_owner_thread(ex); !r) return std::unexpected(r.error());
  if (pending.executor != &ex) return std::unexpected(failure(RenderFailureKind::IdentityMismatch));
  if (auto f = take_captured_gpu_error(ex.error_state())) return std::unexpected(*f);
  if (pending.finished) return std::optional<std::vector<float>>{};
  auto polled = ex.device()->poll();
  if (auto f = take_captured_gpu_error(ex.error_state())) return std::unexpected(*f);
  if (!polled) return std::unexpected(failure(RenderFailureKind::GpuExecution, polled.error().message));
  auto got = pending.receiver.try_recv();
  if (!got) {
    if (got.error() == core::TryRecvError::Empty && !timed_out(pending.started_at, now)) {
      return std::optional<std::vector<float>>{};
    }
    return std::unexpected(
        failure(RenderFailureKind::GpuMap, fmt::format("geometry map signal: {}", core::describe(got.error()))));
  }
  if (!*got) return std::unexpected(failure(RenderFailureKind::GpuMap, got->error()));
  auto view = pending.buffer->get_mapped_range(0, pending.byte_length);
  if (view.size() != pending.byte_length) {
    return std::unexpected(failure(RenderFailureKind::GpuMap, "mapped range unavailable"));
  }
  auto values = read_f32_values(view);
  pending.buffer->unmap();
  pending.finished = true;
  return std::optional<std::vector<float>>(std::move(values));
}

}  // namespace orvo::engine::qor2
