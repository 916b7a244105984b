#include "install_broker/install_broker.h"

#include <gtest/gtest.h>

namespace orvo::install_broker {
namespace {

TEST(InstallBroker, ModeChoiceAndArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    bool requested;
    int exit_code;
  };
  const Case cases[] = {
      {{}, false, 0},
      {{"photo.jpg"}, false, 0},
      {{"--control-handle=5"}, false, 0},
      {{"a.jpg", "--control-handle", "1", "--reply-handle", "2"}, false, 0},
      {{"--control-handle"}, true, 1},
      {{"--control-handle", "1"}, true, 1},
      {{"--control-handle", "0", "--reply-handle", "2"}, true, 1},
      {{"--control-handle", "+1", "--reply-handle", "2"}, true, 1},
      {{"--control-handle", "1", "--reply-handle", ""}, true, 1},
      {{"--control-handle", "1", "--reply", "2"}, true, 1},
      {{"--control-handle", "1", "--reply-handle", "2", "extra"}, true, 1},
      {{"--control-handle", "18446744073709551616", "--reply-handle", "2"}, true, 1},
      // A well-formed list still fails: the broker body is not in this build.
      {{"--control-handle", "1", "--reply-handle", "2"}, true, 1},
  };
  for (const auto& c : cases) {
    const auto outcome = run_if_requested(c.args);
    EXPECT_EQ(outcome.requested, c.requested) << ::testing::PrintToString(c.args);
    if (c.requested) {
      EXPECT_EQ(outcome.exit_code, c.exit_code);
    }
  }
}

}  // namespace
}  // namespace orvo::install_broker
