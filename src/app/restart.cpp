#include "app/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>

#include "core/numeric.h"

extern char** environ;

namespace orvo::app {
namespace {

// glibc 2.36 declares pidfd_open without C linkage; the system call is used directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The descriptor number the new process finds its parent's pidfd under.
constexpr int kInheritedPidfd = 3;

engine::EngineError invalid_wait_argument() {
  return engine::EngineError::invalid_parameter("restart.invalid_wait_argument");
}
engine::EngineError launch_failed() {
  return engine::EngineError::internal_error("restart.launch_failed");
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// The process id a pidfd refers to: positive while the process exists (also
// as a zombie), -1 once it has been reaped; nothing when `fd` is no pidfd.
std::optional<long long> pidfd_target(int fd) {
  char link[128];
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(fd_path.c_str(), link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  if (std::string_view(link, static_cast<std::size_t>(n)).find("pidfd") == std::string_view::npos) {
    return std::nullopt;
  }
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("Pid:")) continue;
    std::string_view value(line);
    value.remove_prefix(4);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (value == "-1") return -1;
    auto pid = core::parse_number<long long>(value);
    if (!pid || *pid < 0) return std::nullopt;
    return *pid;
  }
  return std::nullopt;
}

// True when the process behind the pidfd has ended; nothing when the poll fails.
std::optional<bool> pidfd_ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, 0);
    if (r >= 0) return r > 0 && (p.revents & POLLIN) != 0;
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace

core::Guarded<ui::RestartGateState>& restart_request_state() {
  return ui::RestartGate::process().guarded();
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, engine::EngineError> wait_for_restarting_parent(
    std::uint64_t handle, std::chrono::milliseconds limit) {
  if (handle > static_cast<std::uint64_t>(INT_MAX)) return std::unexpected(invalid_wait_argument());
  const int fd = static_cast<int>(handle);
  const int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0) return std::unexpected(invalid_wait_argument());  // nothing to close
  FdCloser closer(fd);

  // The descriptor was handed down on purpose: it must not be close-on-exec.
  if ((fd_flags & FD_CLOEXEC) != 0) return std::unexpected(invalid_wait_argument());
  const auto target = pidfd_target(fd);
  if (!target || *target == 0 || *target == static_cast<long long>(::getpid())) {
    return std::unexpected(invalid_wait_argument());
  }
  if (*target > 0) {
    const auto ended = pidfd_ended(fd);
    if (!ended) return std::unexpected(invalid_wait_argument());
    if (!*ended) {
      // Still running: it must be our parent, in our session, running our
      // executable. Once the parent has ended this process is re-parented, so
      // an ended process is only known by its pidfd and nothing is left to
      // check; a check that fails because the parent ended meanwhile passes.
      const pid_t pid = static_cast<pid_t>(*target);
      bool ok = pid == ::getppid();
      if (ok) {
        const pid_t own_session = ::getsid(0);
        const pid_t its_session = ::getsid(pid);
        ok = own_session >= 0 && its_session >= 0 && own_session == its_session;
      }
      if (ok) {
        const auto own = file_identity("/proc/self/exe");
        const auto its = file_identity("/proc/" + std::to_string(pid) + "/exe");
        ok = own && its && *own == *its;
      }
      if (!ok) {
        const auto now_ended = pidfd_ended(fd);
        if (!now_ended || !*now_ended) return std::unexpected(invalid_wait_argument());
      }
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0 && (p.revents & POLLIN) != 0) return {};
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(engine::EngineError::internal_error("restart.parent_wait_failed"));
  }
}

std::expected<std::vector<std::string>, engine::EngineError> parse_restart_wait_argument(
    const std::vector<std::string>& args) {
  bool present = false;
  for (const auto& a : args) {
    if (a.starts_with(kRestartWaitSwitch)) present = true;
  }
  if (!present) return args;
  if (args.size() != 2 || args[0] != kRestartWaitSwitch)
    return std::unexpected(invalid_wait_argument());
  const std::string& digits = args[1];
  if (digits.empty() || digits[0] == '0') return std::unexpected(invalid_wait_argument());
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(invalid_wait_argument());
  }
  const auto value = core::parse_number<std::uint64_t>(digits);
  if (!value || *value < 1 || *value > 9'223'372'036'854'775'806ULL) {
    return std::unexpected(invalid_wait_argument());
  }
  if (auto waited = wait_for_restarting_parent(*value); !waited)
    return std::unexpected(waited.error());
  return std::vector<std::string>{};
}

std::expected<std::optional<pid_t>, engine::EngineError> complete_pending_restart(
    bool clean, core::Guarded<ui::RestartGateState>& state, const RestartLauncher& launch) {
  using ui::RestartState;
  auto lock = state.lock();
  if (!lock) return std::unexpected(ui::restart_state_unavailable());
  ui::RestartGateState& s = **lock;
  if (!clean) {
    if (s.state >= RestartState::Requested && s.state <= RestartState::Authorised) {
      s.state = RestartState::Cancelled;
      s.choice = ui::kRestartReasonLoopFailed;
    }
    return std::optional<pid_t>{};
  }
  if (s.state != RestartState::Authorised) return std::optional<pid_t>{};
  s.state = RestartState::Launching;
  { [[maybe_unused]] auto unlocked = std::move(*lock); }
  std::expected<pid_t, engine::EngineError> launched = std::unexpected(launch_failed());
  try {
    if (launch) launched = launch();
  } catch (...) {
    launched = std::unexpected(launch_failed());
  }
  if (!launched) return std::unexpected(launch_failed());
  return std::optional<pid_t>{*launched};
}

std::expected<std::optional<pid_t>, engine::EngineError> complete_pending_restart(bool clean) {
  return complete_pending_restart(clean, restart_request_state(), launch_restart_process);
}

std::expected<pid_t, engine::EngineError> launch_restart_process() {
  // A pidfd of this process; close-on-exec here, handed down as descriptor 3.
  const int opened = pidfd_open(::getpid());
  if (opened < 0) return std::unexpected(launch_failed());
  // Moved above the inherited number so that the child gets a real copy.
  const int pidfd = ::fcntl(opened, F_DUPFD_CLOEXEC, kInheritedPidfd + 1);
  ::close(opened);
  if (pidfd < 0) return std::unexpected(launch_failed());
  FdCloser pidfd_closer(pidfd);

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected(launch_failed());
  const std::string exe_text = exe.string();
  if (exe_text.find('\0') != std::string::npos) return std::unexpected(launch_failed());

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(launch_failed());
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(launch_failed());
  }
  // The copy made by dup2 is not close-on-exec; everything above 3 is closed.
  bool ok = ::posix_spawn_file_actions_adddup2(&actions, pidfd, kInheritedPidfd) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions, kInheritedPidfd + 1) == 0;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ok = ok && ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
       ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
       ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  const std::string handle = std::to_string(kInheritedPidfd);
  std::string arg0 = exe_text;
  std::string arg1(kRestartWaitSwitch);
  std::string arg2 = handle;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t child = -1;
  if (ok) ok = ::posix_spawn(&child, exe_text.c_str(), &actions, &attr, argv, environ) == 0;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!ok || child <= 0) return std::unexpected(launch_failed());
  return child;
}

}  // namespace orvo::app
