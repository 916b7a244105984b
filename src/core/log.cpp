#include "core/log.h"

namespace orvo::core::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
// Until a logger is installed nothing is printed, so nothing is formatted.
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
}  // namespace

bool set_logger(Logger* logger) noexcept {
  Logger* expected = nullptr;
  return g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

Logger* logger() noexcept { return g_logger.load(std::memory_order_acquire); }

void set_max_level(Level level) noexcept {
  g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level max_level() noexcept { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void dispatch(Level level, std::string_view target, std::string_view message) {
  Logger* l = logger();
  if (l == nullptr || !l->enabled(level, target)) return;
  l->log(Record{level, target, message});
}

Logger* replace_logger_for_tests(Logger* logger) noexcept {
  return g_logger.exchange(logger, std::memory_order_acq_rel);
}

}  // namespace orvo::core::log
