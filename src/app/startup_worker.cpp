#include "app/startup_worker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/splash_image.h"
#include "app_core/host/app_host.h"
#include "app_core/host/host.h"
#include "core/log.h"
#include "engine/codecs/psd_flat_open.h"
#include "gpu/executor/contract_device.h"

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app::startup";

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::string_view support_code(StartupCause cause) {
  switch (cause) {
    case StartupCause::Graphics:
      return "OVS-101";
    case StartupCause::Codecs:
      return "OVS-102";
    case StartupCause::Fonts:
      return "OVS-103";
    case StartupCause::Dx12Compiler:
      return "OVS-104";
    default:
      return "OVS-000";
  }
}

std::string_view cause_key(StartupCause cause) {
  switch (cause) {
    case StartupCause::Graphics:
      return "startup.cause.graphics";
    case StartupCause::Codecs:
      return "startup.cause.codecs";
    case StartupCause::Fonts:
      return "startup.cause.fonts";
    case StartupCause::Dx12Compiler:
      return "startup.cause.dx12Compiler";
    default:
      return "startup.cause.unknown";
  }
}

StartupCause cause_from_byte(std::uint8_t value) {
  return value >= 1 && value <= 4 ? static_cast<StartupCause>(value) : StartupCause::Unknown;
}

std::string_view phase_name(StartupPhase phase) {
  switch (phase) {
    case StartupPhase::Loading:
      return "Loading";
    case StartupPhase::Ready:
      return "Ready";
    case StartupPhase::Fallback:
      return "Fallback";
    case StartupPhase::Failed:
      return "Failed";
    case StartupPhase::Handoff:
      return "Handoff";
    case StartupPhase::Cancelled:
      return "Cancelled";
  }
  return "Loading";
}

bool dx12_compiler_loadable() { return false; }

void set_startup_progress(const StartupShared& shared, std::uint8_t percent, std::string_view key) {
  shared.status->put(StartupEvent{StartupEvent::Kind::Progress, shared.token, percent, key});
  if (shared.wake) shared.wake();
}

void record_stage_timing(std::vector<std::pair<std::string, double>>& timings,
                         std::string_view name, Clock::time_point start) {
  const double ms = elapsed_ms(start);
  ORVO_LOG_INFO("orvo_app::startup", "startup stage={} elapsed_ms={:.3f}", name, ms);
  timings.emplace_back(std::string(name), ms);
}

StartupStages default_startup_stages(std::vector<std::string> surface_extensions) {
  StartupStages s;
  s.decode_splash = [] { return decode_splash_image(splash_image_bytes()); };
  s.install_codecs = []() -> std::shared_ptr<const native::NativeCodecs> {
    return native::create_native_codecs();
  };
  // The codecs of this build carry no subject-segmentation model.
  s.segmentation_loaded = [](const native::NativeCodecs&) { return false; };
  s.install_host = [](std::shared_ptr<const native::NativeCodecs> codecs) {
    app_core::install_host(std::make_shared<app_core::AppHost>(std::move(codecs)));
    engine::codecs::install_psd_flat_open();
  };
  s.backend_is_dx12 = [] { return engine::render_contract::gpu_backend_choice(); };
  s.dx12_compiler_loadable = [] { return dx12_compiler_loadable(); };
  s.spawn_engine = [exts = std::move(surface_extensions)]()
      -> std::expected<std::pair<engine::EngineHandle, std::shared_ptr<engine::GpuContext>>,
                       std::string> {
    engine::EngineSpawnOptions options;
    options.make_hooks = [exts] {
      engine::OwnerHooks hooks;
      hooks.gpu = std::make_unique<StartupGpuInit>(exts);
      return hooks;
    };
    auto handle = engine::EngineHandle::spawn(std::move(options));
    if (!handle) return std::unexpected(handle.error());
    auto gpu = handle->gpu();
    if (!gpu || !gpu->device) return std::unexpected(std::string("GPU init failed: no device"));
    return std::pair{std::move(*handle), std::move(gpu)};
  };
  s.build_fonts = [] { return build_interface_fonts(); };
  return s;
}

