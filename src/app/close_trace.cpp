#include "app/close_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "app/settings_paths.h"
#include "app/settings_store.h"
#include "core/channel.h"
#include "core/log.h"

namespace orvo::app::close_trace {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kTarget = "orvo_app::close_trace";
constexpr milliseconds kWatchPeriod{40};
constexpr milliseconds kIdlePeriod{250};
constexpr milliseconds kFlushWait{500};
constexpr milliseconds kSettingsPatience{3000};
constexpr milliseconds kSettingsRetry{50};

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(milliseconds d) override { std::this_thread::sleep_for(d); }
};

long long whole_ms(Clock::TimePoint from, Clock::TimePoint to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

std::atomic<bool> g_allowed{false};
std::atomic<bool> g_armed{false};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Config process_config() {
  Config c;
  c.log_folder = close_trace_folder();
  if (auto paths = user_settings_paths()) c.settings_store = paths->store;
  c.exit_hook = [](int code) { std::_Exit(code); };
  c.clock = system_clock();
  return c;
}

std::string event_line(milliseconds since_origin, std::string_view name, std::string_view detail) {
  if (detail.empty()) return fmt::format("+{}ms {}", since_origin.count(), name);
  return fmt::format("+{}ms {} {}", since_origin.count(), name, detail);
}

std::string cut_line(std::string line) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Every byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
      if (chars == kLineChars) {
        line.resize(i);
        break;
      }
      ++chars;
    }
  }
  return line;
}

std::string header_line(std::chrono::system_clock::time_point now, long pid) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("--- {:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z pid={} v={}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, pid, ORVO_VERSION);
}

void append_close_trace(const fs::path& folder, std::string_view text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path log = folder / "close-trace.log";
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kRotateBytes) {
    const fs::path old = folder / "close-trace.1.log";
    ::unlink(old.c_str());
    ::rename(log.c_str(), old.c_str());
  }
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string check_settings_store(const fs::path& store, std::string_view key, const std::optional<std::string>& snapshot,
                                 milliseconds patience, Clock& clock) {
  const auto start = clock.now();
  if (settings_store_has_key(store, key)) return "settings=intact";
  for (;;) {
    clock.sleep_for(kSettingsRetry);
    const auto waited = whole_ms(start, clock.now());
    if (waited >= patience.count()) break;
    if (settings_store_has_key(store, key)) return fmt::format("settings=completed_after_{}ms", waited);
  }
  if (!snapshot) return "settings=incomplete_no_copy";
  return repair_settings_store(store, key, *snapshot) ? "settings=repaired_minimal" : "settings=repair_failed";
}

// --- CloseTrace ---------------------------------------------------------------

CloseTrace::CloseTrace(Config config) : config_(std::move(config)) {
  if (!config_.clock) config_.clock = system_clock();
  if (!config_.exit_hook) config_.exit_hook = [](int code) { std::_Exit(code); };
  last_event_at_ = config_.clock->now();
}

CloseTrace::~CloseTrace() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  flushed_.notify_all();
  if (writer_) (void)writer_->join();
  if (watchdog_) (void)watchdog_->join();
}

void CloseTrace::request() {
  std::unique_lock lock(mutex_);
  if (granted_at_) return;
  const auto now = config_.clock->now();
  if (last_request_ && now - *last_request_ < std::chrono::seconds(1)) return;
  last_request_ = now;
  origin_ = now;
  record_locked(lock, "close.requested", {});
}

void CloseTrace::grant() {
  std::unique_lock lock(mutex_);
  if (granted_at_) return;
  granted_at_ = config_.clock->now();
  suspended_ = false;
  record_locked(lock, "close.granted", fmt::format("limit={}ms", config_.limit.count()));
  start_threads_locked();
  lock.unlock();
  wake_.notify_all();
}

void CloseTrace::cancel() {
  std::unique_lock lock(mutex_);
  const bool had = granted_at_.has_value();
  granted_at_.reset();
  if (had) record_locked(lock, "close.cancelled", {});
  lock.unlock();
  wake_.notify_all();
}

void CloseTrace::resume_watch(std::string_view name) {
  std::unique_lock lock(mutex_);
  suspended_ = false;
  if (granted_at_) granted_at_ = config_.clock->now();
  record_locked(lock, name, {});
  lock.unlock();
  wake_.notify_all();
}

void CloseTrace::suspend_watch(std::string_view name) {
  std::unique_lock lock(mutex_);
  record_locked(lock, name, {});
  suspended_ = true;
  lock.unlock();
  wake_.notify_all();
}

bool CloseTrace::granted() {
  std::lock_guard lock(mutex_);
  return granted_at_.has_value();
}

std::optional<milliseconds> CloseTrace::granted_elapsed() {
  std::lock_guard lock(mutex_);
  if (!granted_at_) return std::nullopt;
  return milliseconds(whole_ms(*granted_at_, config_.clock->now()));
}

void CloseTrace::event(std::string_view name, std::string_view detail) {
  std::unique_lock lock(mutex_);
  record_locked(lock, name, detail);
}

void CloseTrace::record_locked(std::unique_lock<std::mutex>& lock, std::string_view name, std::string_view detail) {
  const auto now = config_.clock->now();
  if (!origin_) origin_ = now;
  last_event_.assign(name);
  last_event_at_ = now;
  const auto since = milliseconds(whole_ms(*origin_, now));
  // Formatting happens outside the lock.
  lock.unlock();
  std::string line = event_line(since, name, detail);
  lock.lock();
  push_locked(std::move(line), false);
}

