#include "gpu/executor/executor.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/testing.h"

ORVO_GPU_SHADER(fill_pattern_comp)

namespace orvo::engine::qor2 {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GpuBackendChoice, ParsesTrimmedCaseInsensitiveNames) {
  struct Case {
    const char* value;
    bool dx12;
  };
  for (const Case& c : {Case{"", false}, Case{"vulkan", false}, Case{"dx11", false}, Case{"d3d 12", false},
                        Case{"dx12x", false}, Case{" DX12 ", true}, Case{"D3D12", true}, Case{"\t d3d12\n", true},
                        Case{"\xE3\x80\x80" "dx12\xC2\xA0", true}}) {
    EXPECT_EQ(render_contract::parse_gpu_backend_value(c.value), c.dx12) << render_contract::parse_gpu_backend_value(c.value) << " for '" << c.value << "'";
  }
  {
    ScopedEnv env("ORVO_GPU_BACKEND", nullptr);
    EXPECT_FALSE(render_contract::gpu_backend_choice());
  }
  {
    ScopedEnv env("ORVO_GPU_BACKEND", " Dx12 ");
    EXPECT_TRUE(render_contract::gpu_backend_choice());
  }
  {
    ScopedEnv env("ORVO_GPU_BACKEND", "dx12\xFF");
    EXPECT_FALSE(render_contract::gpu_backend_choice()) << "not valid Unicode";
  }
  EXPECT_EQ(render_contract::dx12_compiler_library(true), "dxcompiler.dll");
  EXPECT_EQ(render_contract::dx12_compiler_library(false), std::nullopt);
}

TEST(GpuFailures, MappingAndDiagnosticClasses) {
  using K = RenderFailureKind;
  EXPECT_EQ(render_failure_from_gpu_error({gpu::ErrorType::Validation, "bad bind"}), RenderFailure::of(K::GpuValidation, "bad bind"));
  EXPECT_EQ(render_failure_from_gpu_error({gpu::ErrorType::OutOfMemory, "vk says"}), RenderFailure::of(K::GpuExecution, "Out of Memory"));
  EXPECT_EQ(render_failure_from_gpu_error({gpu::ErrorType::Internal, "broken"}), RenderFailure::of(K::GpuExecution, "broken"));

  using P = std::pair<std::string, int>;
  EXPECT_EQ(failure_diagnostic_class(RenderFailure::of(K::Unsupported, "x")), P("gpu_render_capability", 3));
  EXPECT_EQ(failure_diagnostic_class(RenderFailure::of(K::GpuFailed, "gpu_timeout")), P("gpu_render", 4));
  EXPECT_EQ(failure_diagnostic_class(RenderFailure::of(K::GpuFailed, "gpu_status_timeout")), P("gpu_render", 5));
  EXPECT_EQ(failure_diagnostic_class(RenderFailure::of(K::DeviceLost)), P("gpu_render", 5));
}

