#include "app/startup_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace orvo::app {
namespace {

using namespace std::chrono_literals;

// A start-up state on a clock the test moves by hand.
struct Harness {
  std::shared_ptr<std::chrono::milliseconds> now = std::make_shared<std::chrono::milliseconds>(0);
  StartupShared shared;
  std::optional<core::Sender<StartupOutcome>> tx;
  std::unique_ptr<StartupState> state;

  explicit Harness(bool reduced_motion = false, StartupTimers timers = {}) {
    auto [s, r] = core::channel<StartupOutcome>(1);
    tx.emplace(std::move(s));
    auto clock = [now = now] { return std::chrono::steady_clock::time_point(*now); };
    state = std::make_unique<StartupState>(shared, std::move(r), reduced_motion, clock, timers);
  }
  void at(std::int64_t ms) {
    *now = std::chrono::milliseconds(ms);
    poll_startup(*state);
  }
  void send_ready() {
    StartupResources r;
    r.fonts = kit_font_definitions();
    ASSERT_TRUE(tx->try_send(StartupOutcome{std::move(r)}).has_value());
  }
  void send_failed(StartupCause cause, std::string text) {
    ASSERT_TRUE(
        tx->try_send(StartupOutcome{StartupOutcome::Failed{cause, std::move(text)}}).has_value());
  }
};

// When each phase is first seen, stepping the clock 1 ms at a time.
struct Timeline {
  const char* name;
  bool reduced_motion;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> fallback_at;  // expected
  std::optional<std::int64_t> handoff_at;   // expected
};

TEST(StartupState, TimelinesOfReadinessFallbackAndHandoff) {
  const Timeline cases[] = {
      {"quick worker, fade from 3550 to 4000", false, 300, std::nullopt, 4000},
      {"quick worker, reduced motion: no fade, hand-off at 4000", true, 300, std::nullopt, 4000},
      {"slow worker: 450 ms after ready", false, 5000, std::nullopt, 5450},
      {"slow worker with reduced motion: at once", true, 5000, std::nullopt, 5000},
      {"ready exactly at the minimum display time", false, 3550, std::nullopt, 4000},
      {"never ready: fallback at 12 s", false, std::nullopt, 12000, std::nullopt},
      {"ready after the fallback", false, 13000, 12000, 13450},
      {"ready after the fallback, reduced motion", true, 13000, 12000, 13000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.reduced_motion);
    std::optional<std::int64_t> fallback, handoff;
    for (std::int64_t t = 0; t <= 15000 && !handoff; ++t) {
      if (c.ready_at && t == *c.ready_at) h.send_ready();
      h.at(t);
      if (!fallback && h.state->phase == StartupPhase::Fallback) fallback = t;
      if (h.state->phase == StartupPhase::Handoff) handoff = t;
      ASSERT_NE(h.state->phase, StartupPhase::Failed) << h.state->failure_text;
    }
    EXPECT_EQ(fallback, c.fallback_at);
    EXPECT_EQ(handoff, c.handoff_at);
    if (c.ready_at) {
      EXPECT_EQ(h.state->ready_ms, static_cast<std::uint64_t>(*c.ready_at));
      EXPECT_EQ(h.state->progress, 100);
    }
    if (handoff) {
      EXPECT_TRUE(h.state->has_payload());
      EXPECT_TRUE(take_startup_payload(*h.state).has_value());
      EXPECT_FALSE(take_startup_payload(*h.state).has_value()) << "the payload is handed over once";
    }
  }
}

TEST(StartupState, FallbackKeepsItsCaptionWhileProgressGoesOn) {
  Harness h;
  h.at(12000);
  ASSERT_EQ(h.state->phase, StartupPhase::Fallback);
  EXPECT_EQ(h.state->display_key, "loading.timeout");
  set_startup_progress(h.shared, 85, "loading.stage.fontInit");
  h.at(12001);
  EXPECT_EQ(h.state->progress, 85);
  EXPECT_EQ(h.state->latest_stage_key, "loading.stage.fontInit");
  EXPECT_EQ(h.state->display_key, "loading.timeout");
}

TEST(StartupState, FadeOpacity) {
  Harness h;
  h.send_ready();
  h.at(300);
  ASSERT_EQ(h.state->phase, StartupPhase::Ready);
  EXPECT_EQ(splash_opacity(*h.state, 300), 255);
  EXPECT_EQ(splash_opacity(*h.state, 3550), 255);
  EXPECT_EQ(splash_opacity(*h.state, 3775), 128);  // halfway: round(127.5)
  EXPECT_EQ(splash_opacity(*h.state, 3999), 1);
  h.at(4000);
  EXPECT_EQ(h.state->phase, StartupPhase::Handoff);
  EXPECT_EQ(splash_opacity(*h.state, 4000), 0);

  Harness reduced(true);
  reduced.send_ready();
  reduced.at(300);
  EXPECT_EQ(splash_opacity(*reduced.state, 3900), 255) << "no fade with reduced motion";
}

TEST(StartupState, ProgressNeverGoesBackAndShows99UntilReady) {
  Harness h;
  const std::pair<std::uint8_t, std::uint8_t> steps[] = {{50, 50}, {45, 50}, {100, 99}, {255, 99}};
  std::int64_t t = 0;
  for (auto [sent, shown] : steps) {
    set_startup_progress(h.shared, sent, "loading.stage.webglWarmup");
    h.at(++t);
    EXPECT_EQ(h.state->progress, shown) << int(sent);
  }
  EXPECT_EQ(h.state->phase, StartupPhase::Loading);
}

TEST(StartupState, EventsWithAnotherTokenAreIgnored) {
  Harness h;
  apply_startup_event(*h.state, {StartupEvent::Kind::Progress, 2, 40, "loading.stage.modelLoad"},
                      1);
  apply_startup_event(*h.state, {StartupEvent::Kind::FailureMark, 7, 0, {}}, 1);
  EXPECT_EQ(h.state->progress, 0);
  EXPECT_EQ(h.state->phase, StartupPhase::Loading);
  apply_startup_event(*h.state, {StartupEvent::Kind::FailureMark, 1, 0, {}}, 1);
  EXPECT_EQ(h.state->phase, StartupPhase::Failed);
}

TEST(StartupState, ASecondPayloadFailsTheStartupAndDropsTheFirst) {
  Harness h;
  h.send_ready();
  h.at(100);
  ASSERT_EQ(h.state->phase, StartupPhase::Ready);
  h.send_ready();
  h.at(101);
  EXPECT_EQ(h.state->phase, StartupPhase::Failed);
  EXPECT_EQ(h.state->failure_text, "duplicate startup payload");
  EXPECT_EQ(h.state->cause, StartupCause::Unknown);
  EXPECT_FALSE(h.state->has_payload());
  EXPECT_TRUE(h.shared.cancel->load());
  EXPECT_FALSE(take_startup_payload(*h.state).has_value());
}

TEST(StartupState, ASecondPayloadAfterTheHandOffIsRefusedToo) {
  Harness h;
  h.send_ready();
  for (int t = 0; t <= 4000; t += 10) h.at(t);
  ASSERT_EQ(h.state->phase, StartupPhase::Handoff);
  ASSERT_TRUE(take_startup_payload(*h.state).has_value());
  h.send_ready();
  h.at(4010);  // Handoff is final: the outcome is dropped
  EXPECT_EQ(h.state->phase, StartupPhase::Handoff);
}

TEST(StartupState, FailuresAndTheirTexts) {
  {
    Harness h;
    h.send_failed(StartupCause::Graphics, "GPU init failed: Adapter(\"none\")");
    h.at(5);
    EXPECT_EQ(h.state->phase, StartupPhase::Failed);
    EXPECT_EQ(h.state->cause, StartupCause::Graphics);
    // Failed is final: the worker going away afterwards changes nothing.
    h.tx.reset();
    h.at(6);
    EXPECT_EQ(h.state->failure_text, "GPU init failed: Adapter(\"none\")");
  }
  {
    Harness h;
    h.tx.reset();  // the worker ended without a message
    h.at(5);
    EXPECT_EQ(h.state->phase, StartupPhase::Failed);
    EXPECT_EQ(h.state->failure_text, "startup worker disconnected before a resource receipt");
  }
  {
    Harness h;
    cancel_startup(*h.state);
    h.send_ready();
    h.at(5);
    EXPECT_EQ(h.state->phase, StartupPhase::Cancelled);
    EXPECT_FALSE(h.state->has_payload());
    EXPECT_TRUE(h.shared.cancel->load());
  }
}

TEST(StartupCause, CodesAndKeys) {
  const std::tuple<std::uint8_t, const char*, const char*> cases[] = {
      {0, "OVS-000", "startup.cause.unknown"},      {1, "OVS-101", "startup.cause.graphics"},
      {2, "OVS-102", "startup.cause.codecs"},       {3, "OVS-103", "startup.cause.fonts"},
      {4, "OVS-104", "startup.cause.dx12Compiler"}, {9, "OVS-000", "startup.cause.unknown"},
  };
  for (auto [value, code, key] : cases) {
    EXPECT_EQ(support_code(cause_from_byte(value)), code);
    EXPECT_EQ(cause_key(cause_from_byte(value)), key);
  }
}

// ---------------------------------------------------------------- worker

struct WorkerRun {
  std::vector<std::pair<int, std::string>> progress;
  std::optional<StartupOutcome> outcome;
  bool spawned = false;
};

WorkerRun run_worker(StartupStages stages, bool cancel_first = false) {
  WorkerRun run;
  StartupShared shared;
  shared.cancel->store(cancel_first);
  shared.wake = [status = shared.status, &run] {
    if (auto e = status->take()) run.progress.emplace_back(e->percent, std::string(e->key));
  };
  auto [tx, rx] = core::channel<StartupOutcome>(1);
  startup_worker(shared, std::move(tx), std::move(stages));
  if (auto o = rx.try_recv()) run.outcome = std::move(*o);
  return run;
}

StartupStages fake_stages(bool* spawned, bool with_model = false) {
  StartupStages s;
  s.decode_splash = [] { return std::optional<SplashPicture>(); };
  s.install_codecs = [with_model]() -> std::shared_ptr<const native::NativeCodecs> {
    return with_model ? native::create_native_codecs() : nullptr;
  };
  s.segmentation_loaded = [](const native::NativeCodecs&) { return true; };
  s.install_host = [](std::shared_ptr<const native::NativeCodecs>) {};
  s.backend_is_dx12 = [] { return false; };
  s.dx12_compiler_loadable = [] { return false; };
  s.spawn_engine = [spawned]()
      -> std::expected<std::pair<engine::EngineHandle, std::shared_ptr<engine::GpuContext>>,
                       std::string> {
    *spawned = true;
    auto h = engine::EngineHandle::spawn();
    if (!h) return std::unexpected(h.error());
    return std::pair{std::move(*h), std::shared_ptr<engine::GpuContext>()};
  };
  s.build_fonts = [] { return kit_font_definitions(); };
  return s;
}

TEST(StartupWorker, ReportsTheStagesInOrderAndSendsOneReadyOutcome) {
  struct Case {
    bool with_model;
    std::vector<int> percents;
  };
  const Case cases[] = {{false, {0, 8, 50, 80, 85, 96}}, {true, {0, 8, 45, 50, 80, 85, 96}}};
  for (const auto& c : cases) {
    bool spawned = false;
    auto run = run_worker(fake_stages(&spawned, c.with_model));
    std::vector<int> percents;
    for (auto& [p, key] : run.progress) percents.push_back(p);
    EXPECT_EQ(percents, c.percents);
    EXPECT_EQ(run.progress.front().second, "loading.stage.initStart");
    EXPECT_EQ(run.progress.back().second, "loading.stage.fontReady");
    ASSERT_TRUE(run.outcome);
    auto* ready = std::get_if<StartupResources>(&run.outcome->value);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ready->engine);
    EXPECT_TRUE(ready->fonts);
    std::vector<std::string> names;
    for (auto& [name, ms] : ready->timings) names.push_back(name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"splash_image", "codecs_and_optional_ai", "host_install",
                                        "required_gpu_owner", "font_bytes"}));
    EXPECT_TRUE(ready->engine->shutdown_until(1s));
  }
}

