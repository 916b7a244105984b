#include "app/app.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace orvo::app {
namespace {

struct Outcome {
  int exit_code;
  std::string stderr_text;
};

// Runs the built executable with the arguments and captures standard error.
Outcome run_exe(const std::string& args) {
  const std::string cmd = std::string(ORVO_PHOTO_EXE) + " " + args + " 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ProcessEntry, ExitCodesAndStandardError) {
  struct Case {
    const char* args;
    int exit_code;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"--control-handle 1 --reply-handle", 1, "install broker unavailable\n"},
      {"--control-handle 0 --reply-handle 2", 1, "install broker unavailable\n"},
      {"--control-handle=1", 0, ""},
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

TEST(ProcessEntry, AnExceptionLeavingTheRunBecomesAFailedRun) {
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
