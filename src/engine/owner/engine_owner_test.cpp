#include "engine/owner/engine_handle.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/owner/request_id.h"

extern char** environ;

namespace orvo::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Helpers

// Waits (without a timing assertion) until `done` holds; gives up after 30 s.
template <typename F>
bool eventually(F done) {
  const auto deadline = Clock::now() + 30s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class CapturingLogger : public core::log::Logger {
 public:
  CapturingLogger() {
    previous_ = core::log::replace_logger_for_tests(this);
    previous_level_ = core::log::max_level();
    core::log::set_max_level(core::log::Level::Warn);
  }
  ~CapturingLogger() override {
    core::log::replace_logger_for_tests(previous_);
    core::log::set_max_level(previous_level_);
  }
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void log(const core::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(r.target) + " | " + std::string(r.message));
  }
  void flush() override {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  core::log::Logger* previous_ = nullptr;
  core::log::Level previous_level_ = core::log::Level::Off;
};

// A task that holds the owner thread until released, reporting when it starts.
struct Blocker {
  core::OneshotSender<int> release;
  core::OneshotReceiver<int> started;
};

Blocker block_owner(const EngineHandle& engine) {
  auto [release_tx, release_rx] = core::oneshot<int>();
  auto [started_tx, started_rx] = core::oneshot<int>();
  auto pending = engine.enqueue([release = std::move(release_rx), started = std::move(started_tx)](EngineOwner&) mutable {
    (void)started.send(1);
    (void)release.recv();
    return 0;
  });
  EXPECT_TRUE(pending);
  return Blocker{std::move(release_tx), std::move(started_rx)};
}

EngineHandle spawn_engine(EngineSpawnOptions options = {}) {
  auto engine = EngineHandle::spawn(std::move(options));
  if (!engine) {
    ADD_FAILURE() << engine.error();
    std::abort();
  }
  return std::move(*engine);
}

struct ChildResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

// Runs this test program again with one test and extra environment entries.
ChildResult run_child(const std::string& test, std::vector<std::string> env_extra) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("ORVO_XFAST_PHASES=") || entry.starts_with("ORVO_OWNER_CHILD=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("ORVO_OWNER_CHILD=1");
  for (auto& e : env_extra) env.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ChildResult result;
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool in_child() { return std::getenv("ORVO_OWNER_CHILD") != nullptr; }

// ---------------------------------------------------------------------------
// Call errors and replies

TEST(EngineCallError, TextsAndEngineErrors) {
  struct Case {
    EngineCallError error;
    std::string_view text;
    EngineError engine_error;
  };
  const Case cases[] = {
      {EngineCallError::QueueFull, "engine busy (queue full)", EngineError::runtime_unavailable()},
      {EngineCallError::Stopped, "engine stopped", EngineError::runtime_unavailable()},
      {EngineCallError::ReplyLost, "engine reply lost", EngineError::internal_error("engine reply lost")},
      {EngineCallError::TimedOut, "engine call timed out", EngineError::internal_error("engine call timed out")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.error), c.text);
    EXPECT_EQ(into_engine_error(c.error), c.engine_error) << c.text;
  }
}

TEST(Replies, LostAndTimedOutReplies) {
  {
    auto [tx, rx] = core::oneshot<int>();
    PendingReply<int> pending{std::move(rx)};
    std::thread([tx = std::move(tx)] {}).join();
    auto r = poll_reply(pending);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::internal_error("engine reply lost"));
  }
  {
    auto [tx, rx] = core::oneshot<int>();
    PendingReply<int> pending{std::move(rx)};
    EXPECT_EQ(wait_reply(pending, 10ms).error(), EngineCallError::TimedOut);
    ASSERT_TRUE(tx.send(4));
    EXPECT_EQ(wait_reply(pending), 4);
    EXPECT_EQ(wait_reply(pending, 10ms).error(), EngineCallError::ReplyLost);
  }
}

