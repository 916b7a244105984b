#pragma once
// The process logger: the one sink of the logging facade. It prints Error,
// Warn and Info records of the program's own code ("orvo…" targets) to
// standard error as "[LEVEL] message".

#include <string>

#include "core/log.h"

namespace orvo::app {

class StderrLogger final : public core::log::Logger {
 public:
  bool enabled(core::log::Level level, std::string_view target) const override;
  void log(const core::log::Record& record) override;
  void flush() override {}

  // The line printed for a record, or empty when the record is filtered out.
  static std::string format_line(const core::log::Record& record);
};

// Installs the logger with maximum level Info. A second call, or a call after
// another logger was installed, changes nothing.
void install_process_logger();

}  // namespace orvo::app
