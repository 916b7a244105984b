#include "engine/owner/engine_owner.h"

#include <thread>

#include "core/log.h"
#include "core/thread.h"

namespace orvo::engine {
namespace {

constexpr const char* kLogTarget = "orvo_app_core::engine";
using Clock = std::chrono::steady_clock;

void sleep_step() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Runs one task, frees it, then calls the wake hook. A task that throws is
// logged and dropped; its caller sees the reply as lost and the owner serves on.
void run_task(EngineOwner& owner, EngineTask task) {
  try {
    task(owner);
  } catch (...) {
    try {
      ORVO_LOG_ERROR(kLogTarget, "engine task failed: {}", core::current_exception_message());
    } catch (...) {
    }
  }
  { EngineTask done = std::move(task); }
  owner.wake();
}

enum class Taken { Task, Empty, Closed };

Taken take_nowait(EngineOwner& owner, core::Receiver<EngineTask>& mailbox) {
  auto task = mailbox.try_recv();
  if (task) {
    run_task(owner, std::move(*task));
    return Taken::Task;
  }
  return task.error() == core::TryRecvError::Closed ? Taken::Closed : Taken::Empty;
}

// Waits for one task for `wait` (nullopt: without limit) and runs it.
// Returns false when the mailbox is closed and empty.
bool wait_for_task(EngineOwner& owner, core::Receiver<EngineTask>& mailbox,
                   std::optional<std::chrono::milliseconds> wait) {
  if (!wait) {
    auto task = mailbox.recv();
    if (!task) return false;
    run_task(owner, std::move(*task));
    return true;
  }
  if (wait->count() == 0) return take_nowait(owner, mailbox) != Taken::Closed;
  auto task = mailbox.recv_timeout(*wait);
  if (task) {
    run_task(owner, std::move(*task));
    return true;
  }
  return task.error() != core::RecvTimeoutError::Closed;
}

// One interactive slice for the presented document. Returns `pump_again`.
bool interactive_slice(EngineOwner& owner) {
  if (!owner.coarse_preview || !owner.runtime.presented) return false;
  const std::uint64_t doc = *owner.runtime.presented;
  if (owner.interactive_work.contains(doc)) return false;
  if (!owner.hooks.interactive->slice_wanted(owner, doc)) return false;
  const auto start = Clock::now();
  std::uint64_t count = 0;
  while (owner.hooks.scheduler->admit_and_start(owner, doc)) {
    ++count;
    if (Clock::now() - start >= kInteractiveSlice) break;
  }
  if (count == 0) return false;
  owner.hooks.interactive->pump_interactive_work(owner, doc);
  return owner.hooks.interactive->has_waiting_entry(owner, doc);
}

std::chrono::milliseconds short_wait(EngineOwner& owner) {
  if (owner.runtime.presented && owner.hooks.scheduler->needs_immediate_work(owner, *owner.runtime.presented)) {
    return std::chrono::milliseconds(0);
  }
  return kShortWait;
}

// One idle turn after the mailbox was found empty. Returns false when the
// mailbox is closed and empty.
bool idle_turn(EngineOwner& owner, core::Receiver<EngineTask>& mailbox) {
  bool continuation_pending = false;
  if (owner.pending_placement) {
    auto placement = std::move(owner.pending_placement);
    if (!placement->poll(owner)) {
      // A task run by poll may have started another placement; keep that one.
      if (!owner.pending_placement) owner.pending_placement = std::move(placement);
      continuation_pending = true;
    }
  }

  const bool busy = owner.hooks.runtimes->submit_reflow(owner, Clock::now());
  owner.hooks.runtimes->run_signalled_work(owner);
  const bool pump_again = interactive_slice(owner);
  const bool presenter_pending = owner.hooks.presenter->poll_presenter_work(owner);
  const bool samples_pending = owner.hooks.presenter->pump_sample_queue(owner);

  std::optional<std::chrono::milliseconds> wait;
  if (busy || continuation_pending) {
    const bool held_ready = owner.hooks.interactive->held_document_ready(owner);
    if (continuation_pending) {
      const Taken taken = take_nowait(owner, mailbox);
      if (taken == Taken::Closed) return false;
      if (taken == Taken::Empty) std::this_thread::yield();
      return true;
    }
    wait = (pump_again || held_ready) ? std::chrono::milliseconds(0) : short_wait(owner);
  } else if (pump_again) {
    (void)owner.hooks.interactive->held_document_ready(owner);
    wait = std::chrono::milliseconds(0);
  } else if (!presenter_pending && !samples_pending) {
    wait = std::nullopt;  // nothing pending: sleep until a task arrives
  } else {
    wait = owner.hooks.interactive->held_document_ready(owner) ? std::chrono::milliseconds(0) : short_wait(owner);
  }
  return wait_for_task(owner, mailbox, wait);
}

void stop(EngineOwner& owner, core::Receiver<EngineTask>& mailbox) {
  while (owner.pending_placement) {
    auto placement = std::move(owner.pending_placement);
    if (placement->poll(owner)) break;
    if (!owner.pending_placement) owner.pending_placement = std::move(placement);
    sleep_step();
  }
  owner.pending_placement.reset();

  auto& presenter = *owner.hooks.presenter;
  auto& runtimes = *owner.hooks.runtimes;
  presenter.cancel_sample_claims(owner);
  while (presenter.pump_sample_queue(owner)) sleep_step();
  presenter.close_soft_proof(owner);
  presenter.release_auxiliary_views(owner);
  while (presenter.poll_presenter_work(owner)) sleep_step();

  owner.interactive_work.clear();
  runtimes.cancel_runtime_work(owner);
  while (runtimes.has_runtime_work(owner)) {
    (void)runtimes.submit_reflow(owner, Clock::now());
    sleep_step();
  }

  { auto closed = std::move(mailbox); }
  presenter.release_presenter(owner);
  presenter.clear_frame_slot(owner);
  presenter.release_read_views(owner);
  runtimes.release_documents(owner);
  owner.runtime.presented.reset();
  owner.gpu.reset();
  owner.wake();
}

}  // namespace

void WakeHookSlot::set(std::shared_ptr<const Hook> hook) {
  std::shared_ptr<const Hook> previous;
  {
    auto slot = hook_.write_ignoring_poison();
    previous = std::exchange(*slot, std::move(hook));
  }
  // The previous callback is released outside the lock.
}

void WakeHookSlot::call() const {
  auto slot = hook_.read_ignoring_poison();
  const auto& hook = *slot;
  if (!hook || !*hook) return;
  try {
    (*hook)();
  } catch (...) {
    try {
      ORVO_LOG_WARN(kLogTarget, "wake hook failed: {}", core::current_exception_message());
    } catch (...) {
    }
  }
}

void engine_owner_main(OwnerStart start) {
  auto init = std::move(start.init);
  auto mailbox = std::move(start.mailbox);
  {
    EngineOwner owner(start.wake_hook);
    owner.exchange = start.exchange;
    if (start.make_hooks) owner.hooks = start.make_hooks();

    auto gpu = owner.hooks.gpu->ensure_gpu(owner);
    if (!gpu) {
      (void)init.send(std::unexpected("GPU init failed: " + gpu.error()));
      return;  // owner, mailbox and wake-hook slot are dropped; no task runs
    }
    owner.gpu = *gpu;
    (void)init.send(*gpu);  // the spawning side may have given up

    for (;;) {
      const Taken taken = take_nowait(owner, mailbox);
      if (taken == Taken::Task) continue;
      if (taken == Taken::Closed) break;
      if (!idle_turn(owner, mailbox)) break;
    }
    stop(owner, mailbox);
  }
}

}  // namespace orvo::engine
