#pragma once
// The restart gate: the process-wide hand-shake by which the files module and
// the application agree that an application restart may go ahead.
//
// A request passes Requested -> Prepared -> Confirmed -> Authorised; every
// step names the request id and the stamp the files module supplied at
// preparation, so that a step made for an older request, or with another
// stamp, is refused and leaves the gate unchanged. The launcher then either
// cancels a live request (Cancelled) or takes an authorised one (Launching),
// which it launches when the interface loop has ended.
//
// The gate lives behind one `core::Guarded`; a holder that throws poisons it,
// and every later `lock` reports "restart.state_unavailable".

#include <cstdint>
#include <expected>

#include "core/guarded.h"
#include "core/json/value.h"
#include "engine/error/engine_error.h"

namespace orvo::ui {

inline constexpr std::uint8_t kRestartReasonLoopFailed = 4;

enum class RestartState : std::uint8_t {
  Idle = 0,
  Requested = 1,
  Prepared = 2,
  Confirmed = 3,
  Authorised = 4,
  Cancelled = 5,
  Launching = 6,
};

struct RestartGateState {
  RestartState state = RestartState::Idle;
  // Recorded at confirmation: 1 when the user discarded unsaved work, else
  // 0. When the launcher closes a request because the interface loop
  // failed, it holds the close reason instead (kRestartReasonLoopFailed).
  std::uint8_t choice = 0;
  std::uint64_t request_id = 0;
  std::uint64_t stamp = 0;
  std::uint64_t next_request_id = 0;  // the last id handed out
  bool operator==(const RestartGateState&) const = default;
};

class RestartGate {
 public:
  using Lock = core::Guarded<RestartGateState>::Lock;

  // The process-wide gate.
  static RestartGate& process();

  // The locked gate, or InternalError "restart.state_unavailable" when a
  // holder threw (the lock is released again before returning).
  std::expected<Lock, engine::EngineError> lock();

  // The live request's id (states Requested to Authorised), else a new
  // request's id. InternalError "restart.state_unavailable" when ids are
  // exhausted.
  static std::expected<std::uint64_t, engine::EngineError> begin(RestartGateState& gate);
  static std::expected<void, engine::EngineError> prepare(RestartGateState& gate,
                                                          std::uint64_t request,
                                                          std::uint64_t stamp);
  static std::expected<void, engine::EngineError> confirm(RestartGateState& gate,
                                                          std::uint64_t request,
                                                          std::uint64_t stamp, bool choice);
  static std::expected<void, engine::EngineError> authorise(RestartGateState& gate,
                                                            std::uint64_t request,
                                                            std::uint64_t stamp);

  core::Guarded<RestartGateState>& guarded() { return state_; }

 private:
  core::Guarded<RestartGateState> state_;
};

engine::EngineError restart_state_unavailable();

// A restart may go ahead only when the live-state map says nothing is locked,
// modal or updating ("live.system.locked", "live.system.modal",
// "live.system.updating" not true) and has no "live.system.update_exit" key.
// Otherwise InvalidParameter "restart.not_authorized".
std::expected<void, engine::EngineError> restart_authorisation(
    const core::json::Object& live_state);

}  // namespace orvo::ui