// ---------------------------------------------------------------------------
// Handle and mailbox

TEST(EngineHandle, RunsTasksOnTheOwnerThreadAndCountsReplies) {
  auto engine = spawn_engine();
  EXPECT_EQ(engine.published(), 0u);
  auto pending = engine.enqueue([](EngineOwner&) { return core::current_thread_name().value_or("?"); });
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->flag);
  EXPECT_EQ(poll_reply(*pending), "orvo-engine-owner");
  EXPECT_EQ(engine.published(), 1u);  // counted before the reply became visible
  EXPECT_TRUE(engine.shutdown_until(30s));
}

TEST(EngineHandle, FullMailboxRefusesAtOnceAndQueuedTasksStillRunInOrder) {
  auto engine = spawn_engine();
  Blocker blocker = block_owner(engine);
  ASSERT_TRUE(blocker.started.recv());  // the owner is now held; the mailbox is empty

  std::vector<int> order;  // written only on the owner thread
  std::vector<PendingReply<int>> replies;
  for (int i = 0; i < 256; ++i) {
    auto pending = engine.enqueue([i, &order](EngineOwner&) {
      order.push_back(i);
      return i;
    });
    ASSERT_TRUE(pending) << i;
    replies.push_back(std::move(*pending));
  }
  auto token = std::make_shared<int>(0);
  bool refused_ran = false;
  auto refused = engine.enqueue([token, &refused_ran](EngineOwner&) {
    refused_ran = true;
    return 0;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineCallError::QueueFull);
  EXPECT_EQ(display(refused.error()), "engine busy (queue full)");
  EXPECT_EQ(token.use_count(), 1);  // the refused task was dropped at once

  ASSERT_TRUE(blocker.release.send(1));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(poll_reply(replies[i]), i);
  EXPECT_TRUE(engine.shutdown_until(30s));
  EXPECT_FALSE(refused_ran);
  std::vector<int> expected(256);
  for (int i = 0; i < 256; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(EngineHandle, AfterShutdownEveryCloneIsStoppedWithoutPhaseLines) {
  detail::override_phase_tracing_for_tests(true);
  auto engine = spawn_engine();
  const EngineHandle clone = engine;
  EXPECT_TRUE(engine.shutdown_until(30s));
  testing::internal::CaptureStderr();
  auto a = engine.enqueue([](EngineOwner&) { return 1; });
  auto b = clone.enqueue([](EngineOwner&) { return 1; });
  const std::string err = testing::internal::GetCapturedStderr();
  detail::override_phase_tracing_for_tests(std::nullopt);
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error(), EngineCallError::Stopped);
  EXPECT_EQ(b.error(), EngineCallError::Stopped);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(clone.shutdown_until(0ms));  // nothing left to join
}

TEST(EngineHandle, ShutdownRunsEveryQueuedTaskFirst) {
  auto engine = spawn_engine();
  Blocker blocker = block_owner(engine);
  ASSERT_TRUE(blocker.started.recv());
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(engine.enqueue([&ran](EngineOwner&) { return ++ran; }));
  }
  bool joined = false;
  std::thread stopper([&] { joined = engine.shutdown_until(60s); });
  // Release the owner only once the mailbox is closed.
  ASSERT_TRUE(eventually([&] {
    auto probe = engine.enqueue([](EngineOwner&) { return 0; });
    return !probe && probe.error() == EngineCallError::Stopped;
  }));
  ASSERT_TRUE(blocker.release.send(1));
  stopper.join();
  EXPECT_TRUE(joined);
  EXPECT_EQ(ran.load(), 10);
}

TEST(EngineHandle, StuckOwnerMakesShutdownGiveUpAtTheDeadlineAndWarnOnce) {
  CapturingLogger logger;
  auto engine = spawn_engine();
  Blocker blocker = block_owner(engine);
  ASSERT_TRUE(blocker.started.recv());

  const auto start = Clock::now();
  EXPECT_FALSE(engine.shutdown_until(1s));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 20s);
  EXPECT_THAT(logger.lines(), testing::ElementsAre("orvo_app_core::engine | engine owner still running; "
                                                   "retaining its source and reservations"));

  // The join handle was kept: a later call joins the thread once it ends.
  ASSERT_TRUE(blocker.release.send(1));
  EXPECT_TRUE(engine.shutdown_until(60s));
  EXPECT_EQ(logger.lines().size(), 1u);
}

