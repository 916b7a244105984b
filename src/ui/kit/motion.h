#pragma once
// Motion: one model for every animated quantity. The caller states the
// quantity's target each frame and draws the value it gets back; a changed
// target starts an eased transition from the value shown now, so motion
// never jumps backwards. With reduced motion (or an instant call) every
// quantity shows its target at once. At the end of each frame the idle gate
// sweeps finished transitions and asks for one more frame only while
// something still moves.
//
// Time is the ui::Context clock in seconds (`now_seconds`); quantity ids
// are ImGui ids. Each viewport has its own state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ui/kit/store.h"

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

struct Transition {
  double start = 0;
  float from = 0, to = 0;
  std::uint8_t duration_kind = 0;  // 0: 0.12 s, 1: 0.18 s, 2: 0.24 s
  std::uint8_t curve = 0;          // 0: ease-out, 1: fast start, long soft landing
  bool jump = false;

  bool running(double now) const;
  float value(double now) const;
  // Moves the target to `target` from the value shown at `now`.
  void retarget(double now, float target, std::uint8_t duration_kind, std::uint8_t curve);
};

struct SweepReport {
  std::size_t left = 0;
  std::size_t sampled = 0;
  bool any_left = false;
};

struct MotionState {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Transition> transitions;
  std::size_t sampled = 0;
  bool reduced = false;
  SweepReport last_sweep;

  // The current viewport's state (created when missing).
  static std::shared_ptr<MotionState> shared(Context& ctx);
  // Drops finished transitions (all when `instant`), resets the sample
  // count and asks for a repaint while transitions remain.
  SweepReport sweep(Context& ctx, double now, bool instant);
};

namespace motion {

double duration_of(std::uint8_t kind);
// The eased progress (0..1) of `progress` along the curve.
double ease(std::uint8_t curve, double progress);
// Seconds on the context's clock.
double now_seconds(Context& ctx);

float animate_to(Context& ctx, std::uint64_t id, double now, float target,
                 std::uint8_t duration_kind, std::uint8_t curve, bool instant);
void set_logical_target(Context& ctx, std::uint64_t id, float value);
bool reduced_motion(Context& ctx);
void set_reduced_motion(Context& ctx, bool reduced);
void mark_active(Context& ctx, std::uint64_t id);
void settle_all(Context& ctx);
// Registers the end-of-frame sweep ("r69.motion.idle_gate") once per context.
void install_idle_gate(Context& ctx);

}  // namespace motion
}  // namespace orvo::ui::kit
