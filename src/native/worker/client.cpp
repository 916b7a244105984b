#include "native/worker/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "native/engine/boundary.h"

extern char** environ;

namespace orvo::native::raw_worker {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_default_deadline_ms{120'000};

// The descriptor numbers the worker finds its input and reply on.
constexpr int kChildInputFd = 3;
constexpr int kChildReplyFd = 4;

using Fd = core::UniqueFd;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Moves a close-on-exec descriptor above the numbers the child's descriptors
// are set up on, so that no dup2 in the child overwrites another.
std::optional<Fd> lifted(Fd fd) {
  if (fd.get() > kChildReplyFd) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
  if (moved < 0) return std::nullopt;
  return Fd(moved);
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The reply memory file, read once the worker has ended. Pages already read
// are given back as the reading goes, so a large image is not held twice.
class ReplyFileSource final : public ReplySource {
 public:
  ReplyFileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}

  bool read_exact(std::span<uint8_t> out) override {
    if (out.size() > size_ - offset_) return false;
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    offset_ += got;
    if (offset_ - released_ >= kRelease) {
      const uint64_t upto = offset_ / kPage * kPage;
      (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released_),
                        static_cast<off_t>(upto - released_));
      released_ = upto;
    }
    return true;
  }

  bool at_end() override { return offset_ == size_; }
  uint64_t remaining() const override { return size_ - offset_; }

