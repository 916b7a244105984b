#pragma once
// The failure of a call into the engine owner thread.

#include <cstdint>
#include <string_view>

#include "engine/error/engine_error.h"

namespace orvo::engine {

enum class EngineCallError : std::uint8_t {
  QueueFull = 0,  // "engine busy (queue full)"
  Stopped = 1,    // "engine stopped"
  ReplyLost = 2,  // "engine reply lost"
  TimedOut = 3,   // "engine call timed out"
};

// The display text of the call error.
std::string_view display(EngineCallError error) noexcept;

// QueueFull and Stopped become RuntimeUnavailable; ReplyLost and TimedOut
// become InternalError carrying their text.
EngineError into_engine_error(EngineCallError error);

}  // namespace orvo::engine
