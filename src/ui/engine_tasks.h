#pragma once
// Engine tasks posted by the interface: boxed one-shot tasks that run on the
// engine owner thread and answer on a reply channel of their poster.
//
// Every task runs in the owner's publication frame
// (`EngineHandle::publication_frame`): it makes its mailbox job current, does
// its work, lets every open document publish its new state, sends its reply
// (tracing "channel_published", or "channel_abandoned" when the poster is
// gone and the reply is dropped), adds one to the shared publication counter
// and restores the previous job. Engine failures never escape a task; they
// travel in the reply.
//
// The tasks of the shared state (`Shared` posts them) answer with an
// `EngineReply`. The reply tasks of the application frame answer with their
// operation's result or with an empty signal that tells the poster the task
// has run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/channel.h"
#include "core/guarded.h"
#include "engine/owner/engine_handle.h"
#include "ui/engine_events.h"

namespace orvo::ui {

using PublicationCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// --- Tasks of the shared state -------------------------------------------------

// Runs the envelope: its receipt as a CommandReceipt, or the engine error.
engine::EngineTask envelope_task(engine::DocumentEnvelope envelope,
                                 core::OneshotSender<EngineReply> reply, PublicationCounter counter,
                                 std::uint64_t job);
// Runs the envelope between two state copies: a batch of the receipt and the
// document's new state, and the document's view set up again when the
// request changed the image size.
engine::EngineTask envelope_with_state_task(engine::DocumentEnvelope envelope,
                                            core::OneshotSender<EngineReply> reply,
                                            PublicationCounter counter, std::uint64_t job);
// Presents the document: its view when it has a presented one, else Nothing.
engine::EngineTask activate_document_task(std::uint64_t document,
                                          core::OneshotSender<EngineReply> reply,
                                          PublicationCounter counter, std::uint64_t job);

// --- Reply tasks of the application frame -----------------------------------------

// The empty message that tells a poster its task has run.
struct TaskSignal {
  bool operator==(const TaskSignal&) const = default;
};

// Runs `op(owner)` and sends its result (a read view).
template <typename R, typename Op>
engine::EngineTask engine_reply_task(core::OneshotSender<R> reply, PublicationCounter counter,
                                     std::uint64_t job, Op op) {
  return [reply = std::move(reply), counter = std::move(counter), job,
          op = std::move(op)](engine::EngineOwner& owner) mutable {
    engine::EngineHandle::publication_frame(
        owner, job, *counter, [&]() -> R { return op(owner); },
        [&](R&& value) { return reply.send(std::move(value)).has_value(); });
  };
}

// Runs `op(owner)`, drops its result and sends the signal (a read-view
// release, the exit task of an open document).
template <typename Op>
engine::EngineTask engine_signal_task(core::OneshotSender<TaskSignal> reply,
                                      PublicationCounter counter, std::uint64_t job, Op op) {
  return engine_reply_task<TaskSignal>(std::move(reply), std::move(counter), job,
                                       [op = std::move(op)](engine::EngineOwner& owner) mutable {
                                         static_cast<void>(op(owner));
                                         return TaskSignal{};
                                       });
}

// The reply slot a view transport shares with its read-view tasks: the last
// successful result or the last error's text, and a flag the task clears
// when it writes the slot.
template <typename T>
struct ReplySlot {
  std::optional<T> result;
  std::string error;
  bool flag = false;
};

template <typename T>
using SharedReplySlot = std::shared_ptr<core::Guarded<ReplySlot<T>>>;

// Runs `op(owner)` (giving std::expected<T, EngineError>) and writes the
// outcome into the slot; a poisoned slot is left as it is. Sends the signal.
template <typename T, typename Op>
engine::EngineTask read_view_slot_task(core::OneshotSender<TaskSignal> reply,
                                       PublicationCounter counter, std::uint64_t job,
                                       SharedReplySlot<T> slot, Op op) {
  return engine_reply_task<TaskSignal>(
      std::move(reply), std::move(counter), job,
      [slot = std::move(slot), op = std::move(op)](engine::EngineOwner& owner) mutable {
        auto outcome = op(owner);
        if (auto held = slot->lock()) {
          ReplySlot<T>& s = **held;
          if (outcome) {
            s.result = std::move(*outcome);
            s.error.clear();
          } else {
            s.error = outcome.error().display();
          }
          s.flag = false;
        }
        return TaskSignal{};
      });
}

// Cancels the queued jobs of the third view slot up to `generation` (nothing
// when the slot is not in use) and sends the signal.
engine::EngineTask view_job_cancel_task(core::OneshotSender<TaskSignal> reply,
                                        PublicationCounter counter, std::uint64_t job,
                                        std::uint64_t generation);

}  // namespace orvo::ui
