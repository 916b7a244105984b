#pragma once
// The engine owner thread: the only thread that touches open documents, their
// runtimes, the presenter and the GPU context. It runs the boxed tasks of its
// mailbox one at a time, calling the wake hook after each; when the mailbox is
// empty it advances the runtimes, gives the presented document's interactive
// preview work a slice of at most 6 ms and then waits for the next task for
// 0 ms, 2 ms or without limit, depending on what is pending. An idle owner
// blocks until a task arrives or the mailbox closes. When the mailbox is closed
// and empty (every task posted before the close has run) it finishes its
// pending work, releases everything and ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/channel.h"
#include "core/guarded.h"
#include "engine/owner/frame_exchange.h"
#include "engine/owner/owner_hooks.h"
#include "engine/owner/presentation.h"
#include "engine/owner/read_views.h"
#include "engine/owner/runtime_table.h"

namespace orvo::engine {

class EngineOwner;

// A boxed one-shot task run on the owner thread.
using EngineTask = std::move_only_function<void(EngineOwner&)>;

inline constexpr std::size_t kMailboxCapacity = 256;

// The callback that asks the user interface for a repaint, shared by the
// handle and the owner thread. Installation takes the write side of the lock;
// calls take the read side. A poisoned lock is used as is.
class WakeHookSlot {
 public:
  using Hook = std::function<void()>;
  void set(std::shared_ptr<const Hook> hook);
  // Calls the hook when one is installed. An exception from the hook is
  // logged and goes no further.
  void call() const;

 private:
  mutable core::RwGuarded<std::shared_ptr<const Hook>> hook_;
};

// A continuation that the owner polls on idle turns until it finishes
// (a collage placement in progress).
class PendingPlacement {
 public:
  virtual ~PendingPlacement() = default;
  // True when finished; the owner then drops it.
  virtual bool poll(EngineOwner& owner) = 0;
};

class EngineOwner {
 public:
  explicit EngineOwner(std::shared_ptr<WakeHookSlot> wake_hook) : wake_hook_(std::move(wake_hook)) {}
  EngineOwner(const EngineOwner&) = delete;
  EngineOwner& operator=(const EngineOwner&) = delete;

  // The runtime table (the presented document among its parts).
  RuntimeTable runtime;
  // Documents served by the interactive preview workers; the owner's own
  // slice pump leaves them alone.
  std::unordered_set<std::uint64_t> interactive_work;
  // Created by the GPU initialisation and then kept.
  std::shared_ptr<GpuContext> gpu;
  // While on, the interactive pump runs.
  bool coarse_preview = true;
  // 0: the runtime decides; 1: plan without the coarser-level bias; other: with it.
  std::uint8_t coarse_preview_mode = 0;
  std::unique_ptr<PendingPlacement> pending_placement;
  // The frame slots and notes shared with the interface.
  FrameExchange exchange;
  // Host viewport and presenter.
  PresenterHolder presenter_holder;
  // Auxiliary read views, their slots and bindings.
  AuxiliaryViews aux_views;
  OwnerHooks hooks;

  // Asks the user interface for a repaint (the wake hook).
  void wake() const { wake_hook_->call(); }
  const std::shared_ptr<WakeHookSlot>& wake_hook_slot() const noexcept { return wake_hook_; }

 private:
  std::shared_ptr<WakeHookSlot> wake_hook_;
};

// What the owner thread reports once its GPU initialisation is done: the
// shared GPU context, or the failure text ("GPU init failed: ...").
using OwnerInitResult = std::expected<std::shared_ptr<GpuContext>, std::string>;

struct OwnerStart {
  core::OneshotSender<OwnerInitResult> init;
  core::Receiver<EngineTask> mailbox;
  std::shared_ptr<WakeHookSlot> wake_hook;
  OwnerHooksFactory make_hooks;
  FrameExchange exchange;
};

// The owner thread's body.
void engine_owner_main(OwnerStart start);

// The longest interactive slice of one idle turn.
inline constexpr std::chrono::nanoseconds kInteractiveSlice = std::chrono::milliseconds(6);
// The wait of an idle turn while work is in flight.
inline constexpr std::chrono::milliseconds kShortWait{2};

}  // namespace orvo::engine
