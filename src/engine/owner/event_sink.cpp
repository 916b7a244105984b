#include "engine/owner/event_sink.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "core/json/writer.h"
#include "core/log.h"

namespace orvo::engine {
namespace {

constexpr const char* kLogTarget = "orvo_app_core::engine";

class LineBuilder {
 public:
  explicit LineBuilder(std::string& out) : out_(out) { out_.push_back('{'); }

  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    core::json::append_escaped_string(out_, name);
    out_.push_back(':');
  }
  void number(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
  }
  template <typename T>
  void number(std::string_view name, const std::optional<T>& value) {
    if (value) number(name, static_cast<std::uint64_t>(*value));
  }
  void boolean(std::string_view name, const std::optional<bool>& value) {
    if (!value) return;
    key(name);
    out_ += *value ? "true" : "false";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    core::json::append_escaped_string(out_, value);
  }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void budget(std::string_view name, const std::optional<BudgetSnapshot>& b) {
    if (!b) return;
    key(name);
    out_ += fmt::format(R"({{"items":{},"bytes":{},"max_items":{},"max_bytes":{},"peak_bytes":{}}})", b->items,
                        b->bytes, b->max_items, b->max_bytes, b->peak_bytes);
  }
  void finish() { out_ += "}\n"; }

 private:
  std::string& out_;
  bool first_ = true;
};

std::uint64_t wall_clock_us() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

std::string format_event_line(const EngineEvent& e, std::uint64_t ts_us, std::uint64_t seq) {
  std::string out;
  out.reserve(256);
  LineBuilder line(out);
  line.budget("budget", e.budget);
  line.budget("source_budget", e.source_budget);
  line.budget("rendered_budget", e.rendered_budget);
  line.boolean("content_valid", e.content_valid);
  line.boolean("viewport_relevant", e.viewport_relevant);
  line.boolean("presentable", e.presentable);
  line.boolean("cache_admitted", e.cache_admitted);
  line.optional_text("failure_class", e.failure_class);
  line.optional_text("failure_stage", e.failure_stage);
  line.optional_text("error_kind", e.error_kind);
  line.number("ts", ts_us);
  line.number("seq", seq);
  line.text("kind", e.kind);
  line.number("document_id", e.document_id);
  line.number("revision", e.revision);
  line.number("render_generation", e.render_generation);
  line.number("demand_id", e.demand_id);
  line.number("source_asset_id", e.source_asset_id);
  line.number("node", e.node);
  line.number("level", e.level);
  line.number("x", e.x);
  line.number("y", e.y);
  line.number("logical_width", e.logical_width);
  line.number("logical_height", e.logical_height);
  line.number("bytes", e.bytes);
  line.number("queue_depth", e.queue_depth);
  line.number("inflight_bytes", e.inflight_bytes);
  line.optional_text("reason", e.reason);
  line.optional_text("cache", e.cache);
  line.number("duration_us", e.duration_us);
  line.finish();
  return out;
}

EventSink::~EventSink() {
  if (fd_ >= 0) ::close(fd_);
}

void EventSink::emit(const EngineEvent& event) {
  if (fd_ < 0) return;
  std::lock_guard lock(mutex_);
  ++seq_;
  const std::string line = format_event_line(event, wall_clock_us(), seq_);
  std::size_t done = 0;
  std::error_code error;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) {
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!error) return;
  const bool repeated = last_error_ && *last_error_ == error;
  last_error_ = error;
  if (!repeated) {
    ORVO_LOG_WARN(kLogTarget, "events sink: writing {} failed: {}; event lines are being dropped", path_,
                  error.message());
  }
}

std::optional<std::error_code> EventSink::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::expected<std::shared_ptr<EventSink>, EngineError> try_open_event_sink() {
  const char* value = std::getenv("ORVO_EVENTS");
  if (value == nullptr) return std::make_shared<EventSink>();
  const std::filesystem::path path(value);
  const auto fail = [](const std::error_code& ec) {
    return std::unexpected(EngineError::internal_error("events sink: " + ec.message()));
  };
  if (path.empty()) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  return std::shared_ptr<EventSink>(new EventSink(fd, path.string()));
}

std::shared_ptr<EventSink> open_event_sink() {
  auto sink = try_open_event_sink();
  if (sink) return std::move(*sink);
  ORVO_LOG_WARN(kLogTarget, "{}; the engine event trace is off for this opener", sink.error().display());
  return std::make_shared<EventSink>();
}

}  // namespace orvo::engine
