#include "app/app.h"

#include <sys/wait.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace orvo::app {
namespace {

struct Outcome {
  int exit_code;
  std::string stderr_text;
};

// A home of its own for the executable: settings, state and the single-instance
// socket live under a fresh folder, and no display is reachable. Without it a
// run would read the user's settings and hand its request to any editor
// already running on the machine.
class ProcessEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "orvo-entry-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    std::filesystem::create_directory(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Runs the built executable with the arguments and captures standard error.
  Outcome run_exe(const std::string& args) const {
    const std::string h = home_.native();
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME='" + h +
                            "' XDG_CONFIG_HOME='" + h + "/config' XDG_STATE_HOME='" + h +
                            "/state' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h + "/run' " +
                            std::string(ORVO_PHOTO_EXE) + " " + args + " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  std::filesystem::path home_;
};

// The last line of a text that ends with a line feed.
std::string last_line(const std::string& text) {
  if (text.empty() || text.back() != '\n') return text;
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(ProcessEntry, ExitCodesAndStandardError) {
  struct Case {
    const char* args;
    int exit_code;
    const char* stderr_text;
  };
  // Broker mode and the refusals before start-up: the whole of standard error.
  const Case cases[] = {
      {"--control-handle 1 --reply-handle", 1, "install broker unavailable\n"},
      {"--control-handle 0 --reply-handle 2", 1, "install broker unavailable\n"},
      {"--control-handle 1 --reply-handle 2", 1, "install broker unavailable\n"},
      {"--orvo-restart-wait-handle 0", 1,
       "Error: AppCreation(\"invalid parameter: restart.invalid_wait_argument\")\n"},
      {"a.jpg --orvo-restart-wait-handle 5", 1,
       "Error: AppCreation(\"invalid parameter: restart.invalid_wait_argument\")\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_exe(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(o.stderr_text, c.stderr_text) << c.args;
  }
}

TEST_F(ProcessEntry, ApplicationModeRunsUpToTheStartUpSequence) {
  // Without a display the start-up sequence refuses to open its window: the run
  // went through every earlier step (no broker, no restart wait, first
  // instance) and its failure ends the process with "Error: " and exit code 1.
  for (const char* args : {"", "--control-handle=1", "photo.jpg"}) {
    const Outcome o = run_exe(args);
    EXPECT_EQ(o.exit_code, 1) << args;
    EXPECT_TRUE(last_line(o.stderr_text).starts_with("Error: AppCreation(\"register startup window: no display"))
        << args << "\n" << o.stderr_text;
    EXPECT_EQ(o.stderr_text.find("install broker unavailable"), std::string::npos) << args;
  }
}

TEST(RunCatching, AnExceptionLeavingTheRunBecomesAFailedRun) {
  auto thrown = run_catching([]() -> RunResult { throw std::runtime_error("out of paint"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().debug(), R"(AppCreation("out of paint"))");
  auto failed = run_catching([]() -> RunResult { return std::unexpected(RunError::app_creation("kept")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "kept");
  EXPECT_TRUE(run_catching([]() -> RunResult { return {}; }));
}

TEST(RunError, DebugRenderingQuotesTheText) {
  EXPECT_EQ(RunError::app_creation("a \"b\"").debug(), R"(AppCreation("a \"b\""))");
}

}  // namespace
}  // namespace orvo::app
