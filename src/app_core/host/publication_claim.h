#pragma once
// The claim that a long-running edit takes before it publishes its result:
// open, cancelled or claimed. The host services only read it.

#include <atomic>
#include <cstdint>

namespace orvo::app_core {

class PublicationClaim {
 public:
  enum class State : std::uint8_t { Open = 0, Cancelled = 1, Claimed = 2 };

  State state() const noexcept { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  bool is_open() const noexcept { return state() == State::Open; }
  // Moves an open claim to `next`; false when it was no longer open.
  bool settle(State next) noexcept {
    std::uint8_t expected = 0;
    return state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(next), std::memory_order_acq_rel);
  }

 private:
  std::atomic<std::uint8_t> state_{0};
};

}  // namespace orvo::app_core
