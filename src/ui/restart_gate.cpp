#include "ui/restart_gate.h"

#include <limits>

#include "ui/shared.h"

namespace orvo::ui {
namespace {

using engine::EngineError;
using Result = std::expected<void, EngineError>;

EngineError stale() { return EngineError::invalid_parameter("restart.stale_request"); }
EngineError refused() { return EngineError::invalid_parameter("restart.not_authorized"); }

bool live(RestartState s) { return s >= RestartState::Requested && s <= RestartState::Authorised; }

// The common check of the three steps: a request is open and has this id.
bool names_request(const RestartGateState& gate, std::uint64_t request) {
  return gate.state != RestartState::Idle && gate.request_id == request;
}

Result stamp_ok(const RestartGateState& gate, std::uint64_t stamp) {
  if (gate.stamp != stamp) return std::unexpected(stale());
  return {};
}

}  // namespace

EngineError restart_state_unavailable() {
  return EngineError::internal_error("restart.state_unavailable");
}

RestartGate& RestartGate::process() {
  static RestartGate gate;
  return gate;
}

std::expected<RestartGate::Lock, EngineError> RestartGate::lock() {
  auto held = state_.lock();
  if (!held) return std::unexpected(restart_state_unavailable());
  return std::move(*held);
}

std::expected<std::uint64_t, EngineError> RestartGate::begin(RestartGateState& gate) {
  if (live(gate.state)) return gate.request_id;
  if (gate.next_request_id == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(restart_state_unavailable());
  }
  gate.next_request_id += 1;
  gate.request_id = gate.next_request_id;
  gate.state = RestartState::Requested;
  return gate.request_id;
}

Result RestartGate::prepare(RestartGateState& gate, std::uint64_t request, std::uint64_t stamp) {
  if (!names_request(gate, request)) return std::unexpected(stale());
  switch (gate.state) {
    case RestartState::Requested:
      gate.state = RestartState::Prepared;
      gate.stamp = stamp;
      return {};
    case RestartState::Prepared:
    case RestartState::Confirmed:
      return stamp_ok(gate, stamp);
    case RestartState::Authorised:
      return std::unexpected(refused());
    default:
      return std::unexpected(stale());
  }
}

Result RestartGate::confirm(RestartGateState& gate, std::uint64_t request, std::uint64_t stamp,
                            bool choice) {
  if (!names_request(gate, request)) return std::unexpected(stale());
  switch (gate.state) {
    case RestartState::Requested:
      return std::unexpected(refused());
    case RestartState::Prepared:
      if (auto ok = stamp_ok(gate, stamp); !ok) return ok;
      gate.state = RestartState::Confirmed;
      gate.choice = choice ? 1 : 0;
      return {};
    case RestartState::Confirmed:
    case RestartState::Authorised:
      if (auto ok = stamp_ok(gate, stamp); !ok) return ok;
      if (gate.choice != (choice ? 1 : 0)) return std::unexpected(refused());
      return {};
    default:
      return std::unexpected(stale());
  }
}

Result RestartGate::authorise(RestartGateState& gate, std::uint64_t request, std::uint64_t stamp) {
  if (!names_request(gate, request)) return std::unexpected(stale());
  switch (gate.state) {
    case RestartState::Requested:
    case RestartState::Prepared:
      return std::unexpected(refused());
    case RestartState::Confirmed:
      if (auto ok = stamp_ok(gate, stamp); !ok) return ok;
      gate.state = RestartState::Authorised;
      return {};
    case RestartState::Authorised:
      return stamp_ok(gate, stamp);
    default:
      return std::unexpected(stale());
  }
}

std::expected<void, EngineError> restart_authorisation(const core::json::Object& live_state) {
  const bool held = live_state_flag(live_state, "live.system.locked") == true ||
                    live_state_flag(live_state, "live.system.modal") == true ||
                    live_state_flag(live_state, "live.system.updating") == true ||
                    live_state.contains(std::string_view("live.system.update_exit"));
  if (held) return std::unexpected(refused());
  return {};
}

}  // namespace orvo::ui