void CloseTrace::push_line(std::string line, bool forced) {
  std::unique_lock lock(mutex_);
  push_locked(std::move(line), forced);
}

void CloseTrace::push_locked(std::string line, bool forced) {
  if (accepted_ >= kLineCap && !forced) return;
  ++accepted_;
  pending_.push_back(cut_line(std::move(line)));
  ++written_;
  start_threads_locked();
  wake_.notify_all();
}

void CloseTrace::set_settings_snapshot(std::string text) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(text);
}

bool CloseTrace::wait_flushed(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = written_;
  if (pending_.empty() && flushed_count_ >= target) return true;
  wake_.notify_all();
  return flushed_.wait_for(lock, timeout, [&] { return flushed_count_ >= target || stop_; }) &&
         flushed_count_ >= target;
}

void CloseTrace::start_threads_locked() {
  if (threads_started_) return;
  threads_started_ = true;
  // A thread that cannot start is left out; the trace goes on without it.
  if (auto w = core::spawn_thread("orvo-close-trace", [this] { writer_main(); })) writer_.emplace(std::move(*w));
  if (auto w = core::spawn_thread("orvo-close-watchdog", [this] { watchdog_main(); })) watchdog_.emplace(std::move(*w));
}

void CloseTrace::writer_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (pending_.empty() && !stop_) wake_.wait_for(lock, kIdlePeriod);
    if (pending_.empty() && stop_) return;
    std::vector<std::string> lines = std::move(pending_);
    pending_.clear();
    const std::uint64_t noted = written_;
    const bool header_done = header_written_;
    header_written_ = true;
    lock.unlock();

    if (config_.log_folder) {
      std::string text;
      if (!header_done) {
        text += header_line(std::chrono::system_clock::now(), static_cast<long>(::getpid()));
        text.push_back('\n');
      }
      for (const auto& line : lines) {
        text += line;
        text.push_back('\n');
      }
      append_close_trace(*config_.log_folder, text);
    }

    lock.lock();
    flushed_count_ = std::max(flushed_count_, noted);
    flushed_.notify_all();
  }
}

void CloseTrace::watchdog_main() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool watching = granted_at_ && !suspended_ && !fired_;
    if (!watching) {
      wake_.wait_for(lock, kIdlePeriod);
      continue;
    }
    const auto deadline = *granted_at_ + config_.limit;
    const auto now = config_.clock->now();
    if (now < deadline) {
      wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWatchPeriod));
      continue;
    }
    fire(lock);
  }
}

void CloseTrace::fire(std::unique_lock<std::mutex>& lock) {
  fired_ = true;
  const auto now = config_.clock->now();
  const long long elapsed = whole_ms(*granted_at_, now);
  const std::string phase = last_event_;
  const long long since = whole_ms(last_event_at_, now);
  const auto limit = config_.limit.count();
  const std::optional<std::string> snapshot = snapshot_;
  lock.unlock();
  push_line(fmt::format("WATCHDOG close exceeded {}ms (elapsed {}ms); stuck in phase {} for {}ms; ending process",
                        limit, elapsed, phase, since),
            true);
  wait_flushed(kFlushWait);

  if (config_.settings_store) {
    std::string status;
    auto [sender, receiver] = core::oneshot<std::string>();
    auto check = core::spawn_thread(
        "orvo-close-settings",
        [sender = std::move(sender), store = *config_.settings_store, snapshot, clock = config_.clock]() mutable {
          (void)sender.send(check_settings_store(store, kSettingsKey, snapshot, kSettingsPatience, *clock));
        });
    if (!check) {
      status = "settings=check_unavailable";
    } else {
      check->detach();
      auto got = receiver.recv_timeout(config_.settings_check_wait);
      status = got ? std::move(*got) : std::string("settings=check_timed_out");
    }
    push_line("WATCHDOG " + status, true);
    wait_flushed(kFlushWait);
  }

  ORVO_LOG_WARN(kTarget, "close watchdog ended the process: close exceeded {}ms in phase {}", limit, phase);
  config_.exit_hook(0);
  lock.lock();
}

// --- process-wide trace -----------------------------------------------------

CloseTrace& instance() {
  // Never destroyed: its threads run until the process ends.
  static CloseTrace* trace = new CloseTrace(process_config());
  return *trace;
}

void allow() { g_allowed.store(true); }
bool allowed() { return g_allowed.load(); }
bool armed() { return g_armed.load(); }

void request() {
  if (!allowed()) return;
  g_armed.store(true);
  instance().request();
}

void grant() {
  if (!allowed()) return;
  g_armed.store(true);
  instance().grant();
}

void record_event(std::string_view name, std::string_view detail) {
  if (!allowed() || !armed()) return;
  instance().event(name, detail);
}

void suspend_watch(std::string_view name) {
  if (!allowed() || !armed()) return;
  instance().suspend_watch(name);
}

void resume_watch(std::string_view name) {
  if (!allowed() || !armed()) return;
  instance().resume_watch(name);
}

void cancel() {
  if (!allowed() || !armed()) return;
  instance().cancel();
}

void set_settings_snapshot(std::string text) {
  if (!allowed() || !armed()) return;
  instance().set_settings_snapshot(std::move(text));
}

std::optional<std::chrono::milliseconds> granted_elapsed() {
  if (!allowed() || !armed()) return std::nullopt;
  return instance().granted_elapsed();
}

bool granted() { return allowed() && armed() && instance().granted(); }

void flush(std::chrono::milliseconds limit) {
  if (!allowed() || !armed()) return;
  instance().wait_flushed(limit);
}

}  // namespace orvo::app::close_trace
