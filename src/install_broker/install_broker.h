#pragma once
// The install broker: the same executable, started by the updater with a pair
// of inherited descriptor numbers, runs a downloaded installer and exits.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace orvo::install_broker {

struct BrokerOutcome {
  bool requested = false;  // the arguments asked for broker mode
  int exit_code = 0;       // meaningful only when requested
};

// Broker mode is chosen exactly when the first argument is "--control-handle".
// A valid list is exactly: --control-handle <n> --reply-handle <n>, both
// non-zero decimal u64. A malformed list or a failed run prints
// "install broker unavailable" to standard error and gives exit code 1.
BrokerOutcome run_if_requested(const std::vector<std::string>& args);

// The broker body. The updater that would drive it is not part of the program
// yet, so it reports failure.
std::expected<void, std::string> run(std::uint64_t control_handle, std::uint64_t reply_handle);

}  // namespace orvo::install_broker
