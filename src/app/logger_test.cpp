#include "app/logger.h"

#include <gtest/gtest.h>

namespace orvo::app {
namespace {
using core::log::Level;

TEST(StderrLogger, LineFormatAndFilter) {
  struct Case {
    Level level;
    const char* target;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {Level::Warn, "orvo_app::fonts", "Segoe UI not found", "[WARN] Segoe UI not found\n"},
      {Level::Info, "orvo_engine::document", "opened", "[INFO] opened\n"},
      {Level::Error, "orvo_app", "boom", "[ERROR] boom\n"},
      {Level::Info, "orvoX", "any fifth byte passes", "[INFO] any fifth byte passes\n"},
      {Level::Info, "orvo", "exactly four bytes", "[INFO] exactly four bytes\n"},
      {Level::Debug, "orvo_app", "debug is never printed", ""},
      {Level::Trace, "orvo_app", "nor trace", ""},
      {Level::Info, "wgpu_core::device", "other packages are dropped", ""},
      {Level::Info, "orv", "too short", ""},
      {Level::Info, "Orvo_app", "case-sensitive", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StderrLogger::format_line({c.level, c.target, c.message}), c.line) << c.message;
  }
}

TEST(StderrLogger, EnabledLooksOnlyAtTheLevel) {
  StderrLogger logger;
  EXPECT_TRUE(logger.enabled(Level::Info, "anything"));
  EXPECT_TRUE(logger.enabled(Level::Error, "orvo"));
  EXPECT_FALSE(logger.enabled(Level::Debug, "orvo_app"));
}

class OtherLogger final : public core::log::Logger {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void log(const core::log::Record&) override {}
  void flush() override {}
};

TEST(StderrLogger, InstallKeepsAnEarlierLoggerAndLevel) {
  static OtherLogger other;
  core::log::Logger* previous = core::log::replace_logger_for_tests(&other);
  const Level previous_level = core::log::max_level();
  core::log::set_max_level(Level::Trace);

  install_process_logger();
  EXPECT_EQ(core::log::logger(), &other);
  EXPECT_EQ(core::log::max_level(), Level::Trace);

  core::log::replace_logger_for_tests(nullptr);
  install_process_logger();
  EXPECT_NE(core::log::logger(), nullptr);
  EXPECT_NE(core::log::logger(), &other);
  EXPECT_EQ(core::log::max_level(), Level::Info);
  core::log::Logger* ours = core::log::logger();
  install_process_logger();  // second call: nothing changes
  EXPECT_EQ(core::log::logger(), ours);

  core::log::replace_logger_for_tests(previous);
  core::log::set_max_level(previous_level);
}

}  // namespace
}  // namespace orvo::app
