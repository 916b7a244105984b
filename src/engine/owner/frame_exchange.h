#pragma once
// What the engine owner and the user interface share about canvas frames: the
// main canvas's frame slot, the queue of frame notes, and for each auxiliary
// view role (split, picture-in-picture, navigator) its frame slot and its
// request exchange. Each is behind its own lock; no two are held at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/presenter/frame_slot.h"
#include "engine/presenter/frame_types.h"

namespace orvo::engine {

using presenter::AuxiliaryRole;
using presenter::FrameNote;
using presenter::FrameNoteKey;
using presenter::FrameSlot;

// At most 16 notes; a note with a key already queued replaces it at the end.
class FrameNotes {
 public:
  static constexpr std::size_t kCapacity = 16;
  void add(FrameNote note);
  std::optional<FrameNote> find(const FrameNoteKey& key) const;
  std::vector<FrameNote> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<FrameNote> notes_;
};

// The key of one auxiliary read view.
struct ReadViewKey {
  std::uint64_t document = 0;
  std::uint64_t epoch = 0;
  AuxiliaryRole role = AuxiliaryRole::Split;
  auto operator<=>(const ReadViewKey&) const = default;
};

// What a pane asks an auxiliary view to show.
struct ReadViewParams {
  std::uint32_t width = 0, height = 0;
  double zoom = 1.0;
  double pan_x = 0.0, pan_y = 0.0;
  bool operator==(const ReadViewParams&) const = default;
};

struct ViewRequestEntry {
  ReadViewKey key;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  ReadViewParams params;
};

// The request exchange of one role, shared with the interface.
class AuxiliaryExchange {
 public:
  void push(ViewRequestEntry entry);
  // Cancels and drops every queued request of generation <= `generation`;
  // returns how many were not cancelled before.
  std::size_t cancel_requests_before(std::uint64_t generation);
  // Cancels and drops the requests `pred` selects; the others keep their order.
  template <class Pred>
  std::size_t cancel_if(Pred pred) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    std::erase_if(requests_, [&](const ViewRequestEntry& r) {
      if (!pred(r)) return false;
      if (!r.cancel->exchange(true)) ++n;
      return true;
    });
    return n;
  }
  std::vector<ViewRequestEntry> queued() const;
  std::uint8_t state() const;
  void set_state(std::uint8_t state);
  // Drops the completed results and the queue, and marks the record idle (2).
  void reset_idle();
  std::size_t completed() const;
  void add_completed(ReadViewKey key);

 private:
  mutable std::mutex mutex_;
  std::vector<ViewRequestEntry> requests_;
  std::vector<ReadViewKey> completed_;
  std::uint8_t state_ = 2;
};

struct ViewRolePair {
  std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
  std::shared_ptr<AuxiliaryExchange> exchange = std::make_shared<AuxiliaryExchange>();
};

struct FrameExchange {
  std::shared_ptr<FrameSlot> frame_slot = std::make_shared<FrameSlot>();
  std::shared_ptr<FrameNotes> frame_notes = std::make_shared<FrameNotes>();
  // Split, Pip, Navigator.
  std::array<ViewRolePair, 3> roles;
  ViewRolePair& role(AuxiliaryRole r) { return roles[static_cast<std::size_t>(r) - 1]; }
};

}  // namespace orvo::engine