TEST(GpuSamples, ConversionsKeepEndsExactAndDropPartialValues) {
  std::vector<std::uint8_t> b = {0, 255, 51};
  auto f = expand_u8_samples(b);
  EXPECT_EQ(f, (std::vector<float>{0.0f, 1.0f, 51.0f / 255.0f}));
  std::vector<std::uint16_t> w = {0, 65535};
  EXPECT_EQ(expand_u16_samples(w), (std::vector<float>{0.0f, 1.0f}));
  std::byte seven[7] = {std::byte{0}, std::byte{0}, std::byte{0x80}, std::byte{0x3f}, std::byte{1}, std::byte{2},
                        std::byte{3}};
  EXPECT_EQ(read_f32_values(seven), std::vector<float>{1.0f});
  EXPECT_EQ(read_u16_values(std::span(seven, 5)), (std::vector<std::uint16_t>{0, 0x3f80}));
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu::testing::use_software_device();
    gpu::testing::take_validation_messages();
    set_native_diagnostics_sink([this](const NativeEvent& e) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(e);
    });
  }
  void TearDown() override {
    for (auto& ex : executors_) {
      if (ex && !ex->device()->is_lost()) {
        ex->device()->release_stalled();
        auto last = ex->queue().last_submission();
        if (last) (void)ex->device()->wait(last, 5s);
      }
    }
    executors_.clear();
    set_native_diagnostics_sink(nullptr);
    EXPECT_THAT(gpu::testing::take_validation_messages(), ::testing::IsEmpty());
  }

  ExecutorOptions options(std::vector<StartupPipelineSpec> pipelines = {}) {
    ExecutorOptions o;
    o.pipelines = std::move(pipelines);
    o.device.clock = clock_;
    o.device.validation = true;
    o.device.on_validation_message = [](std::string_view m) {
      std::lock_guard lock(gpu::testing::messages_mutex());
      gpu::testing::messages().emplace_back(m);
    };
    return o;
  }

  std::shared_ptr<GpuExecutor> make(std::vector<StartupPipelineSpec> pipelines = {}) {
    auto ex = GpuExecutor::create_with(options(std::move(pipelines)));
    EXPECT_TRUE(ex.has_value()) << (ex ? "" : ex.error().message);
    if (!ex) return nullptr;
    executors_.push_back(*ex);
    return *ex;
  }

  std::vector<NativeEvent> events(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    std::vector<NativeEvent> out;
    for (auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Submits an empty piece of work (stalled when asked) and tracks it.
  PendingGpuSubmission submit(GpuExecutor& ex, bool stall) {
    if (stall) ex.device()->inject_fault(gpu::Fault::StallSubmission);
    auto buffer = ex.device()->create_buffer({"staging", 64, gpu::BufferUsage::Storage});
    EXPECT_TRUE(buffer.has_value());
    auto idx = render_contract::finish_and_submit(ex.queue(), ex.device()->create_command_encoder("qor2-test"));
    EXPECT_TRUE(idx.has_value());
    return track_submission(ex, new_staging_image(ex.device(), *buffer, 2, 2, 0));
  }

  std::shared_ptr<gpu::ManualClock> clock_ = std::make_shared<gpu::ManualClock>();
  std::mutex events_mutex_;
  std::vector<NativeEvent> events_;
  std::vector<std::shared_ptr<GpuExecutor>> executors_;
};

TEST_F(ExecutorTest, RefusesASoftwareAdapterUnlessAllowed) {
  ScopedEnv env("ORVO_GPU_ALLOW_SOFTWARE", nullptr);
  auto ex = GpuExecutor::create_with(options());
  ASSERT_FALSE(ex.has_value());
  EXPECT_EQ(ex.error().kind, RenderFailureKind::GpuAdapterUnavailable);
  EXPECT_THAT(ex.error().message, StartsWith("hardware adapter required, got "));
  EXPECT_THAT(ex.error().message, HasSubstr(" / Vulkan / Cpu"));
  EXPECT_TRUE(events("gpu_context_created").empty());
}

TEST_F(ExecutorTest, Direct3D12ChoiceIsUnavailableAndLeavesTheLockFree) {
  {
    ScopedEnv env("ORVO_GPU_BACKEND", "dx12");
    auto ex = GpuExecutor::create_with(options());
    ASSERT_FALSE(ex.has_value());
    EXPECT_EQ(ex.error(), RenderFailure::of(RenderFailureKind::GpuAdapterUnavailable,
                                            "DX12 requires a loadable dxcompiler.dll"));
  }
  EXPECT_NE(make(), nullptr);
}

TEST_F(ExecutorTest, ContextIdsGrowByOneAndDescribeTheAdapter) {
  auto a = make();
  auto b = make();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->context_id(), a->context_id() + 1);
  EXPECT_THAT(a->adapter_description(), ::testing::EndsWith(" / Vulkan / Cpu"));
  auto created = events("gpu_context_created");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].fields[0], (std::pair<std::string, std::string>("context_id", std::to_string(a->context_id()))));
}