 private:
  static constexpr uint64_t kPage = 4096;
  static constexpr uint64_t kRelease = uint64_t(32) << 20;
  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
  uint64_t released_ = 0;
};

// How the worker ended.
struct Exit {
  bool timed_out = false;
  bool reaped = false;  // false when the status was lost (SIGCHLD ignored elsewhere)
  int status = 0;       // waitpid status
};

// Waits for the worker until the deadline, kills it past that, and always reaps it.
Exit wait_for_worker(pid_t pid, const Fd& pidfd, Clock::time_point deadline) {
  Exit e;
  bool exited = false;
  if (pidfd) {
    for (;;) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms(deadline));
      if (ready < 0 && errno == EINTR) continue;
      exited = ready > 0;
      break;
    }
  } else {
    // No process descriptor (old kernel): poll the status.
    for (;;) {
      const pid_t r = ::waitpid(pid, &e.status, WNOHANG);
      if (r == pid) {
        e.reaped = true;
        return e;
      }
      if (r < 0 && errno != EINTR) return e;
      if (Clock::now() >= deadline) break;
      const timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (!exited) {
    e.timed_out = true;
    // Through the process descriptor when there is one: it can never reach
    // another process that took over the number.
    if (pidfd) {
      (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    } else {
      ::kill(pid, SIGKILL);
    }
  }
  for (;;) {
    const pid_t r = ::waitpid(pid, &e.status, 0);
    if (r == pid) {
      e.reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
  }
  return e;
}

std::string signal_text(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format("{} (SIG{})", sig, abbrev) : std::to_string(sig);
}

enum class Failure { Refused, Unavailable, Failed };

struct RunFailure {
  Failure kind = Failure::Failed;
  std::string text;  // the refusal text when refused
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Starts the worker on `input` and reads its reply with `parse`. Reports a
// worker that could not start or failed on standard error under `tag`.
template <class T, class Parse>
std::expected<T, RunFailure> run_worker(Op op, Fd input, uint64_t reply_limit, const Limits& limits,
                                        std::string_view tag, Parse parse) {
  const Clock::time_point deadline = Clock::now() + std::max(limits.deadline, std::chrono::milliseconds(1));
  auto unavailable = [&](std::string why) {
    pipeline::report_line(fmt::format("[{}] RAW worker could not be started: {}", tag, why));
    return std::unexpected(RunFailure{Failure::Unavailable, {}});
  };
  const std::filesystem::path worker = limits.worker.empty() ? locate_worker() : limits.worker;

  // The reply is written to a memory file the worker cannot grow past
  // `reply_limit` (it sets that as its file-size limit).
  Fd reply_fd(::memfd_create("orvo-raw-reply", MFD_CLOEXEC));
  if (!reply_fd) return unavailable("memfd_create: " + errno_text(errno));
  std::optional<Fd> reply = lifted(std::move(reply_fd));
  std::optional<Fd> in = lifted(std::move(input));
  if (!reply || !in) return unavailable("descriptors: " + errno_text(errno));

  SpawnSetup setup;
  int rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, in->get(), kChildInputFd);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, reply->get(), kChildReplyFd);
  // Standard error stays shared: the worker's own "[tag]" lines go there.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, kChildReplyFd + 1);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  }
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return unavailable("spawn set-up: " + errno_text(rc));

  std::vector<std::string> args = {worker.string(), std::string(op_name(op)),
                                   std::to_string(limits.address_space_bytes), std::to_string(reply_limit),
                                   std::to_string(::getpid())};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return unavailable(fmt::format("{}: {}", worker.string(), errno_text(rc)));
  // From here on the worker is always reaped before returning.
  // Called directly: the C library's wrapper is not declared for C++ here.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  in->reset();
  const Exit exit = wait_for_worker(pid, pidfd, deadline);

  auto failed = [&](std::string why) {
    pipeline::report_line(fmt::format("[{}] {}", tag, why));
    return std::unexpected(RunFailure{Failure::Failed, {}});
  };
  if (exit.timed_out) {
    return failed(fmt::format("RAW worker exceeded its deadline of {} ms and was stopped",
                              limits.deadline.count()));
  }
  if (!exit.reaped) return failed("RAW worker's exit status was lost");
  if (WIFSIGNALED(exit.status)) {
    return failed("RAW worker ended by signal " + signal_text(WTERMSIG(exit.status)));
  }
  if (!WIFEXITED(exit.status)) return failed("RAW worker ended abnormally");
  if (WEXITSTATUS(exit.status) != 0) {
    return failed(fmt::format("RAW worker exited with status {}", WEXITSTATUS(exit.status)));
  }
  // The worker has ended: nothing changes the reply from here on.
  struct stat st {};
  if (::fstat(reply->get(), &st) != 0) return failed("RAW worker reply cannot be read: " + errno_text(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > reply_limit) {
    return failed(fmt::format("RAW worker reply is malformed: {} bytes exceed the limit of {}", size, reply_limit));
  }
  ReplyFileSource src(reply->get(), size);
  Parsed<T> parsed = parse(src);
  if (!parsed) {
    if (parsed.error().refusal) return std::unexpected(RunFailure{Failure::Refused, parsed.error().text});
    return failed("RAW worker reply is malformed: " + parsed.error().text);
  }
  return std::move(*parsed);
}

// The input bytes in a sealed memory file: the worker can read them, and
// nobody can change them behind its back.
std::expected<Fd, std::string> sealed_input(std::span<const uint8_t> bytes) {
  Fd fd(::memfd_create("orvo-raw-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::unexpected("memfd_create: " + errno_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("writing the input: " + errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::unexpected("sealing the input: " + errno_text(errno));
  }
  return fd;
}

// The path checks of the in-process opening, then the file opened read-only.
// Only regular files are passed on.
std::expected<Fd, std::string> opened_path(std::string_view path) {
  if (path.empty() || path.size() > 32767 || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("RAW path is empty, too long, or contains NUL"));
  }
  if (!core::valid_utf8(path)) return std::unexpected(std::string("RAW path is not valid UTF-8"));
  const std::string narrow(path);
  Fd fd(::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string(kPathOpenFailedText));
  }
  return fd;
}

}  // namespace

std::chrono::milliseconds Limits::default_deadline() {
  return std::chrono::milliseconds(g_default_deadline_ms.load(std::memory_order_relaxed));
}

void set_default_deadline(std::chrono::milliseconds deadline) noexcept {
  g_default_deadline_ms.store(std::max<int64_t>(deadline.count(), 1), std::memory_order_relaxed);
}

std::filesystem::path locate_worker() {
  static const std::filesystem::path located = [] {
    namespace fs = std::filesystem;
    auto usable = [](const fs::path& p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const fs::path beside = self.parent_path() / kWorkerName;
      if (usable(beside)) return beside;
    }
    if (const char* env = std::getenv(std::string(kWorkerEnv).c_str()); env != nullptr && *env != '\0') {
      return fs::path(env);
    }
#ifdef ORVO_RAW_WORKER_BUILD_PATH
    return fs::path(ORVO_RAW_WORKER_BUILD_PATH);
#else
    return fs::path(kWorkerName);
#endif
  }();
  return located;
}

std::expected<DecodedImage, std::string> decode_raw(std::span<const uint8_t> bytes, pipeline::RawToneMode mode,
                                                    const Limits& limits) {
  constexpr std::string_view kTag = "decode_raw_to_rgb16";
  if (bytes.empty()) return DecodedImage{};
  try {
    auto input = sealed_input(bytes);
    if (!input) {
      pipeline::report_line(fmt::format("[{}] RAW worker could not be started: {}", kTag, input.error()));
      return std::unexpected(std::string(kUnavailableText));
    }
    const Op op = mode == pipeline::RawToneMode::SceneLinear ? Op::DecodeLinear : Op::DecodeEncoded;
    auto image = run_worker<DecodedImage>(op, std::move(*input), max_reply_size(op), limits, kTag,
                                          [op](ReplySource& src) { return read_decode_reply(src, op); });
    if (image) return std::move(*image);
    switch (image.error().kind) {
      case Failure::Refused:
        return std::unexpected(std::move(image.error().text));
      case Failure::Unavailable:
        return std::unexpected(std::string(kUnavailableText));
      case Failure::Failed:
        break;
    }
    return std::unexpected(std::string(kDecodeFailedText));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("std::bad_alloc"));
  } catch (...) {
    return std::unexpected(std::string(kDecodeFailedText));
  }
}

