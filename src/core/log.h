#pragma once
// The process-wide logging facade. Code logs through the ORVO_LOG_* macros with
// a target (by convention the module path, such as "orvo_app::fonts"); one
// installed Logger decides what is printed. Records above the maximum level
// are never formatted.

#include <atomic>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace orvo::core::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Installs the process-wide logger once. Returns false (and changes nothing)
// when a logger is already installed. The logger must outlive the process.
bool set_logger(Logger* logger) noexcept;
Logger* logger() noexcept;

void set_max_level(Level level) noexcept;
Level max_level() noexcept;

inline bool level_enabled(Level level) noexcept {
  return static_cast<int>(level) <= static_cast<int>(max_level());
}

void dispatch(Level level, std::string_view target, std::string_view message);

// Test seam: replaces the installed logger (nullptr removes it) and returns the
// previous one. Only tests call this.
Logger* replace_logger_for_tests(Logger* logger) noexcept;

}  // namespace orvo::core::log

#define ORVO_LOG(level, target, ...)                                        \
  do {                                                                      \
    if (::orvo::core::log::level_enabled(level)) {                          \
      ::orvo::core::log::dispatch(level, target, ::fmt::format(__VA_ARGS__)); \
    }                                                                       \
  } while (0)
#define ORVO_LOG_ERROR(target, ...) ORVO_LOG(::orvo::core::log::Level::Error, target, __VA_ARGS__)
#define ORVO_LOG_WARN(target, ...) ORVO_LOG(::orvo::core::log::Level::Warn, target, __VA_ARGS__)
#define ORVO_LOG_INFO(target, ...) ORVO_LOG(::orvo::core::log::Level::Info, target, __VA_ARGS__)
#define ORVO_LOG_DEBUG(target, ...) ORVO_LOG(::orvo::core::log::Level::Debug, target, __VA_ARGS__)
#define ORVO_LOG_TRACE(target, ...) ORVO_LOG(::orvo::core::log::Level::Trace, target, __VA_ARGS__)