TEST(EngineHandle, ShutdownOnTheOwnerThreadDoesNotJoin) {
  auto engine = spawn_engine();
  auto pending = engine.enqueue([engine](EngineOwner&) { return engine.shutdown_until(0ms); });
  ASSERT_TRUE(pending);
  EXPECT_EQ(poll_reply(*pending), false);
  EXPECT_TRUE(engine.shutdown_until(60s));
}

TEST(EngineHandle, DroppedReceiverIsTracedAsAbandonedAndStillCounted) {
  detail::override_phase_tracing_for_tests(true);
  auto engine = spawn_engine();
  Blocker blocker = block_owner(engine);
  ASSERT_TRUE(blocker.started.recv());
  testing::internal::CaptureStderr();
  auto dropped = engine.enqueue([](EngineOwner&) { return std::make_shared<int>(1); });
  ASSERT_TRUE(dropped);
  { auto gone = std::move(dropped->receiver); }
  ASSERT_TRUE(blocker.release.send(1));
  auto kept = engine.enqueue([](EngineOwner&) { return 5; });
  ASSERT_TRUE(kept);
  ASSERT_EQ(poll_reply(*kept), 5);
  // The blocker's reply (dropped by block_owner) and the dropped one were
  // abandoned, and every reply was counted.
  EXPECT_EQ(engine.published(), 3u);
  EXPECT_TRUE(engine.shutdown_until(30s));
  const std::string err = testing::internal::GetCapturedStderr();
  detail::override_phase_tracing_for_tests(std::nullopt);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(stage=mailbox_enqueue_begin t_us=\d+ mailbox_job=(\d+)\n)")));
  const std::string dropped_job = m[1];
  EXPECT_THAT(err, testing::HasSubstr("stage=channel_abandoned t_us="));
  EXPECT_TRUE(std::regex_search(err, std::regex("stage=channel_abandoned t_us=\\d+ mailbox_job=" + dropped_job + "\n")));
  EXPECT_TRUE(std::regex_search(err, std::regex("stage=channel_published t_us=\\d+ mailbox_job=\\d+\n")));
}

TEST(EngineHandle, ThrowingTaskLosesItsReplyButTheOwnerServesOn) {
  CapturingLogger logger;
  auto engine = spawn_engine();
  auto failing = engine.enqueue([](EngineOwner&) -> int { throw std::runtime_error("broken task"); });
  ASSERT_TRUE(failing);
  EXPECT_EQ(poll_reply(*failing).error(), EngineError::internal_error("engine reply lost"));
  auto next = engine.enqueue([](EngineOwner&) { return 7; });
  ASSERT_TRUE(next);
  EXPECT_EQ(poll_reply(*next), 7);
  EXPECT_TRUE(engine.shutdown_until(30s));
  EXPECT_THAT(logger.lines(), testing::Contains(testing::HasSubstr("broken task")));
}

TEST(EngineHandle, WakeHookAfterEveryTaskAndOnceAtTheEnd) {
  auto engine = spawn_engine();
  auto calls = std::make_shared<std::atomic<int>>(0);
  engine.set_wake_hook(std::make_shared<const WakeHookSlot::Hook>([calls] { ++*calls; }));
  for (int i = 0; i < 5; ++i) {
    auto pending = engine.enqueue([](EngineOwner&) { return 0; });
    ASSERT_TRUE(pending);
    ASSERT_TRUE(poll_reply(*pending));
  }
  EXPECT_TRUE(engine.shutdown_until(30s));
  EXPECT_EQ(calls->load(), 6);
  engine.call_wake_hook();
  EXPECT_EQ(calls->load(), 7);
  // Replacing the hook releases the previous one.
  engine.set_wake_hook(nullptr);
  EXPECT_EQ(calls.use_count(), 1);
  engine.call_wake_hook();
}

