#include "engine/presenter/frame_slot.h"

namespace orvo::engine::presenter {

void FrameSlot::store(PublishedFrame frame) {
  std::optional<PublishedFrame> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(frame_, std::move(frame));
  }
  // The previous frame's references are released outside the lock.
}

void FrameSlot::clear() {
  std::optional<PublishedFrame> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(frame_, std::nullopt);
  }
}

std::optional<PublishedFrame> FrameSlot::load() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

}  // namespace orvo::engine::presenter
