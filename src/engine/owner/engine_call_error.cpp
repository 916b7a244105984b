#include "engine/owner/engine_call_error.h"

#include <string>

namespace orvo::engine {

std::string_view display(EngineCallError error) noexcept {
  switch (error) {
    case EngineCallError::QueueFull: return "engine busy (queue full)";
    case EngineCallError::Stopped: return "engine stopped";
    case EngineCallError::ReplyLost: return "engine reply lost";
    case EngineCallError::TimedOut: return "engine call timed out";
  }
  return "engine stopped";
}

EngineError into_engine_error(EngineCallError error) {
  switch (error) {
    case EngineCallError::QueueFull:
    case EngineCallError::Stopped: return EngineError::runtime_unavailable();
    case EngineCallError::ReplyLost:
    case EngineCallError::TimedOut: return EngineError::internal_error(std::string(display(error)));
  }
  return EngineError::runtime_unavailable();
}

}  // namespace orvo::engine
