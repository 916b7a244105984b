#pragma once
// The restart hand-over.
//
// The old process starts a fresh copy of its own executable as it exits and
// gives it a pidfd of itself as the one inherited descriptor, named after the
// switch `--orvo-restart-wait-handle`. The new process checks that the
// descriptor is a pidfd of its parent running the same executable in the same
// session, waits up to 15 s for it to end, and then starts without paths.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "engine/error/engine_error.h"
#include "ui/restart_gate.h"

namespace orvo::app {

inline constexpr std::string_view kRestartWaitSwitch = "--orvo-restart-wait-handle";
inline constexpr std::chrono::milliseconds kRestartParentWait{15'000};

// The process-wide restart request record is the UI kit's restart gate: the
// files module moves a request through Requested..Authorised, and the
// launcher here takes an authorised one when the interface loop has ended.
core::Guarded<ui::RestartGateState>& restart_request_state();

// Returns the arguments as paths to open; after a successful wait for the
// restarting parent, an empty list. A malformed switch use gives invalid
// parameter "restart.invalid_wait_argument".
std::expected<std::vector<std::string>, engine::EngineError> parse_restart_wait_argument(
    const std::vector<std::string>& args);

// Checks the inherited descriptor and waits for the parent to end. Takes
// ownership of the descriptor: every path that found it open closes it.
// Refusals are invalid parameter "restart.invalid_wait_argument"; a parent
// still running after `limit` gives internal error "restart.parent_wait_failed".
std::expected<void, engine::EngineError> wait_for_restarting_parent(
    std::uint64_t handle, std::chrono::milliseconds limit = kRestartParentWait);

// Launches the new process if an authorised restart is pending and the interface
// loop ended cleanly. Nothing launched gives nothing; otherwise the new
// process id, or internal error "restart.launch_failed" /
// "restart.state_unavailable".
std::expected<std::optional<pid_t>, engine::EngineError> complete_pending_restart(bool clean);

using RestartLauncher = std::function<std::expected<pid_t, engine::EngineError>()>;
std::expected<std::optional<pid_t>, engine::EngineError> complete_pending_restart(
    bool clean, core::Guarded<ui::RestartGateState>& state, const RestartLauncher& launch);

// Starts this executable with the wait switch and a pidfd of this process as
// descriptor 3, the only descriptor it inherits besides standard input, output
// and error. Returns the new process id or internal error "restart.launch_failed".
std::expected<pid_t, engine::EngineError> launch_restart_process();

// The (device, inode) identity of a file, following links; nothing when the
// file cannot be queried.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace orvo::app
