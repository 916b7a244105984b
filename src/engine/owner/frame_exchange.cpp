#include "engine/owner/frame_exchange.h"

#include <algorithm>

namespace orvo::engine {

void FrameNotes::add(FrameNote note) {
  std::lock_guard lock(mutex_);
  std::erase_if(notes_, [&](const FrameNote& n) { return n.key == note.key; });
  notes_.push_back(std::move(note));
  while (notes_.size() > kCapacity) notes_.pop_front();
}

std::optional<FrameNote> FrameNotes::find(const FrameNoteKey& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& n : notes_)
    if (n.key == key) return n;
  return std::nullopt;
}

std::vector<FrameNote> FrameNotes::snapshot() const {
  std::lock_guard lock(mutex_);
  return {notes_.begin(), notes_.end()};
}

void AuxiliaryExchange::push(ViewRequestEntry entry) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(entry));
}

std::size_t AuxiliaryExchange::cancel_requests_before(std::uint64_t generation) {
  return cancel_if([&](const ViewRequestEntry& r) { return r.generation <= generation; });
}

std::vector<ViewRequestEntry> AuxiliaryExchange::queued() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::uint8_t AuxiliaryExchange::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void AuxiliaryExchange::set_state(std::uint8_t state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void AuxiliaryExchange::reset_idle() {
  std::lock_guard lock(mutex_);
  completed_.clear();
  requests_.clear();
  state_ = 2;
}

std::size_t AuxiliaryExchange::completed() const {
  std::lock_guard lock(mutex_);
  return completed_.size();
}

void AuxiliaryExchange::add_completed(ReadViewKey key) {
  std::lock_guard lock(mutex_);
  completed_.push_back(key);
}

}  // namespace orvo::engine