TEST(EngineHandle, DroppingTheLastHandleStopsTheOwner) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  struct Runtime : RuntimeHooks {
    std::shared_ptr<std::atomic<bool>> stopped;
    void release_documents(EngineOwner&) override { *stopped = true; }
  };
  EngineSpawnOptions options;
  options.make_hooks = [stopped] {
    OwnerHooks hooks;
    auto runtime = std::make_unique<Runtime>();
    runtime->stopped = stopped;
    hooks.runtimes = std::move(runtime);
    return hooks;
  };
  { auto engine = spawn_engine(std::move(options)); }
  EXPECT_TRUE(eventually([&] { return stopped->load(); }));
}

TEST(EngineHandle, GpuInitFailuresAreSpawnErrors) {
  struct FailingGpu : GpuInit {
    std::expected<std::shared_ptr<GpuContext>, std::string> ensure_gpu(EngineOwner&) override {
      return std::unexpected(std::string(R"(GpuAdapterUnavailable("no adapter"))"));
    }
  };
  EngineSpawnOptions failing;
  failing.make_hooks = [] {
    OwnerHooks hooks;
    hooks.gpu = std::make_unique<FailingGpu>();
    return hooks;
  };
  auto r = EngineHandle::spawn(std::move(failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(GPU init failed: GpuAdapterUnavailable("no adapter"))");

  CapturingLogger logger;  // the thread's fault is logged, not printed
  EngineSpawnOptions dying;
  dying.make_hooks = []() -> OwnerHooks { throw std::runtime_error("no hooks"); };
  auto died = EngineHandle::spawn(std::move(dying));
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error(), "engine thread died during GPU init");
  // The fault is logged by the dying thread itself; wait for it before the
  // logger goes away.
  EXPECT_TRUE(eventually([&] { return !logger.lines().empty(); }));
  EXPECT_THAT(logger.lines(), testing::ElementsAre(testing::HasSubstr("no hooks")));
}

// ---------------------------------------------------------------------------
// The owner loop

struct Probe {
  std::atomic<int> reflows{0};
  std::atomic<bool> busy{false};
  std::atomic<int> admits{0};
  std::atomic<bool> admit{false};
  std::atomic<int> pumps{0};
  std::atomic<bool> slice_wanted{false};
  std::atomic<int> runtime_work_left{0};
  std::mutex mutex;
  std::vector<std::string> steps;
  void step(std::string s) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(s));
  }
};

