#pragma once
// The engine handle: the cheap, cloneable bundle through which every other
// thread reaches the engine owner thread. A caller packs its work into a boxed
// task, posts it into the mailbox (at most 256 waiting tasks) without ever
// blocking, and receives the answer on a reply channel of its own. The handle
// also carries the wake hook and the published-replies counter, and it stops
// the owner thread by a deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/thread.h"
#include "engine/error/engine_error.h"
#include "engine/owner/engine_call_error.h"
#include "engine/owner/engine_owner.h"
#include "engine/owner/phase_trace.h"

namespace orvo::engine {

// The receiving end of one call's reply channel. `flag` belongs to the caller
// (false at creation).
template <typename R>
struct PendingReply {
  core::OneshotReceiver<R> receiver;
  bool flag = false;
};

// Waits for the reply without limit, looking every 2 ms (for worker threads).
// A reply channel whose sending end is gone is InternalError "engine reply lost".
template <typename R>
std::expected<R, EngineError> poll_reply(PendingReply<R>& pending) {
  for (;;) {
    auto reply = pending.receiver.try_recv();
    if (reply) return std::move(*reply);
    if (reply.error() == core::TryRecvError::Closed) return std::unexpected(into_engine_error(EngineCallError::ReplyLost));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The limit of blocking callers.
inline constexpr std::chrono::seconds kReplyWaitLimit{60};

// Waits for the reply at most `limit` (a limit past the clock's end waits
// without limit): TimedOut, or ReplyLost when the sending end is gone.
template <typename R>
std::expected<R, EngineCallError> wait_reply(PendingReply<R>& pending,
                                             std::chrono::milliseconds limit = kReplyWaitLimit) {
  auto reply = pending.receiver.recv_timeout(limit);
  if (reply) return std::move(*reply);
  return std::unexpected(reply.error() == core::RecvTimeoutError::Timeout ? EngineCallError::TimedOut
                                                                          : EngineCallError::ReplyLost);
}

struct EngineSpawnOptions {
  // Builds the owner's subsystem hooks on the owner thread (none: the empty hooks).
  OwnerHooksFactory make_hooks;
  // The owner thread's stack. It runs the GPU driver's initialisation and
  // shader compilation, so it gets the usual size of a Linux main thread.
  std::size_t stack_size = std::size_t{8} << 20;
};

class EngineHandle {
 public:
  // Starts the owner thread "orvo-engine-owner" and waits, without limit,
  // for its GPU initialisation. Errors: "spawn engine thread: <system error>",
  // "GPU init failed: <failure>", "engine thread died during GPU init".
  static std::expected<EngineHandle, std::string> spawn(EngineSpawnOptions options = {});

  // Posts `op`, run on the owner thread as op(EngineOwner&) -> R, and gives
  // the receiving end of its reply. Never blocks: a full mailbox is QueueFull,
  // a closed one Stopped; the task is then dropped unrun.
  template <typename Op>
  auto enqueue(Op op) const -> std::expected<PendingReply<std::invoke_result_t<Op&, EngineOwner&>>, EngineCallError> {
    using R = std::invoke_result_t<Op&, EngineOwner&>;
    static_assert(!std::is_void_v<R>, "an engine task answers with a value");
    auto [reply_tx, reply_rx] = core::oneshot<R>();
    const std::uint64_t job = next_mailbox_job();
    EngineTask task = [op = std::move(op), reply = std::move(reply_tx), published = shared_->published,
                       job](EngineOwner& owner) mutable {
      publication_frame(
          owner, job, *published, [&] { return op(owner); },
          [&](R&& value) { return reply.send(std::move(value)).has_value(); });
    };
    if (auto posted = post(std::move(task), job); !posted) return std::unexpected(posted.error().error);
    return PendingReply<R>{std::move(reply_rx), false};
  }

  // The failure of `post`: why, and the task that was not taken.
  struct PostError {
    EngineCallError error;
    EngineTask task;
  };
  // Posts a task that brings its own reply channel (it must still publish
  // through `publication_frame`). The task comes back when it is not taken.
  std::expected<void, PostError> post_task(EngineTask task, std::uint64_t job = 0) const;

  // Installs the wake hook, dropping the previous one.
  void set_wake_hook(std::shared_ptr<const WakeHookSlot::Hook> hook) const;
  void call_wake_hook() const;

  // How many replies owner tasks have published so far.
  std::uint64_t published() const noexcept { return shared_->published->load(std::memory_order_seq_cst); }
  // The shared counter itself, for tasks posted with `post_task`.
  const std::shared_ptr<std::atomic<std::uint64_t>>& published_counter() const noexcept {
    return shared_->published;
  }

  // The main canvas's frame slot and the frame notes, and each auxiliary
  // role's frame slot and request exchange, shared with the owner thread.
  const FrameExchange& frames() const noexcept { return shared_->exchange; }

  // The GPU context that the owner thread created (none without a GPU).
  const std::shared_ptr<GpuContext>& gpu() const noexcept { return shared_->gpu; }

  // Closes the mailbox for every clone (tasks already queued still run) and
  // waits up to `timeout` for the owner thread to finish, then joins it.
  // True when joined (or there was no owner thread left); false when called
  // on the owner thread, when the thread ended by a fault, or at the deadline
  // (the thread then keeps running with its resources, and a later call can
  // still join it). Locks are taken by try-lock with 1 ms retries.
  bool shutdown_until(std::chrono::milliseconds timeout) const;

  // The body every mailbox task runs on the owner thread: make `job` the
  // current mailbox job, run the operation, publish document updates (also
  // when the operation throws), send the reply (false: the receiver is gone,
  // the reply is dropped at once), count it in `published`, restore the job.
  template <typename Op, typename Send>
  static void publication_frame(EngineOwner& owner, std::uint64_t job, std::atomic<std::uint64_t>& published,
                                Op&& op, Send&& send) {
    struct RestoreJob {
      std::uint64_t job, previous;
      ~RestoreJob() {
        if (job != 0) restore_mailbox_job(previous);
      }
    } restore{job, enter_mailbox_job(job)};
    using R = std::invoke_result_t<Op&>;
    std::optional<R> value;
    try {
      value.emplace(op());
    } catch (...) {
      owner.hooks.runtimes->publish_document_updates(owner);
      throw;
    }
    owner.hooks.runtimes->publish_document_updates(owner);
    trace_mailbox_phase("channel_publish_begin", job);
    const bool delivered = send(std::move(*value));
    trace_mailbox_phase(delivered ? "channel_published" : "channel_abandoned", job);
    // After the send: a reader that sees the new count finds the reply.
    published.fetch_add(1, std::memory_order_seq_cst);
  }

 private:
  struct Shared {
    core::Guarded<std::optional<core::Sender<EngineTask>>> mailbox;
    core::Guarded<std::optional<core::JoinHandle<void>>> owner_thread;
    std::shared_ptr<GpuContext> gpu;
    std::shared_ptr<WakeHookSlot> wake_hook = std::make_shared<WakeHookSlot>();
    std::shared_ptr<std::atomic<std::uint64_t>> published = std::make_shared<std::atomic<std::uint64_t>>(0);
    FrameExchange exchange;
  };

  std::expected<void, PostError> post(EngineTask task, std::uint64_t job) const;

  explicit EngineHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// Ends the process at once with `code` after flushing the log and the
// standard streams, without running static destructors or exit handlers: the
// way out after a shutdown that left the owner thread running, so that
// nothing it still uses is torn down under it.
[[noreturn]] void end_process_now(int code);

}  // namespace orvo::engine
