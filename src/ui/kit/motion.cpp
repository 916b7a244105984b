#include "ui/kit/motion.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/context.h"
#include "ui/kit/layer.h"

namespace orvo::ui::kit {
namespace {

struct Curve {
  double x1, y1, x2, y2;
};
constexpr Curve kCurves[] = {{0, 0, 0.58, 1}, {0.23, 1, 0.32, 1}};

double bezier(double a, double b, double t) {
  return 3 * a * t + (3 * b - 6 * a) * t * t + (1 + 3 * a - 3 * b) * t * t * t;
}
double bezier_slope(double a, double b, double t) {
  return 3 * a + 2 * (3 * b - 6 * a) * t + 3 * (1 + 3 * a - 3 * b) * t * t;
}

Id viewport_id() {
  if (ImGui::GetCurrentContext()) {
    // One viewport per context (ImGui 1.86 without the docking branch).
    if (ImGui::GetMainViewport()) return hash_id("main-viewport");
  }
  return 0x11111111u;  // no viewport current
}

Id state_key() { return hash_id(std::uint64_t{viewport_id()}, hash_id("orvo.kit.motion.state")); }

Id logical_key(std::uint64_t id) {
  return hash_id(id, hash_id("r69.motion.logical_target", viewport_id()));
}

// Locks the state even when an earlier holder threw: std::mutex is not
// poisoned, so the state is used as it is.
using Lock = std::lock_guard<std::mutex>;

void drop_all(MotionState& s) {
  s.transitions.clear();
  s.sampled = 0;
}

}  // namespace

bool Transition::running(double now) const {
  return from != to && !jump && std::isfinite(now) && now < start + motion::duration_of(duration_kind);
}

float Transition::value(double now) const {
  const double d = motion::duration_of(duration_kind);
  const double q = std::clamp((now - start) / d, 0.0, 1.0);
  const double v = motion::ease(curve, q) * (double{to} - double{from}) + double{from};
  return static_cast<float>(v);
}

void Transition::retarget(double now, float target, std::uint8_t kind, std::uint8_t c) {
  if (!std::isfinite(target) || target == to) return;
  if (!std::isfinite(now) || jump) {
    start = now;
    from = to = target;
  } else {
    const float current = running(now) ? value(now) : to;
    start = now;
    from = current;
    to = target;
  }
  duration_kind = kind;
  curve = c;
}

std::shared_ptr<MotionState> MotionState::shared(Context& ctx) {
  return ctx.store().with<std::shared_ptr<MotionState>>(
      state_key(), [](std::shared_ptr<MotionState>& p) { return p; },
      [] { return std::make_shared<MotionState>(); });
}

SweepReport MotionState::sweep(Context& ctx, double now, bool instant) {
  SweepReport r;
  {
    Lock lock(mutex);
    if (instant || !std::isfinite(now)) {
      transitions.clear();
    } else {
      std::erase_if(transitions, [&](const auto& kv) { return !kv.second.running(now); });
    }
    r.left = transitions.size();
    r.sampled = sampled;
    r.any_left = r.left > 0;
    sampled = 0;
    last_sweep = r;
  }
  if (r.any_left) ctx.request_repaint_after(std::chrono::milliseconds(0));
  return r;
}

namespace motion {

double duration_of(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return 0.18;
    case 2:
      return 0.24;
    default:
      return 0.12;
  }
}

double ease(std::uint8_t curve, double p) {
  if (!(p > 0)) return 0;  // also NaN
  if (p >= 1) return 1;
  const Curve& c = kCurves[curve > 1 ? 1 : curve];
  double t = p, lo = 0, hi = 1;
  for (int i = 0; i < 48; ++i) {
    const double r = bezier(c.x1, c.x2, t) - p;
    if (std::abs(r) < 1e-13) break;
    if (r < 0) {
      lo = t;
    } else {
      hi = t;
    }
    double next = t - r / bezier_slope(c.x1, c.x2, t);
    if (!std::isfinite(next) || !(next > lo && next < hi)) next = (lo + hi) / 2;
    t = next;
  }
  return std::clamp(bezier(c.y1, c.y2, t), 0.0, 1.0);
}

double now_seconds(Context& ctx) {
  return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

float animate_to(Context& ctx, std::uint64_t id, double now, float target, std::uint8_t kind,
                 std::uint8_t curve, bool instant) {
  install_idle_gate(ctx);
  const Id key = logical_key(id);
  const std::optional<float> previous = ctx.store().get<float>(key);
  ctx.store().insert(key, target);
  auto state = MotionState::shared(ctx);
  Lock lock(state->mutex);
  const bool effective = instant || state->reduced;
  if (previous && *previous != target) {
    if (effective) {
      drop_all(*state);
    } else {
      auto [it, inserted] = state->transitions.try_emplace(id);
      if (inserted) it->second = Transition{0, *previous, *previous, 0, 0, false};
      it->second.retarget(now, target, kind, curve);
      if (!it->second.running(now)) state->transitions.erase(it);
    }
  }
  if (effective) {
    drop_all(*state);
    return target;
  }
  auto it = state->transitions.find(id);
  if (it == state->transitions.end()) return target;
  if (it->second.running(now)) {
    ++state->sampled;
    return it->second.value(now);
  }
  state->transitions.erase(it);
  return target;
}

void set_logical_target(Context& ctx, std::uint64_t id, float value) {
  ctx.store().insert(logical_key(id), value);
  mark_active(ctx, id);
}

bool reduced_motion(Context& ctx) {
  auto state = MotionState::shared(ctx);
  Lock lock(state->mutex);
  return state->reduced;
}

void set_reduced_motion(Context& ctx, bool reduced) {
  install_idle_gate(ctx);
  auto state = MotionState::shared(ctx);
  Lock lock(state->mutex);
  state->reduced = reduced;
  if (reduced) drop_all(*state);
}

void mark_active(Context& ctx, std::uint64_t id) {
  auto state = MotionState::shared(ctx);
  Lock lock(state->mutex);
  state->transitions.erase(id);
}

void settle_all(Context& ctx) {
  auto state = MotionState::shared(ctx);
  Lock lock(state->mutex);
  state->transitions.clear();
}

void install_idle_gate(Context& ctx) {
  const Id marker = hash_id("orvo.kit.motion.idle_gate_installed");
  if (ctx.store().contains<bool>(marker)) return;
  ctx.store().insert(marker, true);
  add_frame_end_hook(ctx, "r69.motion.idle_gate", [](Context& c) {
    auto state = MotionState::shared(c);
    bool reduced;
    {
      Lock lock(state->mutex);
      reduced = state->reduced;
    }
    state->sweep(c, now_seconds(c), reduced);
  });
}

}  // namespace motion
}  // namespace orvo::ui::kit