TEST_F(ExecutorTest, BuildsTheStartupPipelinesItIsGiven) {
  auto ex = make({{"fill-pattern", &gpu::shaders::fill_pattern_comp}});
  ASSERT_NE(ex, nullptr);
  EXPECT_NE(ex->pipeline("fill-pattern"), nullptr);
  EXPECT_EQ(ex->pipeline("layer-blend"), nullptr);
}

TEST_F(ExecutorTest, OwnerThreadBindingAndRefusals) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  // Unbound: any thread may use it.
  EXPECT_TRUE(require_executor_owner_thread(*ex).has_value());
  std::thread([&] { EXPECT_TRUE(require_executor_owner_thread(*ex).has_value()); }).join();

  ASSERT_TRUE(bind_executor_owner_thread(*ex).has_value());
  std::thread([&] {
    auto r = require_executor_owner_thread(*ex);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), RenderFailure::of(RenderFailureKind::GpuExecution, "qor2 executor used off its owner thread"));
    auto b = bind_executor_owner_thread(*ex);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message, "qor2 executor already bound to another owner thread");
    PendingGpuSubmission p;
    p.executor = ex.get();
    EXPECT_EQ(wait_gpu_submission(*ex, p).error().message, "qor2 executor used off its owner thread");
  }).join();
  auto failures = events("native_failure");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].fields[0].second, "\"executor_owner_thread\"");
  EXPECT_EQ(failures[0].fields[1].second, "\"GPU work refused off the owner thread\"");
  EXPECT_TRUE(bind_executor_owner_thread(*ex).has_value());
  EXPECT_TRUE(require_executor_owner_thread(*ex).has_value());
}

TEST_F(ExecutorTest, DeviceLossObserversAreBoundedAndSignalled) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  ASSERT_TRUE(bind_executor_owner_thread(*ex).has_value());
  std::vector<DeviceLossObserver> obs;
  // The application shell registers from its own thread, not the owner's.
  std::thread([&] {
    for (int i = 0; i < 16; ++i) {
      auto o = register_device_loss_observer(*ex);
      ASSERT_TRUE(o.has_value()) << i << ": " << o.error().message;
      obs.push_back(std::move(*o));
    }
  }).join();
  ASSERT_EQ(obs.size(), 16u);
  EXPECT_TRUE(events("native_failure").empty());
  auto full = register_device_loss_observer(*ex);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "device loss observer capacity");
  obs.pop_back();  // drops one token
  auto again = register_device_loss_observer(*ex);
  ASSERT_TRUE(again.has_value());
  obs.push_back(std::move(*again));

  ex->device()->inject_fault(gpu::Fault::DeviceLost);
  ex->error_state().on_device_lost();  // a second signal finds full slots and must not block
  for (std::size_t i = 0; i < obs.size(); ++i) EXPECT_TRUE(obs[i].receiver.try_recv().has_value()) << i;
  obs.pop_back();
  auto late = register_device_loss_observer(*ex);
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->receiver.try_recv().has_value()) << "an observer registered after the loss is signalled at once";
  EXPECT_EQ(take_captured_gpu_error(ex->error_state()), RenderFailure::of(RenderFailureKind::DeviceLost));
  PendingGpuSubmission p;
  p.executor = ex.get();
  EXPECT_EQ(wait_gpu_submission(*ex, p).error().kind, RenderFailureKind::DeviceLost);
}

TEST_F(ExecutorTest, UncapturedErrorsAreStickyAndTheLastOneWins) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  (void)ex->device()->create_buffer({"first", 16, 0});
  (void)ex->device()->create_buffer({"second", 16, 0});
  auto captured = take_captured_gpu_error(ex->error_state());
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->kind, RenderFailureKind::GpuValidation);
  EXPECT_THAT(captured->message, HasSubstr("second"));
  ASSERT_EQ(events("gpu_uncaptured_error").size(), 2u);
  // Every later poll reports it, even for work submitted afterwards.
  auto p = submit(*ex, false);
  ASSERT_TRUE(ex->device()->wait(ex->queue().last_submission(), 5s).has_value());
  auto r = wait_gpu_submission(*ex, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), *captured);

  ex->error_state().poison_failure_slot_for_tests();
  EXPECT_EQ(take_captured_gpu_error(ex->error_state()),
            RenderFailure::of(RenderFailureKind::GpuExecution, "error state poisoned"));
}

