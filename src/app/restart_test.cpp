#include "app/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/args.h"

extern char** environ;

namespace orvo::app {
namespace {

namespace fs = std::filesystem;

int pidfd_open(pid_t pid, unsigned) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Roles this test program plays when it is started again by a test. They run
// before GoogleTest sees the process and end it.
constexpr const char* kRoleVariable = "ORVO_RESTART_TEST_ROLE";
constexpr const char* kDirVariable = "ORVO_RESTART_TEST_DIR";

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string describe(const std::expected<std::vector<std::string>, engine::EngineError>& r) {
  if (!r) return r.error().display();
  return "ok paths=" + std::to_string(r->size());
}

[[maybe_unused]] const bool kRoleRan = [] {
  const char* role = std::getenv(kRoleVariable);
  const char* dir_text = std::getenv(kDirVariable);
  if (role == nullptr || dir_text == nullptr) return false;
  const fs::path dir = dir_text;
  const std::string r = role;
  if (r == "old-process") {
    // Restart as the old process would, then linger a little before ending.
    ::setenv(kRoleVariable, "new-process", 1);
    auto launched = launch_restart_process();
    write_file(dir / "launch", launched ? "pid " + std::to_string(*launched) : launched.error().display());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_file(dir / "old-ending", "1");
    std::_Exit(0);
  }
  if (r == "new-process") {
    const auto args = os_args();
    const auto result = parse_restart_wait_argument(args);
    std::string text = describe(result);
    text += fs::exists(dir / "old-ending") ? " after-parent" : " before-parent";
    text += " args=" + std::to_string(args.size());
    if (args.size() == 2) text += " " + args[0] + " " + args[1];
    // Only standard streams and nothing above the handed-down descriptor.
    text += ::fcntl(4, F_GETFD) < 0 ? " closed-above" : " leaked-above";
    write_file(dir / "result.tmp", text);
    fs::rename(dir / "result.tmp", dir / "result");
    std::_Exit(0);
  }
  if (r == "impatient") {
    const auto result = wait_for_restarting_parent(3, std::chrono::milliseconds(300));
    write_file(dir / "result.tmp", result ? "ok" : result.error().display());
    fs::rename(dir / "result.tmp", dir / "result");
    std::_Exit(0);
  }
  return false;
}();

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo-restart-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Starts this test program in `role`; `fd3` (if not -1) becomes its descriptor 3.
pid_t start_role(const std::string& role, const fs::path& dir, int fd3 = -1) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kRoleVariable) + "=" + role);
  env_text.push_back(std::string(kDirVariable) + "=" + dir.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The result a helper process wrote; "no result" when none came within
// `limit` (only a hung helper reaches it, even on a loaded machine).
std::string await_result(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) return read_file(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "no result";
}

TEST(RestartWaitArgument, WithoutTheSwitchEveryArgumentIsAPath) {
  const std::vector<std::string> args{"a.jpg", "b c.png", std::string("\xff\xfe", 2)};
  EXPECT_EQ(parse_restart_wait_argument(args).value(), args);
  EXPECT_EQ(parse_restart_wait_argument({}).value(), std::vector<std::string>{});
}

TEST(RestartWaitArgument, MalformedUseIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--orvo-restart-wait-handle"},
      {"--orvo-restart-wait-handle=5"},
      {"--orvo-restart-wait-handlex", "5"},
      {"a.jpg", "--orvo-restart-wait-handle", "5"},
      {"--orvo-restart-wait-handle", "5", "a.jpg"},
      {"5", "--orvo-restart-wait-handle"},
      {"--orvo-restart-wait-handle", "05"},
      {"--orvo-restart-wait-handle", "01"},
      {"--orvo-restart-wait-handle", "0"},
      {"--orvo-restart-wait-handle", "+5"},
      {"--orvo-restart-wait-handle", "5x"},
      {"--orvo-restart-wait-handle", ""},
      {"--orvo-restart-wait-handle", "9223372036854775807"},
      {"--orvo-restart-wait-handle", "18446744073709551616"},
  };
  for (const auto& args : cases) {
    const auto r = parse_restart_wait_argument(args);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(args);
    EXPECT_EQ(r.error().display(), "invalid parameter: restart.invalid_wait_argument");
  }
}