TEST(StartupWorker, FailuresCarryTheirCause) {
  {
    bool spawned = false;
    auto stages = fake_stages(&spawned);
    stages.backend_is_dx12 = [] { return true; };
    auto run = run_worker(std::move(stages));
    ASSERT_TRUE(run.outcome);
    auto* failed = std::get_if<StartupOutcome::Failed>(&run.outcome->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cause, StartupCause::Dx12Compiler);
    EXPECT_EQ(failed->text, "DX12 requires a loadable dxcompiler.dll");
    EXPECT_FALSE(spawned) << "no engine starts without the compiler";
  }
  {
    bool spawned = false;
    auto stages = fake_stages(&spawned);
    stages.spawn_engine =
        []() -> std::expected<std::pair<engine::EngineHandle, std::shared_ptr<engine::GpuContext>>,
                              std::string> {
      return std::unexpected(
          std::string("GPU init failed: Adapter(\"no usable graphics adapter\")"));
    };
    auto run = run_worker(std::move(stages));
    auto* failed = std::get_if<StartupOutcome::Failed>(&run.outcome->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cause, StartupCause::Graphics);
    EXPECT_EQ(failed->text, "GPU init failed: Adapter(\"no usable graphics adapter\")");
  }
  {
    bool spawned = false;
    auto run = run_worker(fake_stages(&spawned), /*cancel_first=*/true);
    auto* failed = std::get_if<StartupOutcome::Failed>(&run.outcome->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cause, StartupCause::Unknown);
    EXPECT_EQ(failed->text, "startup cancelled");
    EXPECT_FALSE(spawned);
  }
}

TEST(StartupWorker, AnOutcomeWithoutReceiverReleasesTheEngine) {
  bool spawned = false;
  StartupShared shared;
  auto [tx, rx] = core::channel<StartupOutcome>(1);
  { auto gone = std::move(rx); }
  startup_worker(shared, std::move(tx), fake_stages(&spawned));
  EXPECT_TRUE(spawned);  // and the worker returned: nothing waits for a receiver
}

}  // namespace
}  // namespace orvo::app
