#include "app/logger.h"

#include <cstdio>

namespace orvo::app {
namespace {
using core::log::Level;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    default: return nullptr;
  }
}
}  // namespace

bool StderrLogger::enabled(Level level, std::string_view) const {
  return level == Level::Error || level == Level::Warn || level == Level::Info;
}

std::string StderrLogger::format_line(const core::log::Record& record) {
  const char* name = level_name(record.level);
  if (name == nullptr) return {};
  // Only the program's own code logs through here; records of the libraries it
  // uses carry other targets.
  if (record.target.size() < 4 || record.target.substr(0, 4) != "orvo") return {};
  std::string line;
  line.reserve(record.message.size() + 10);
  line += '[';
  line += name;
  line += "] ";
  line += record.message;
  line += '\n';
  return line;
}

void StderrLogger::log(const core::log::Record& record) {
  const std::string line = format_line(record);
  if (line.empty()) return;
  // One fwrite under stderr's own lock keeps lines of different threads whole.
  // A failed write (no stream, closed pipe) is dropped.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void install_process_logger() {
  static StderrLogger logger;
  if (core::log::set_logger(&logger)) {
    core::log::set_max_level(Level::Info);
  }
}

}  // namespace orvo::app