// The editor itself refuses a malformed switch before anything else starts.
TEST(RestartWaitArgument, TheProgramExitsWithTheRefusal) {
  TempDir dir;
  const std::string command = std::string("'") + ORVO_PHOTO_EXE + "' --orvo-restart-wait-handle 01 2>'" +
                              (dir.path / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_file(dir.path / "stderr").find("restart.invalid_wait_argument"), std::string::npos);
}

int inheritable(int fd) {
  fcntl(fd, F_SETFD, 0);
  return fd;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST(RestartWait, RefusesDescriptorsThatAreNotTheRunningParent) {
  // Not open at all.
  EXPECT_EQ(wait_for_restarting_parent(100000).error().display(), "invalid parameter: restart.invalid_wait_argument");
  EXPECT_FALSE(wait_for_restarting_parent(std::uint64_t{1} << 40).has_value());

  // A descriptor of another kind is refused and closed.
  const int file = inheritable(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file, 0);
  EXPECT_EQ(wait_for_restarting_parent(file).error().display(), "invalid parameter: restart.invalid_wait_argument");
  EXPECT_FALSE(is_open(file));

  // This process itself.
  const int self = inheritable(pidfd_open(::getpid(), 0));
  ASSERT_GE(self, 0);
  EXPECT_FALSE(wait_for_restarting_parent(self).has_value());
  EXPECT_FALSE(is_open(self));

  // The real parent, but close-on-exec: never handed down on purpose.
  const int parent_cloexec = pidfd_open(::getppid(), 0);
  ASSERT_GE(parent_cloexec, 0);
  EXPECT_FALSE(wait_for_restarting_parent(parent_cloexec).has_value());
  EXPECT_FALSE(is_open(parent_cloexec));

  // A running process that is not the parent (a child of ours).
  pid_t other = -1;
  char sleep_arg0[] = "sleep", sleep_arg1[] = "5";
  char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
  ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
  const int sibling = inheritable(pidfd_open(other, 0));
  ASSERT_GE(sibling, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_restarting_parent(sibling).error().display(), "invalid parameter: restart.invalid_wait_argument");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(is_open(sibling));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(RestartWait, AnEndedProcessHasNothingLeftToWaitFor) {
  pid_t child = -1;
  char true_arg0[] = "true";
  char* argv[] = {true_arg0, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "true", nullptr, nullptr, argv, environ), 0);
  const int zombie = inheritable(pidfd_open(child, 0));
  ASSERT_GE(zombie, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(wait_for_restarting_parent(zombie).has_value());  // ended, not yet reaped
  EXPECT_FALSE(is_open(zombie));

  const int reaped = inheritable(pidfd_open(child, 0));
  ASSERT_GE(reaped, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(wait_for_restarting_parent(reaped).has_value());
  EXPECT_FALSE(is_open(reaped));
}

TEST(RestartWait, ARestartedProcessWaitsForItsParent) {
  TempDir dir;
  const pid_t old_process = start_role("old-process", dir.path);
  ASSERT_GT(old_process, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(old_process, &status, 0), old_process);
  EXPECT_EQ(read_file(dir.path / "launch").substr(0, 4), "pid ");
  EXPECT_EQ(await_result(dir.path / "result"),
            "ok paths=0 after-parent args=2 --orvo-restart-wait-handle 3 closed-above");
}

TEST(RestartWait, AParentThatKeepsRunningFailsTheWait) {
  TempDir dir;
  const int self = pidfd_open(::getpid(), 0);
  ASSERT_GE(self, 0);
  const pid_t child = start_role("impatient", dir.path, self);
  ::close(self);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(await_result(dir.path / "result"), "internal error: restart.parent_wait_failed");
}

TEST(RestartWait, AParentRunningAnotherProgramIsRefused) {
  TempDir dir;
  // A python parent hands this test program a pidfd of itself as descriptor 3.
  const std::string script =
      "import os, subprocess, sys\n"
      "fd = os.pidfd_open(os.getpid())\n"
      "os.dup2(fd, 3, inheritable=True)\n"
      "env = dict(os.environ, ORVO_RESTART_TEST_ROLE='impatient', ORVO_RESTART_TEST_DIR=sys.argv[2])\n"
      "subprocess.run([sys.argv[1]], pass_fds=[3], env=env)\n";
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string python = "/usr/bin/python3", dash_c = "-c", exe_arg = exe, dir_arg = dir.path.string();
  std::string script_arg = script;
  char* argv[] = {python.data(), dash_c.data(), script_arg.data(), exe_arg.data(), dir_arg.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(await_result(dir.path / "result"), "invalid parameter: restart.invalid_wait_argument");
}

TEST(CompletePendingRestart, LaunchesOnlyACommittedRequestAfterACleanLoop) {
  struct Case {
    std::uint8_t state;
    bool clean;
    std::uint8_t state_after;
    std::uint8_t reason_after;
    bool launched;
  };
  const Case cases[] = {
      {0, true, 0, 0, false}, {2, true, 2, 0, false}, {4, true, 6, 0, true},  {5, true, 5, 0, false},
      {6, true, 6, 0, false}, {0, false, 0, 0, false}, {1, false, 5, 4, false}, {2, false, 5, 4, false},
      {4, false, 5, 4, false}, {6, false, 6, 0, false},
  };
  for (const auto& c : cases) {
    core::Guarded<ui::RestartGateState> state;
    state.lock().value()->state = static_cast<ui::RestartState>(c.state);
    int launches = 0;
    const auto r = complete_pending_restart(c.clean, state, [&]() -> std::expected<pid_t, engine::EngineError> {
      ++launches;
      return 4242;
    });
    ASSERT_TRUE(r.has_value()) << int(c.state);
    EXPECT_EQ(r->has_value(), c.launched) << int(c.state);
    EXPECT_EQ(launches, c.launched ? 1 : 0);
    auto after = state.lock().value();
    EXPECT_EQ(static_cast<int>(after->state), c.state_after) << int(c.state) << " clean=" << c.clean;
    EXPECT_EQ(after->choice, c.reason_after) << int(c.state);
  }
}

TEST(CompletePendingRestart, TheLauncherReadsTheKitsRestartGate) {
  EXPECT_EQ(&restart_request_state(), &ui::RestartGate::process().guarded());
}

TEST(CompletePendingRestart, LaunchesOnceAndReportsFailuresAsLaunchFailed) {
  core::Guarded<ui::RestartGateState> state;
  state.lock().value()->state = ui::RestartState::Authorised;
  const auto failing = []() -> std::expected<pid_t, engine::EngineError> {
    return std::unexpected(engine::EngineError::internal_error("something else"));
  };
  const auto r = complete_pending_restart(true, state, failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "internal error: restart.launch_failed");
  EXPECT_EQ(state.lock().value()->state, ui::RestartState::Launching);
  // A second call finds the launch already started.
  EXPECT_FALSE(complete_pending_restart(true, state, failing).value().has_value());
}

TEST(CompletePendingRestart, APoisonedStateIsUnavailable) {
  core::Guarded<ui::RestartGateState> state;
  try {
    auto lock = state.lock().value();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(state.is_poisoned());
  const auto r = complete_pending_restart(true, state, [] { return std::expected<pid_t, engine::EngineError>(1); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "internal error: restart.state_unavailable");
}

}  // namespace
}  // namespace orvo::app
