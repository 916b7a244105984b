#include "engine/limits/publication_claim.h"

namespace orvo::engine::limits {
namespace {

constexpr std::uint8_t kOpen = 0;
constexpr std::uint8_t kCancelled = 1;
constexpr std::uint8_t kClaimed = 2;

std::expected<void, EngineError> refusal(std::uint8_t state) {
  if (state == kCancelled) {
    return std::unexpected(EngineError::invalid_parameter("Magic edit cancelled before publication"));
  }
  return std::unexpected(EngineError::invalid_parameter("Magic edit publication has already been claimed"));
}

}  // namespace

PublicationClaim::PublicationClaim() : state_(std::make_shared<std::atomic<std::uint8_t>>(kOpen)) {}

std::expected<void, EngineError> PublicationClaim::claim() const {
  std::uint8_t expected = kOpen;
  if (state_->compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return {};
  }
  return refusal(expected);
}

std::expected<void, EngineError> PublicationClaim::check() const {
  const std::uint8_t state = state_->load(std::memory_order_acquire);
  if (state == kOpen) return {};
  return refusal(state);
}

void PublicationClaim::cancel() const {
  std::uint8_t expected = kOpen;
  state_->compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel, std::memory_order_acquire);
}

}  // namespace orvo::engine::limits
