#include "engine/owner/phase_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace orvo::engine {
namespace {

using Clock = std::chrono::steady_clock;

// 0: not read yet, 1: off, 2: on.
std::atomic<int> g_tracing{0};
std::atomic<std::uint64_t> g_next_job{1};
thread_local std::uint64_t t_current_job = 0;

Clock::time_point trace_origin() {
  static const Clock::time_point origin = Clock::now();
  return origin;
}

}  // namespace

bool phase_tracing_enabled() noexcept {
  int state = g_tracing.load(std::memory_order_acquire);
  if (state == 0) {
    const char* value = std::getenv("ORVO_XFAST_PHASES");
    const int read = (value != nullptr && std::strcmp(value, "1") == 0) ? 2 : 1;
    if (g_tracing.compare_exchange_strong(state, read, std::memory_order_acq_rel)) state = read;
    if (state == 2) (void)trace_origin();
  }
  return state == 2;
}

std::uint64_t next_mailbox_job() noexcept {
  if (!phase_tracing_enabled()) return 0;
  return g_next_job.fetch_add(1, std::memory_order_relaxed);
}

void trace_mailbox_phase(std::string_view stage, std::uint64_t job) {
  if (job == 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - trace_origin());
  const std::string line = fmt::format("REFLOW_PHASE stage={} t_us={} mailbox_job={}\n", stage,
                                       elapsed.count() < 0 ? 0 : elapsed.count(), job);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t enter_mailbox_job(std::uint64_t job) {
  if (job == 0) return 0;
  const std::uint64_t previous = t_current_job;
  t_current_job = job;
  trace_mailbox_phase("mailbox_owner_entry", job);
  return previous;
}

void restore_mailbox_job(std::uint64_t previous) noexcept { t_current_job = previous; }

std::uint64_t current_mailbox_job() noexcept { return t_current_job; }

namespace detail {
void override_phase_tracing_for_tests(std::optional<bool> on) noexcept {
  g_tracing.store(on ? (*on ? 2 : 1) : 0, std::memory_order_release);
  if (on && *on) (void)trace_origin();
}
}  // namespace detail

}  // namespace orvo::engine