EngineSpawnOptions probed(std::shared_ptr<Probe> probe) {
  struct Runtime : RuntimeHooks {
    std::shared_ptr<Probe> p;
    bool submit_reflow(EngineOwner&, Clock::time_point) override {
      ++p->reflows;
      return p->busy.load();
    }
    void cancel_runtime_work(EngineOwner&) override { p->step("cancel_runtime_work"); }
    bool has_runtime_work(EngineOwner&) override {
      if (p->runtime_work_left.load() == 0) return false;
      --p->runtime_work_left;
      p->step("runtime_work");
      return true;
    }
    void release_documents(EngineOwner&) override { p->step("release_documents"); }
  };
  struct Scheduler : SchedulerHooks {
    std::shared_ptr<Probe> p;
    bool admit_and_start(EngineOwner&, std::uint64_t) override {
      if (!p->admit) return false;
      ++p->admits;
      std::this_thread::sleep_for(1ms);
      return true;
    }
  };
  struct Interactive : InteractiveHooks {
    std::shared_ptr<Probe> p;
    bool slice_wanted(EngineOwner&, std::uint64_t) override { return p->slice_wanted; }
    void pump_interactive_work(EngineOwner&, std::uint64_t) override { ++p->pumps; }
  };
  struct Presenter : PresenterHooks {
    std::shared_ptr<Probe> p;
    void cancel_sample_claims(EngineOwner&) override { p->step("cancel_sample_claims"); }
    void close_soft_proof(EngineOwner&) override { p->step("close_soft_proof"); }
    void release_auxiliary_views(EngineOwner&) override { p->step("release_auxiliary_views"); }
    void release_presenter(EngineOwner&) override { p->step("release_presenter"); }
    void clear_frame_slot(EngineOwner&) override { p->step("clear_frame_slot"); }
    void release_read_views(EngineOwner&) override { p->step("release_read_views"); }
  };
  EngineSpawnOptions options;
  options.make_hooks = [probe] {
    OwnerHooks hooks;
    auto runtime = std::make_unique<Runtime>();
    runtime->p = probe;
    auto scheduler = std::make_unique<Scheduler>();
    scheduler->p = probe;
    auto interactive = std::make_unique<Interactive>();
    interactive->p = probe;
    auto presenter = std::make_unique<Presenter>();
    presenter->p = probe;
    hooks.runtimes = std::move(runtime);
    hooks.scheduler = std::move(scheduler);
    hooks.interactive = std::move(interactive);
    hooks.presenter = std::move(presenter);
    return hooks;
  };
  return options;
}

// Voluntary context switches of one thread of this process.
long context_switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

TEST(EngineOwnerLoop, IdleOwnerBlocksUntilATaskArrives) {
  auto probe = std::make_shared<Probe>();
  auto engine = spawn_engine(probed(probe));
  auto tid_reply = engine.enqueue([](EngineOwner&) { return static_cast<pid_t>(syscall(SYS_gettid)); });
  ASSERT_TRUE(tid_reply);
  const pid_t tid = *poll_reply(*tid_reply);

  // After its one idle turn the owner sleeps in the mailbox: no more turns,
  // no more wake-ups of the thread.
  ASSERT_TRUE(eventually([&] { return probe->reflows.load() >= 1; }));
  std::this_thread::sleep_for(50ms);
  const int turns = probe->reflows.load();
  const long switches = context_switches(tid);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe->reflows.load(), turns);
  EXPECT_EQ(context_switches(tid), switches);

  // Work in flight makes it look again and again until the work is done.
  probe->busy = true;
  ASSERT_TRUE(engine.enqueue([](EngineOwner&) { return 0; }));
  EXPECT_TRUE(eventually([&] { return probe->reflows.load() > turns + 20; }));
  probe->busy = false;
  EXPECT_TRUE(engine.shutdown_until(30s));
}

TEST(EngineOwnerLoop, InteractiveSliceRunsOnlyForAnEligiblePresentedDocument) {
  struct Case {
    bool coarse_preview;
    bool held_by_workers;
    bool wanted;
    bool admits;
    bool expect_pump;
  };
  const Case cases[] = {
      {true, false, true, true, true},    // slice runs, stops by its time limit
      {true, false, true, false, false},  // nothing admitted: no pump
      {false, false, true, true, false},  // coarse preview off
      {true, true, true, true, false},    // served by the interactive workers
      {true, false, false, true, false},  // preview-render flag set / nothing waiting
  };
  for (const auto& c : cases) {
    auto probe = std::make_shared<Probe>();
    probe->slice_wanted = c.wanted;
    probe->admit = c.admits;
    auto engine = spawn_engine(probed(probe));
    auto pending = engine.enqueue([c](EngineOwner& owner) {
      owner.runtime.presented = 7;
      owner.coarse_preview = c.coarse_preview;
      if (c.held_by_workers) owner.interactive_work.insert(7);
      return 0;
    });
    ASSERT_TRUE(pending);
    ASSERT_TRUE(poll_reply(*pending));
    EXPECT_TRUE(engine.shutdown_until(30s));  // the idle turn ran before the close was seen
    EXPECT_EQ(probe->pumps.load(), c.expect_pump ? 1 : 0);
    if (c.expect_pump) {
      // Each admission takes at least 1 ms: a slice of at most 6 ms admits a
      // handful, then goes back to the mailbox even though more would come.
      EXPECT_GE(probe->admits.load(), 1);
      EXPECT_LE(probe->admits.load(), 7);
    }
  }
}