void startup_worker(StartupShared shared, core::Sender<StartupOutcome> outcome,
                    StartupStages stages) {
  const auto worker_start = Clock::now();
  auto finish = [&](StartupOutcome message) {
    // A receiver that is gone drops the message and what it holds.
    (void)outcome.try_send(std::move(message));
    if (shared.wake) shared.wake();
  };
  auto cancelled = [&] { return shared.cancel->load(std::memory_order_acquire); };
  auto cancel_outcome = [] {
    return StartupOutcome{StartupOutcome::Failed{StartupCause::Unknown, "startup cancelled"}};
  };

  std::vector<std::pair<std::string, double>> timings;
  set_startup_progress(shared, 0, "loading.stage.initStart");
  if (cancelled()) return finish(cancel_outcome());

  auto t = Clock::now();
  shared.splash_image->put(stages.decode_splash ? stages.decode_splash() : std::nullopt);
  record_stage_timing(timings, "splash_image", t);
  if (cancelled()) return finish(cancel_outcome());

  set_startup_progress(shared, 8, "loading.stage.modelLoad");
  t = Clock::now();
  std::shared_ptr<const native::NativeCodecs> codecs =
      stages.install_codecs ? stages.install_codecs() : nullptr;
  record_stage_timing(timings, "codecs_and_optional_ai", t);
  if (cancelled()) return finish(cancel_outcome());
  if (codecs && stages.segmentation_loaded && stages.segmentation_loaded(*codecs)) {
    set_startup_progress(shared, 45, "loading.stage.modelReady");
  }

  t = Clock::now();
  if (stages.install_host) stages.install_host(codecs);
  record_stage_timing(timings, "host_install", t);
  if (cancelled()) return finish(cancel_outcome());

  set_startup_progress(shared, 50, "loading.stage.webglWarmup");
  t = Clock::now();
  if (stages.backend_is_dx12 && stages.backend_is_dx12() &&
      !(stages.dx12_compiler_loadable && stages.dx12_compiler_loadable())) {
    return finish({StartupOutcome::Failed{StartupCause::Dx12Compiler,
                                          "DX12 requires a loadable dxcompiler.dll"}});
  }
  auto spawned = stages.spawn_engine();
  if (!spawned) return finish({StartupOutcome::Failed{StartupCause::Graphics, spawned.error()}});
  record_stage_timing(timings, "required_gpu_owner", t);
  // A cancellation here drops the new engine handle, which stops the engine.
  if (cancelled()) {
    spawned->first.shutdown_until(std::chrono::seconds(1));
    return finish(cancel_outcome());
  }

  set_startup_progress(shared, 80, "loading.stage.webglReady");
  set_startup_progress(shared, 85, "loading.stage.fontInit");
  t = Clock::now();
  FontDefinitions fonts = stages.build_fonts ? stages.build_fonts() : kit_font_definitions();
  record_stage_timing(timings, "font_bytes", t);
  if (cancelled()) {
    spawned->first.shutdown_until(std::chrono::seconds(1));
    return finish(cancel_outcome());
  }
  set_startup_progress(shared, 96, "loading.stage.fontReady");
  ORVO_LOG_INFO("orvo_app::startup", "startup transferable resources total_ms={:.3f}",
                elapsed_ms(worker_start));

  StartupResources resources;
  resources.fonts = std::move(fonts);
  resources.engine.emplace(std::move(spawned->first));
  resources.gpu = std::move(spawned->second);
  resources.codecs = std::move(codecs);
  resources.timings = std::move(timings);
  auto sent = outcome.try_send(StartupOutcome{std::move(resources)});
  if (!sent) {
    // Nobody takes the resources: stop the engine they hold.
    if (auto* r = std::get_if<StartupResources>(&sent.error().value.value); r && r->engine) {
      r->engine->shutdown_until(std::chrono::seconds(1));
    }
  }
  if (shared.wake) shared.wake();
}

// ---------------------------------------------------------------- state

StartupState::StartupState(StartupShared shared, core::Receiver<StartupOutcome> outcome,
                           bool reduced_motion_on, StartupClock clock, StartupTimers timers)
    : reduced_motion(reduced_motion_on),
      shared_(std::move(shared)),
      outcome_(std::move(outcome)),
      clock_(clock ? std::move(clock) : StartupClock([] { return Clock::now(); })),
      origin_(clock_()),
      timers_(timers) {}

std::uint64_t StartupState::now_ms() const {
  const auto d = clock_() - origin_;
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);
}

