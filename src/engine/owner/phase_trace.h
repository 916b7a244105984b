#pragma once
// Mailbox phase tracing. When the environment variable ORVO_XFAST_PHASES is
// exactly "1" (read once, at first use), every mailbox call draws a job number
// and its stages are written to standard error as
//   REFLOW_PHASE stage=<stage> t_us=<microseconds since the trace origin> mailbox_job=<job>
// Otherwise every call carries job 0 and nothing is written or drawn.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::engine {

bool phase_tracing_enabled() noexcept;

// The next mailbox job number (1, 2, ...) while tracing is on; 0 otherwise.
std::uint64_t next_mailbox_job() noexcept;

// Writes one phase line for a job other than 0.
void trace_mailbox_phase(std::string_view stage, std::uint64_t job);

// Makes `job` the calling thread's current mailbox job, traces
// "mailbox_owner_entry" and returns the previous job. A job of 0 changes
// nothing (and returns 0).
std::uint64_t enter_mailbox_job(std::uint64_t job);
void restore_mailbox_job(std::uint64_t previous) noexcept;
std::uint64_t current_mailbox_job() noexcept;

namespace detail {
// Test seam: forces tracing on or off (nullopt: back to the environment).
void override_phase_tracing_for_tests(std::optional<bool> on) noexcept;
}  // namespace detail

}  // namespace orvo::engine
