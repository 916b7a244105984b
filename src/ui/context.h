#pragma once
// The toolkit context the frame and the feature hooks receive: the ImGui
// context, the kit's typed store, the frame clock, the viewport commands (title, close) of the
// current frame, repaint requests and the files dropped on the window.
//
// The native window loop owns one; tests build one with an injected clock.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/store.h"

struct ImGuiContext;

namespace orvo::ui {

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  explicit Context(ImGuiContext* imgui = nullptr, Clock clock = {});

  ImGuiContext* imgui() const { return imgui_; }
  TimePoint now() const { return clock_(); }

  // Viewport title: sent by the application, applied by the window loop.
  void send_title(std::string title);
  std::optional<std::string> take_title();
  const std::string& title() const { return title_; }

  // The window asked to close in this frame (set by the window loop).
  void set_close_requested(bool requested) {
    close_requested_ = requested;
    cancel_close_ = false;
  }
  bool close_requested() const { return close_requested_; }
  // Keeps the window open despite this frame's close request.
  void cancel_close() { cancel_close_ = true; }
  bool close_cancelled() const { return cancel_close_; }
  // The application asks the window to close.
  void send_close() { close_sent_ = true; }
  bool close_sent() const { return close_sent_; }
  void clear_close_sent() { close_sent_ = false; }

  // Repaints. Any thread may call request_repaint; the others are for the main thread.
  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds delay);
  // The earliest repaint asked for since the last take, if any.
  std::optional<TimePoint> take_repaint_deadline();
  // Called (from any thread) whenever a repaint is requested.
  void set_waker(std::function<void()> waker);

  std::vector<std::filesystem::path> dropped_files;
  // Input-method composition events of this frame, in order: true when the
  // composition text was not empty (composing), false when it was (ended).
  // Whoever reads them takes them.
  std::vector<bool> composition_events;
  // Whether the window has the keyboard focus (set by the window loop).
  bool window_focused = true;

  // The kit's per-context typed store (palette, styles, motion, widget memory).
  kit::Store& store() { return store_; }

 private:
  ImGuiContext* imgui_ = nullptr;
  Clock clock_;
  std::string title_;
  std::optional<std::string> pending_title_;
  bool close_requested_ = false;
  bool cancel_close_ = false;
  bool close_sent_ = false;
  std::mutex repaint_mutex_;
  std::optional<TimePoint> repaint_at_;
  std::function<void()> waker_;
  kit::Store store_;
};

}  // namespace orvo::ui