void apply_startup_event(StartupState& s, const StartupEvent& event, std::uint64_t now) {
  if (event.token != s.shared().token) return;
  if (s.phase != StartupPhase::Loading && s.phase != StartupPhase::Fallback) return;
  switch (event.kind) {
    case StartupEvent::Kind::Progress: {
      const std::uint8_t p = std::min<std::uint8_t>(event.percent, 99);
      if (p >= s.progress) {
        s.progress = p;
        s.latest_stage_key = event.key;
        if (s.phase == StartupPhase::Loading) s.display_key = event.key;
      }
      break;
    }
    case StartupEvent::Kind::FailureMark:
      s.phase = StartupPhase::Failed;
      return;
    case StartupEvent::Kind::ResourcesMark:
    case StartupEvent::Kind::FontsMark:
    case StartupEvent::Kind::GraphicsMark:
      s.marks[static_cast<int>(event.kind)] = true;
      break;
  }
  if (s.marks[0] && s.marks[1] && s.marks[2]) {
    s.phase = StartupPhase::Ready;
    s.progress = 100;
    s.display_key = "loading.ready";
    s.ready = true;
    s.ready_ms = now;
  }
}

void fail_startup(StartupState& s, StartupCause cause, std::string text) {
  ORVO_LOG_ERROR(kTarget, "startup: {}", text);
  s.cause = cause;
  s.failure_text = std::move(text);
  s.phase = StartupPhase::Failed;
  s.payload_.reset();
  s.shared_.cancel->store(true, std::memory_order_release);
}

void cancel_startup(StartupState& s) {
  s.shared_.cancel->store(true, std::memory_order_release);
  s.phase = StartupPhase::Cancelled;
  s.payload_.reset();
}

std::optional<StartupResources> take_startup_payload(StartupState& s) {
  auto out = std::move(s.payload_);
  s.payload_.reset();
  if (out) s.handed_over = true;
  return out;
}

void poll_startup(StartupState& s) {
  const std::uint64_t now = s.now_ms();
  if (auto event = s.shared_.status->take()) apply_startup_event(s, *event, now);

  auto received = s.outcome_.try_recv();
  if (received) {
    if (s.phase == StartupPhase::Failed || s.phase == StartupPhase::Handoff ||
        s.phase == StartupPhase::Cancelled) {
      // dropped
    } else if (s.payload_ || s.handed_over) {
      fail_startup(s, StartupCause::Unknown, "duplicate startup payload");
    } else if (auto* failed = std::get_if<StartupOutcome::Failed>(&received->value)) {
      fail_startup(s, failed->cause, failed->text);
    } else {
      s.payload_ = std::move(std::get<StartupResources>(received->value));
      const std::uint32_t token = s.shared_.token;
      for (auto kind : {StartupEvent::Kind::ResourcesMark, StartupEvent::Kind::FontsMark,
                        StartupEvent::Kind::GraphicsMark}) {
        apply_startup_event(s, StartupEvent{kind, token, 0, {}}, now);
      }
    }
  } else if (received.error() == core::TryRecvError::Closed &&
             (s.phase == StartupPhase::Loading || s.phase == StartupPhase::Fallback)) {
    fail_startup(s, StartupCause::Unknown, "startup worker disconnected before a resource receipt");
  }

  if ((s.phase == StartupPhase::Ready || s.phase == StartupPhase::Handoff) && !s.payload_ &&
      !s.handed_over) {
    fail_startup(s, StartupCause::Unknown,
                 "startup Ready without its transferable resource payload");
  }

  const auto& t = s.timers_;
  if (s.phase == StartupPhase::Loading && now - s.start_ms >= t.fallback_ms) {
    s.phase = StartupPhase::Fallback;
    s.display_key = "loading.timeout";
  } else if (s.phase == StartupPhase::Ready && s.ready) {
    const std::uint64_t d = std::max(
        s.ready_ms, s.start_ms + (s.reduced_motion ? t.reduced_motion_ms : t.min_display_ms));
    if (now >= d && (s.reduced_motion || now - d >= t.fade_ms)) s.phase = StartupPhase::Handoff;
  }
}

std::uint8_t splash_opacity(const StartupState& s, std::uint64_t now) {
  if (s.phase == StartupPhase::Handoff) return 0;
  if (s.phase != StartupPhase::Ready || !s.ready || s.reduced_motion) return 255;
  const std::uint64_t from = std::max(s.ready_ms, s.start_ms + s.timers().min_display_ms);
  const double elapsed = now > from ? static_cast<double>(now - from) : 0.0;
  const double fade = s.timers().fade_ms == 0
                          ? 1.0
                          : std::min(1.0, elapsed / static_cast<double>(s.timers().fade_ms));
  const double v = std::round((1.0 - fade) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace orvo::app
