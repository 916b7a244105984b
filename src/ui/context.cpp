#include "ui/context.h"

namespace orvo::ui {

Context::Context(ImGuiContext* imgui, Clock clock)
    : imgui_(imgui),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void Context::send_title(std::string title) {
  title_ = title;
  pending_title_ = std::move(title);
}

std::optional<std::string> Context::take_title() {
  auto t = std::move(pending_title_);
  pending_title_.reset();
  return t;
}

void Context::request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }

void Context::request_repaint_after(std::chrono::milliseconds delay) {
  std::function<void()> waker;
  {
    std::lock_guard lock(repaint_mutex_);
    const TimePoint at = clock_() + delay;
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
    waker = waker_;
  }
  if (waker && delay.count() == 0) waker();
}

std::optional<Context::TimePoint> Context::take_repaint_deadline() {
  std::lock_guard lock(repaint_mutex_);
  auto at = repaint_at_;
  repaint_at_.reset();
  return at;
}

void Context::set_waker(std::function<void()> waker) {
  std::lock_guard lock(repaint_mutex_);
  waker_ = std::move(waker);
}

}  // namespace orvo::ui