pipeline::RawIdentity identify_raw(std::span<const uint8_t> bytes, const Limits& limits) noexcept {
  constexpr std::string_view kTag = "identify_raw";
  pipeline::RawIdentity id;
  id.status = pipeline::kRawEmptyInput;
  if (bytes.empty()) return id;
  try {
    auto input = sealed_input(bytes);
    if (!input) {
      pipeline::report_line(fmt::format("[{}] RAW worker could not be started: {}", kTag, input.error()));
      id.status = pipeline::kRawUnexpected;
      return id;
    }
    auto got = run_worker<pipeline::RawIdentity>(Op::Identify, std::move(*input), max_reply_size(Op::Identify), limits, kTag,
                                                 [](ReplySource& src) { return read_identify_reply(src); });
    if (got) return std::move(*got);
    id.status = got.error().kind == Failure::Unavailable ? pipeline::kRawUnexpected : pipeline::kRawUnreadable;
  } catch (const std::bad_alloc&) {
    id = pipeline::RawIdentity{};
    id.status = pipeline::kRawOutOfMemory;
  } catch (...) {
    id = pipeline::RawIdentity{};
    id.status = pipeline::kRawUnexpected;
  }
  return id;
}

namespace {

template <class T, class Parse>
std::expected<T, std::string> path_operation(Op op, std::string_view path, const Limits& limits,
                                             std::string_view tag, Parse parse) {
  try {
    auto input = opened_path(path);
    if (!input) return std::unexpected(input.error());
    auto got = run_worker<T>(op, std::move(*input), max_reply_size(op), limits, tag, parse);
    if (got) return std::move(*got);
    switch (got.error().kind) {
      case Failure::Refused:
        return std::unexpected(std::move(got.error().text));
      case Failure::Unavailable:
        return std::unexpected(fmt::format("RAW identify: {}", kUnavailableText));
      case Failure::Failed:
        break;
    }
    return std::unexpected(std::string(kPathFailedText));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("std::bad_alloc"));
  } catch (...) {
    return std::unexpected(std::string(kPathFailedText));
  }
}

}  // namespace

std::expected<MetadataReply, std::string> read_raw_metadata(std::string_view path, const Limits& limits) {
  return path_operation<MetadataReply>(Op::Metadata, path, limits, "read_raw_capture_summary",
                                       [](ReplySource& src) { return read_metadata_reply(src); });
}

std::expected<pipeline::RawColourInfo, std::string> read_raw_colour_info(std::string_view path,
                                                                         const Limits& limits) {
  return path_operation<pipeline::RawColourInfo>(Op::ColourInfo, path, limits, "read_raw_colour_info",
                                                 [](ReplySource& src) { return read_colour_reply(src); });
}

}  // namespace orvo::native::raw_worker
