#pragma once
// The engine event trace. When the environment variable ORVO_EVENTS names a
// file, each opener (a document runtime, a blank document, ...) gets a sink
// that appends one JSON object per line to it; otherwise the sink writes
// nothing. The trace is diagnostics only: a sink that cannot be opened or
// written logs a warning and never fails the operation it traces.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/budget.h"
#include "engine/error/engine_error.h"

namespace orvo::engine {

using BudgetSnapshot = core::BudgetSnapshot;

// One event; absent values are left out of the line. Filled by the emitter.
struct EngineEvent {
  std::optional<BudgetSnapshot> budget;
  std::optional<BudgetSnapshot> source_budget;
  std::optional<BudgetSnapshot> rendered_budget;
  std::optional<bool> content_valid;
  std::optional<bool> viewport_relevant;
  std::optional<bool> presentable;
  std::optional<bool> cache_admitted;
  std::optional<std::string> failure_class;
  std::optional<std::string> failure_stage;
  std::optional<std::string> error_kind;
  std::string kind;  // always written
  std::optional<std::uint64_t> document_id;
  std::optional<std::uint64_t> revision;
  std::optional<std::uint64_t> render_generation;
  std::optional<std::uint64_t> demand_id;
  std::optional<std::uint64_t> source_asset_id;
  std::optional<std::uint32_t> node;
  std::optional<std::uint32_t> level;
  std::optional<std::uint32_t> x;
  std::optional<std::uint32_t> y;
  std::optional<std::uint32_t> logical_width;
  std::optional<std::uint32_t> logical_height;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> queue_depth;
  std::optional<std::uint64_t> inflight_bytes;
  std::optional<std::string> reason;
  std::optional<std::string> cache;
  std::optional<std::uint64_t> duration_us;
};

// The line for an event (with its line feed), keys in the trace's fixed order.
std::string format_event_line(const EngineEvent& event, std::uint64_t ts_us, std::uint64_t seq);

class EventSink {
 public:
  // A sink that writes nothing.
  EventSink() = default;
  ~EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  bool enabled() const noexcept { return fd_ >= 0; }

  // Appends the event as one line with a single complete write. A failed
  // write drops the line, keeps the error and logs a warning (once per
  // kind of error in a row); the caller never sees it.
  void emit(const EngineEvent& event);

  // The error of the last failed write, if any.
  std::optional<std::error_code> last_error() const;

 private:
  friend std::expected<std::shared_ptr<EventSink>, EngineError> try_open_event_sink();
  explicit EventSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t seq_ = 0;
  std::optional<std::error_code> last_error_;
};

// Opens the sink that ORVO_EVENTS names (creating the file's folder and the
// file), or a sink that writes nothing when the variable is not set. An
// unusable path is InternalError "events sink: <system error>".
std::expected<std::shared_ptr<EventSink>, EngineError> try_open_event_sink();

// As try_open_event_sink, but a path that cannot be used logs a warning and
// gives the sink that writes nothing: tracing never stops an operation.
std::shared_ptr<EventSink> open_event_sink();

}  // namespace orvo::engine
