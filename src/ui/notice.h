#pragma once
// User notices: what features report to the user. The toast stack shows
// every queued notice; the two problem levels also enter the error log.

#include <array>
#include <cstdint>
#include <string>

namespace orvo::ui {

enum class NoticeLevel : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Notice {
  std::string text;
  NoticeLevel level = NoticeLevel::Info;
  // Further attributes carried to the toast unchanged.
  std::array<std::uint8_t, 7> extra{};
  bool operator==(const Notice&) const = default;
};

}  // namespace orvo::ui
