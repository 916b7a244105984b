#pragma once
// The toast stack: every notice queued on `Shared` becomes a small card in the
// bottom-right corner of the window. At most 32 toasts are shown, oldest
// first; only the first three count down (4 s each), pointing at a toast
// pauses it with its remaining time kept, and error toasts never count down:
// they stay until the user closes them. No timer thread: the stack asks for
// one repaint at the earliest running deadline, and again only when that
// deadline changes.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/feature_module.h"
#include "ui/shared.h"

namespace orvo::app {

struct Toast {
  std::uint64_t id = 0;
  std::string text;
  ui::NoticeLevel level = ui::NoticeLevel::Info;
  std::array<std::uint8_t, 7> extra{};
  bool running = false;
  double deadline = 0;     // input time (s) at which a running toast ends
  double remaining = 4.0;  // seconds still to run when started or resumed
  bool paused = false;
};

class ToastStack {
 public:
  static constexpr std::size_t kLimit = 32;
  static constexpr std::size_t kCountingDown = 3;
  static constexpr double kLifetime = 4.0;

  // Draws the stack for one frame. `hint` is the top of something the toasts
  // must stay above. Gives the area the toasts occupy, or none.
  std::optional<ui::Region> ui(ui::Context& ctx, ui::Shared& shared, std::optional<float> hint);

  // The steps of a frame, apart for the tests.
  // Takes every queued notice out of `shared` and makes toasts of them.
  void take_notices(ui::Shared& shared);
  // Removes expired toasts and starts the first three waiting ones.
  void expire_and_start(double now);
  // Removes the closed toasts and pauses or resumes by hover.
  void settle(double now, const std::set<std::uint64_t>& closed,
              const std::set<std::uint64_t>& hovered);
  // The repaint to ask for, in seconds from now: only when the earliest
  // running deadline differs from the one asked for last.
  std::optional<double> repaint_after(double now);

  const std::vector<Toast>& toasts() const { return toasts_; }

  // The area's width in a viewport `viewport_width` points wide, and the
  // bottom of the area above a viewport bottom edge at `bottom`.
  static float area_width(float viewport_width);
  static float area_bottom(float bottom, std::optional<float> hint);

 private:
  std::vector<Toast> toasts_;
  std::uint64_t next_id_ = 0;
  std::optional<double> repaint_mark_;
};

}  // namespace orvo::app