TEST_F(ExecutorTest, ErrorScopeBracketReportsTheFirstErrorByKind) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  auto r = with_error_scopes(*ex, [&]() -> std::expected<int, RenderFailure> {
    ex->device()->inject_fault(gpu::Fault::OutOfMemory);
    (void)ex->device()->create_buffer({"oom", 16, gpu::BufferUsage::Storage});
    (void)ex->device()->create_buffer({"bad", 16, 0});
    return 7;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RenderFailureKind::GpuValidation) << "validation comes before out-of-memory";
  auto scope_events = events("gpu_scope_error");
  ASSERT_EQ(scope_events.size(), 2u);
  EXPECT_THAT(scope_events[0].fields[0].second, HasSubstr("bad"));
  EXPECT_EQ(scope_events[1].fields[0].second, "\"Out of Memory\"");
  EXPECT_TRUE(events("gpu_uncaptured_error").empty());

  auto oom = with_error_scopes(*ex, [&]() -> std::expected<int, RenderFailure> {
    ex->device()->inject_fault(gpu::Fault::OutOfMemory);
    (void)ex->device()->create_buffer({"oom", 16, gpu::BufferUsage::Storage});
    return 7;
  });
  EXPECT_EQ(oom.error(), RenderFailure::of(RenderFailureKind::GpuExecution, "Out of Memory"));
  auto fine = with_error_scopes(*ex, [&]() -> std::expected<int, RenderFailure> { return 7; });
  EXPECT_EQ(fine, 7);
}

TEST_F(ExecutorTest, SubmissionIsDeliveredOnceWithItsPreparationTime) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  ASSERT_TRUE(bind_executor_owner_thread(*ex).has_value());
  auto p = submit(*ex, false);
  ASSERT_TRUE(ex->device()->wait(ex->queue().last_submission(), 5s).has_value());
  clock_->advance(1500us);
  auto r = wait_gpu_submission(*ex, p);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->image.preparation_us, 1500u);
  EXPECT_EQ((*r)->image.byte_length, 64u);
  auto again = wait_gpu_submission(*ex, p);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value()) << "delivered twice";
}

TEST_F(ExecutorTest, StalledSubmissionTimesOutAtTenSeconds) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  auto p = submit(*ex, true);
  clock_->advance(9900ms);
  auto early = wait_gpu_submission(*ex, p);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());
  clock_->advance(100ms);
  auto late = wait_gpu_submission(*ex, p);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), RenderFailure::of(RenderFailureKind::GpuFailed, "gpu_timeout"));
  EXPECT_EQ(failure_diagnostic_class(late.error()).second, 4);

  // A submission stamped after the poll's instant never times out.
  auto future = submit(*ex, false);
  future.submitted_at = clock_->now() + 60s;
  future.done->store(false);
  auto r = wait_gpu_submission(*ex, future);
  EXPECT_TRUE(r.has_value());
}

class FakeStatus : public ProductStatusReadback {
 public:
  State state = State::Pending;
  State poll(std::string* text) override {
    if (state == State::Refused) *text = "product refused";
    return state;
  }
};

TEST_F(ExecutorTest, ProductStatusMustFinishBeforeDelivery) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  auto status = std::make_shared<FakeStatus>();
  auto p = submit(*ex, false);
  p.payload->set_product_status(status);
  ASSERT_TRUE(ex->device()->wait(ex->queue().last_submission(), 5s).has_value());
  EXPECT_FALSE(wait_gpu_submission(*ex, p)->has_value());
  clock_->advance(10s);
  EXPECT_EQ(wait_gpu_submission(*ex, p).error(), RenderFailure::of(RenderFailureKind::GpuFailed, "gpu_status_timeout"));
  status->state = ProductStatusReadback::State::Refused;
  EXPECT_EQ(wait_gpu_submission(*ex, p).error(), RenderFailure::of(RenderFailureKind::Unsupported, "product refused"));
  status->state = ProductStatusReadback::State::Done;
  auto done = wait_gpu_submission(*ex, p);
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->image.product_status, nullptr);
}

