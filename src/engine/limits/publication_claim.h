#pragma once
// The one-time right of a piece of long-running work to publish its result.
//
// The party that starts the work creates a claim, keeps one handle and passes
// a copy with the work. The worker calls check() between costly stages and
// inside long loops, and claim() once, as the last step before it commits or
// hands over its result; it commits only when claim() succeeded. The starting
// party calls cancel() when the user discards the work, a newer job replaces
// it, or its background work shuts down; it does not wait for the worker.
//
//   open --cancel--> cancelled (final)
//   open --claim---> claimed   (final)
//
// Of a cancel and a claim that race, exactly one takes effect. Dropping the
// starter's handle without cancelling leaves the claim open: the work runs on
// and publishes. The state is one lock-free atomic byte, so a worker may check
// it while holding a document lock. Copies share the state; the last handle
// frees it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "engine/error/engine_error.h"

namespace orvo::engine::limits {

class PublicationClaim {
 public:
  // A new claim in the open state.
  PublicationClaim();

  // Takes the right to publish (open -> claimed). Fails with InvalidParameter
  // "Magic edit cancelled before publication" or "Magic edit publication has
  // already been claimed", leaving the state as it was.
  std::expected<void, EngineError> claim() const;
  // Succeeds while open; otherwise the same errors as claim(). Changes nothing,
  // so a worker must not check after its own successful claim.
  std::expected<void, EngineError> check() const;
  // open -> cancelled; a claim already taken stands.
  void cancel() const;

 private:
  // 0 open, 1 cancelled, 2 claimed.
  std::shared_ptr<std::atomic<std::uint8_t>> state_;
};

}  // namespace orvo::engine::limits
