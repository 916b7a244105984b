#include "core/channel.h"

namespace orvo::core {

std::string_view describe(SendFailure failure) noexcept {
  return failure == SendFailure::Full ? "sending on a full channel" : "sending on a closed channel";
}

std::string_view describe(TryRecvError error) noexcept {
  return error == TryRecvError::Empty ? "receiving on an empty channel"
                                      : "receiving on an empty and disconnected channel";
}

std::string_view describe(RecvTimeoutError error) noexcept {
  return error == RecvTimeoutError::Timeout ? "timed out waiting on channel"
                                            : "channel is empty and sending half is closed";
}

}  // namespace orvo::core