TEST_F(ExecutorTest, PollingAnotherExecutorsWorkIsAnIdentityMismatch) {
  auto a = make();
  auto b = make();
  ASSERT_TRUE(a && b);
  auto p = submit(*a, false);
  ASSERT_TRUE(a->device()->wait(a->queue().last_submission(), 5s).has_value());
  (void)a->device()->poll();
  ASSERT_TRUE(p.done->load());
  EXPECT_EQ(wait_gpu_submission(*b, p).error(), RenderFailure::of(RenderFailureKind::IdentityMismatch));
}

TEST_F(ExecutorTest, GeometryReadbackDeliversValuesOrFailsOnTime) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  auto rb = ex->device()->create_buffer({"geometry", 16, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  ASSERT_TRUE(rb.has_value());
  std::vector<float> values = {1.5f, -2.0f, 0.25f, 8.0f};
  ex->queue().write_buffer(*rb, 0, std::as_bytes(std::span(values)));
  ASSERT_TRUE(render_contract::finish_and_submit(ex->queue(), ex->device()->create_command_encoder()).has_value());
  auto pending = start_geometry_readback(*ex, *rb, 16);
  std::optional<std::vector<float>> got;
  for (int i = 0; i < 100 && !got; ++i) {
    (void)ex->device()->wait(ex->queue().last_submission(), 1s);
    auto r = wait_gpu_submission_timeout(*ex, pending);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    got = *r;
  }
  EXPECT_EQ(got, values);
  EXPECT_FALSE(wait_gpu_submission_timeout(*ex, pending)->has_value()) << "finished readbacks report not finished";

  // The map callback never fires: GpuMap after 10 s.
  auto stuck = ex->device()->create_buffer({"stuck", 16, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  ex->device()->inject_fault(gpu::Fault::StallSubmission);
  auto enc = ex->device()->create_command_encoder();
  enc->clear_buffer(*stuck);
  ASSERT_TRUE(render_contract::finish_and_submit(ex->queue(), enc).has_value());
  auto waiting = start_geometry_readback(*ex, *stuck, 16);
  clock_->advance(9s);
  EXPECT_FALSE(wait_gpu_submission_timeout(*ex, waiting)->has_value());
  clock_->advance(1s);
  EXPECT_EQ(wait_gpu_submission_timeout(*ex, waiting).error(),
            RenderFailure::of(RenderFailureKind::GpuMap, "geometry map signal: receiving on an empty channel"));

  // The callback side is gone: GpuMap at once.
  auto [tx, rx] = core::channel<MapResult>(1);
  PendingGeometryReadback orphan{std::move(rx), clock_->now(), ex.get(), *rb, 16, false};
  { auto dropped = std::move(tx); }
  EXPECT_EQ(wait_gpu_submission_timeout(*ex, orphan).error(),
            RenderFailure::of(RenderFailureKind::GpuMap,
                              "geometry map signal: receiving on an empty and disconnected channel"));
}

TEST_F(ExecutorTest, KeepAliveReleasesAfterSubmittedWork) {
  auto ex = make();
  ASSERT_NE(ex, nullptr);
  auto p = submit(*ex, true);
  auto held = std::make_shared<int>(5);
  std::weak_ptr<int> weak = held;
  keep_alive_until_work_done(*ex, std::move(held));
  (void)ex->device()->poll();
  EXPECT_FALSE(weak.expired());
  ex->device()->release_stalled();
  ASSERT_EQ(ex->device()->wait(ex->queue().last_submission(), 5s), gpu::WaitStatus::Complete);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace orvo::engine::qor2