TEST(EngineOwnerLoop, PendingPlacementIsPolledUntilFinished) {
  struct Placement : PendingPlacement {
    std::shared_ptr<std::atomic<int>> polls;
    bool poll(EngineOwner&) override { return ++*polls >= 50; }
  };
  auto polls = std::make_shared<std::atomic<int>>(0);
  auto engine = spawn_engine();
  auto pending = engine.enqueue([polls](EngineOwner& owner) {
    auto placement = std::make_unique<Placement>();
    placement->polls = polls;
    owner.pending_placement = std::move(placement);
    return 0;
  });
  ASSERT_TRUE(pending);
  ASSERT_TRUE(poll_reply(*pending));
  // No task is needed to drive it: the owner spins with zero waits.
  EXPECT_TRUE(eventually([&] { return polls->load() >= 50; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(polls->load(), 50);  // dropped once finished
  EXPECT_TRUE(engine.shutdown_until(30s));
}

TEST(EngineOwnerLoop, StopFinishesWorkAndReleasesInOrder) {
  auto probe = std::make_shared<Probe>();
  probe->runtime_work_left = 2;
  auto engine = spawn_engine(probed(probe));
  EXPECT_TRUE(engine.shutdown_until(30s));
  std::lock_guard lock(probe->mutex);
  EXPECT_THAT(probe->steps,
              testing::ElementsAre("cancel_sample_claims", "close_soft_proof", "release_auxiliary_views",
                                   "cancel_runtime_work", "runtime_work", "runtime_work", "release_presenter",
                                   "clear_frame_slot", "release_read_views", "release_documents"));
}

// ---------------------------------------------------------------------------
// Identifiers and phase lines. Process-wide counters start fresh only in a new
// process, so these run this program again as a child.

TEST(ChildProcess, FirstIdentifiers) {
  if (!in_child()) GTEST_SKIP() << "runs as a child of RequestIds.StartAtUiOneInAFreshProcess";
  EXPECT_EQ(next_request_id("ui"), "ui-1");
  struct Command {
    int payload;
  };
  auto envelope = RequestEnvelope<Command, std::uint64_t>::make(9, 4u, Command{3});
  EXPECT_EQ(envelope.label, "ui-2");
  EXPECT_EQ(envelope.document, 9u);
  EXPECT_EQ(envelope.expected_revision, 4u);
  EXPECT_EQ(next_request_id("crop"), "crop-3");
}

TEST(RequestIds, StartAtUiOneInAFreshProcess) {
  if (in_child()) GTEST_SKIP();
  const ChildResult child = run_child("ChildProcess.FirstIdentifiers", {});
  EXPECT_EQ(child.exit_code, 0) << child.output;
  EXPECT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test"));
}

TEST(RequestIds, NeverRepeatAcrossThreads) {
  std::vector<std::vector<std::string>> drawn(8);
  std::vector<std::thread> threads;
  for (auto& ids : drawn) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(next_request_id("ui"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  for (const auto& ids : drawn) {
    for (const auto& id : ids) {
      ASSERT_TRUE(id.starts_with("ui-")) << id;
      unique.insert(id);
    }
  }
  EXPECT_EQ(unique.size(), 8u * 2000u);
}

TEST(ChildProcess, OneCall) {
  if (!in_child()) GTEST_SKIP() << "runs as a child of PhaseTrace.*";
  auto engine = EngineHandle::spawn();
  ASSERT_TRUE(engine);
  auto pending = engine->enqueue([](EngineOwner&) { return 1; });
  ASSERT_TRUE(pending);
  ASSERT_EQ(poll_reply(*pending), 1);
  ASSERT_TRUE(engine->shutdown_until(30s));
}

TEST(PhaseTrace, LinesOnlyWhenTheSwitchIsExactlyOne) {
  if (in_child()) GTEST_SKIP();
  const ChildResult on = run_child("ChildProcess.OneCall", {"ORVO_XFAST_PHASES=1"});
  ASSERT_EQ(on.exit_code, 0) << on.output;
  std::vector<std::string> stages;
  const std::regex line_form(R"(^REFLOW_PHASE stage=(\w+) t_us=\d+ mailbox_job=(\d+)$)");
  std::istringstream lines(on.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.starts_with("REFLOW_PHASE")) {
      ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
      EXPECT_EQ(m[2], "1");  // the first call of a process carries job 1
      stages.push_back(m[1]);
    }
  }
  // The caller's and the owner's lines interleave as the two threads run; each
  // thread's own lines keep their order.
  EXPECT_THAT(stages, testing::UnorderedElementsAre("mailbox_enqueue_begin", "mailbox_enqueued",
                                                    "mailbox_owner_entry", "channel_publish_begin",
                                                    "channel_published"));
  const auto at = [&](std::string_view stage) {
    return std::find(stages.begin(), stages.end(), stage) - stages.begin();
  };
  EXPECT_LT(at("mailbox_enqueue_begin"), at("mailbox_enqueued"));
  EXPECT_LT(at("mailbox_enqueue_begin"), at("mailbox_owner_entry"));
  EXPECT_LT(at("mailbox_owner_entry"), at("channel_publish_begin"));
  EXPECT_LT(at("channel_publish_begin"), at("channel_published"));

  for (const char* off : {"ORVO_XFAST_PHASES=0", "ORVO_XFAST_PHASES=1 ", "ORVO_XFAST_PHASES="}) {
    const ChildResult child = run_child("ChildProcess.OneCall", {off});
    ASSERT_EQ(child.exit_code, 0) << child.output;
    EXPECT_THAT(child.output, testing::Not(testing::HasSubstr("REFLOW_PHASE"))) << off;
  }
}

// Past the shutdown deadline the process ends without releasing what the
// owner thread still holds.
TEST(ChildProcess, StuckOwnerExit) {
  if (!in_child()) GTEST_SKIP() << "runs as a child of EndProcess.*";
  struct Resource {
    ~Resource() { std::fputs("owner resource released\n", stderr); }
  };
  static Resource process_static;
  auto engine = EngineHandle::spawn();
  ASSERT_TRUE(engine);
  auto [started_tx, started_rx] = core::oneshot<int>();
  auto pending = engine->enqueue([started = std::move(started_tx)](EngineOwner&) mutable {
    Resource held;
    (void)started.send(1);
    for (;;) std::this_thread::sleep_for(1h);
    return 0;
  });
  ASSERT_TRUE(pending);
  ASSERT_TRUE(started_rx.recv());
  if (!engine->shutdown_until(0ms)) {
    std::fputs("shutdown gave up\n", stderr);
    end_process_now(3);
  }
}

TEST(EndProcess, LeavesTheStuckOwnerAlone) {
  if (in_child()) GTEST_SKIP();
  const ChildResult child = run_child("ChildProcess.StuckOwnerExit", {});
  EXPECT_EQ(child.exit_code, 3) << child.output;
  EXPECT_THAT(child.output, testing::HasSubstr("shutdown gave up"));
  EXPECT_THAT(child.output, testing::Not(testing::HasSubstr("released")));
}

}  // namespace
}  // namespace orvo::engine
