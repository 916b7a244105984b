#include "engine/owner/engine_handle.h"

#include <cstdio>

#include <unistd.h>

#include "core/log.h"

namespace orvo::engine {
namespace {

constexpr const char* kLogTarget = "orvo_app_core::engine";
using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  if (timeout <= std::chrono::milliseconds::zero()) return now;
  if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
    return Clock::time_point::max();
  }
  return now + timeout;
}

// Takes the lock by trying every 1 ms until the deadline (at least once).
template <typename T>
auto try_lock_until(core::Guarded<T>& guarded, Clock::time_point deadline) {
  for (;;) {
    auto lock = guarded.try_lock_ignoring_poison();
    if (lock || Clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::expected<EngineHandle, std::string> EngineHandle::spawn(EngineSpawnOptions options) {
  auto [task_tx, task_rx] = core::channel<EngineTask>(kMailboxCapacity);
  auto [init_tx, init_rx] = core::oneshot<OwnerInitResult>();
  auto shared = std::make_shared<Shared>();

  OwnerStart start{std::move(init_tx), std::move(task_rx), shared->wake_hook, std::move(options.make_hooks),
                   shared->exchange};
  auto thread = core::spawn_thread(
      "orvo-engine-owner", [start = std::move(start)]() mutable { engine_owner_main(std::move(start)); },
      options.stack_size);
  if (!thread) return std::unexpected("spawn engine thread: " + thread.error().message());

  auto init = init_rx.recv();
  if (!init) return std::unexpected(std::string("engine thread died during GPU init"));
  if (!*init) return std::unexpected(std::move(init->error()));  // the thread has ended

  shared->gpu = std::move(**init);
  *shared->mailbox.lock_ignoring_poison() = std::move(task_tx);
  *shared->owner_thread.lock_ignoring_poison() = std::move(*thread);
  return EngineHandle(std::move(shared));
}

std::expected<void, EngineHandle::PostError> EngineHandle::post(EngineTask task, std::uint64_t job) const {
  std::optional<core::Sender<EngineTask>> sender;
  {
    auto slot = shared_->mailbox.lock_ignoring_poison();
    if (!*slot) return std::unexpected(PostError{EngineCallError::Stopped, std::move(task)});
    sender = **slot;  // the lock is held only for the clone
  }
  trace_mailbox_phase("mailbox_enqueue_begin", job);
  auto sent = sender->try_send(std::move(task));
  if (sent) {
    trace_mailbox_phase("mailbox_enqueued", job);
    return {};
  }
  if (sent.error().is_full()) {
    trace_mailbox_phase("mailbox_full", job);
    return std::unexpected(PostError{EngineCallError::QueueFull, std::move(sent.error().value)});
  }
  trace_mailbox_phase("mailbox_stopped", job);
  return std::unexpected(PostError{EngineCallError::Stopped, std::move(sent.error().value)});
}

std::expected<void, EngineHandle::PostError> EngineHandle::post_task(EngineTask task, std::uint64_t job) const {
  return post(std::move(task), job);
}

void EngineHandle::set_wake_hook(std::shared_ptr<const WakeHookSlot::Hook> hook) const {
  shared_->wake_hook->set(std::move(hook));
}

void EngineHandle::call_wake_hook() const { shared_->wake_hook->call(); }

bool EngineHandle::shutdown_until(std::chrono::milliseconds timeout) const {
  const auto deadline = deadline_after(timeout);

  {
    auto mailbox = try_lock_until(shared_->mailbox, deadline);
    if (!mailbox) return false;
    // Closing the last sender closes the mailbox for every clone; the owner
    // runs what is still queued, then stops.
    std::optional<core::Sender<EngineTask>> closing = std::move(**mailbox);
    (*mailbox)->reset();
  }

  auto slot = try_lock_until(shared_->owner_thread, deadline);
  if (!slot) return false;
  auto& owner_thread = **slot;
  if (!owner_thread) return true;
  if (owner_thread->is_current()) return false;

  for (;;) {
    if (owner_thread->is_finished()) {
      core::JoinHandle<void> handle = std::move(*owner_thread);
      owner_thread.reset();
      return handle.join().has_value();
    }
    if (Clock::now() >= deadline) {
      ORVO_LOG_WARN(kLogTarget, "engine owner still running; retaining its source and reservations");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void end_process_now(int code) {
  if (auto* logger = core::log::logger()) logger->flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace orvo::engine
