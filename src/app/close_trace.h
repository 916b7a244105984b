#pragma once
// The close trace: what the process does from the user's close request until
// it ends, written as short lines to close-trace.log under the local state
// folder; and the close watchdog, which ends a granted close that has not
// finished within 8 s after checking (and if need be repairing) the settings
// store.
//
// The trace is allowed by the start-up sequence and armed by the first close
// request or grant; before that, recording calls do nothing and no file is
// written.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread.h"

namespace orvo::app::close_trace {

inline constexpr std::chrono::milliseconds kWatchdogLimit{8000};
inline constexpr std::size_t kRotateBytes = 24'576;
inline constexpr std::size_t kLineCap = 96;
inline constexpr std::size_t kLineChars = 160;

// The time source of a trace. Tests replace it so that nothing waits 8 s.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
std::shared_ptr<Clock> system_clock();

struct Config {
  std::optional<std::filesystem::path> log_folder;      // none: nothing is written
  std::optional<std::filesystem::path> settings_store;  // none: no settings check
  std::chrono::milliseconds limit = kWatchdogLimit;
  // Ends the process; called by the watchdog with exit code 0.
  std::function<void(int)> exit_hook;
  std::shared_ptr<Clock> clock;
  // How long the watchdog waits for the settings check.
  std::chrono::milliseconds settings_check_wait{4500};
};

// The configuration of this process: folders from the environment, the
// 8 s limit, an exit hook that ends the process at once, the system clock.
Config process_config();

class CloseTrace {
 public:
  explicit CloseTrace(Config config);
  // Stops and joins the threads (the process-wide trace is never destroyed).
  ~CloseTrace();
  CloseTrace(const CloseTrace&) = delete;
  CloseTrace& operator=(const CloseTrace&) = delete;

  void request();
  void grant();
  void cancel();
  void resume_watch(std::string_view name);
  void suspend_watch(std::string_view name);
  bool granted();
  std::optional<std::chrono::milliseconds> granted_elapsed();
  void event(std::string_view name, std::string_view detail = {});
  void push_line(std::string line, bool forced);
  void set_settings_snapshot(std::string text);
  bool wait_flushed(std::chrono::milliseconds timeout);

 private:
  void record_locked(std::unique_lock<std::mutex>& lock, std::string_view name, std::string_view detail);
  void push_locked(std::string line, bool forced);
  void start_threads_locked();
  void writer_main();
  void watchdog_main();
  void fire(std::unique_lock<std::mutex>& lock);

  Config config_;
  std::mutex mutex_;
  std::condition_variable wake_;     // writer and watchdog
  std::condition_variable flushed_;  // flush waiters
  bool stop_ = false;

  std::vector<std::string> pending_;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_count_ = 0;
  std::size_t accepted_ = 0;
  std::optional<Clock::TimePoint> origin_;
  std::optional<Clock::TimePoint> last_request_;
  std::optional<Clock::TimePoint> granted_at_;
  std::string last_event_ = "idle";
  Clock::TimePoint last_event_at_;
  bool suspended_ = false;
  bool fired_ = false;
  std::optional<std::string> snapshot_;
  bool header_written_ = false;

  bool threads_started_ = false;
  std::optional<core::JoinHandle<void>> writer_;
  std::optional<core::JoinHandle<void>> watchdog_;
};

// "+{ms}ms {name}" or "+{ms}ms {name} {detail}".
std::string event_line(std::chrono::milliseconds since_origin, std::string_view name, std::string_view detail);
// The first 160 characters (Unicode scalar values) of `line`.
std::string cut_line(std::string line);
// "--- 2026-03-05T09:07:41Z pid=5120 v=0.1.9".
std::string header_line(std::chrono::system_clock::time_point now, long pid);
// Appends `text` to close-trace.log in `folder`, rotating it to
// close-trace.1.log first when it has reached 24,576 bytes. Failures are silent.
void append_close_trace(const std::filesystem::path& folder, std::string_view text);
// The watchdog's settings check: "settings=intact", "settings=completed_after_{}ms",
// "settings=incomplete_no_copy", "settings=repaired_minimal" or "settings=repair_failed".
std::string check_settings_store(const std::filesystem::path& store, std::string_view key,
                                 const std::optional<std::string>& snapshot, std::chrono::milliseconds patience,
                                 Clock& clock);

// --- process-wide trace -----------------------------------------------------

CloseTrace& instance();

// Set by the start-up sequence; recording calls do nothing without it.
void allow();
bool allowed();
// True once a close request or grant armed the trace.
bool armed();

void request();
void grant();
void record_event(std::string_view name, std::string_view detail = {});
void suspend_watch(std::string_view name);
// The instance operations, doing nothing unless the trace is allowed and armed.
void resume_watch(std::string_view name);
void cancel();
void set_settings_snapshot(std::string text);
std::optional<std::chrono::milliseconds> granted_elapsed();
bool granted();
// Waits at most `limit` for the lines queued so far to reach the file.
void flush(std::chrono::milliseconds limit);

}  // namespace orvo::app::close_trace
