#include "ui/kit/motion.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "ui/context.h"
#include "ui/kit/palette.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

using motion::animate_to;

std::size_t transitions(Context& ctx) {
  auto s = MotionState::shared(ctx);
  std::lock_guard lock(s->mutex);
  return s->transitions.size();
}

TEST(Motion, Ease) {
  struct Case {
    std::uint8_t curve;
    double p, want, tolerance;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0, 0, 0},      {0, 1, 1, 0},          {0, 0.5, 0.685, 0.001}, {1, 0.25, 0.775, 0.001},
      {1, 0.5, 0.966, 0.001}, {0, -1, 0, 0},    {1, 2, 1, 0},          {0, nan, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "curve " << int{c.curve} << " p " << c.p);
    EXPECT_NEAR(motion::ease(c.curve, c.p), c.want, c.tolerance);
  }
  // Monotonic along both curves.
  for (std::uint8_t curve : {0, 1}) {
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
      const double v = motion::ease(curve, i / 100.0);
      EXPECT_GE(v, last);
      last = v;
    }
  }
}

TEST(Motion, ATargetChangeEasesThereAndEnds) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  const std::uint64_t q = 7;
  EXPECT_EQ(animate_to(ctx, q, 10.0, 0.0f, 1, 0, false), 0.0f);  // first call: no movement
  EXPECT_EQ(transitions(ctx), 0u);
  EXPECT_EQ(animate_to(ctx, q, 10.0, 1.0f, 1, 0, false), 0.0f);  // starts at the old value
  EXPECT_NEAR(animate_to(ctx, q, 10.09, 1.0f, 1, 0, false), motion::ease(0, 0.5), 1e-6);
  EXPECT_EQ(animate_to(ctx, q, 10.18, 1.0f, 1, 0, false), 1.0f);
  EXPECT_EQ(animate_to(ctx, q, 10.30, 1.0f, 1, 0, false), 1.0f);
  EXPECT_EQ(transitions(ctx), 0u);
}

TEST(Motion, ARetargetHalfwayStartsFromTheHalfwayValue) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  const std::uint64_t q = 8;
  animate_to(ctx, q, 1.0, 0.0f, 1, 0, false);
  animate_to(ctx, q, 1.0, 1.0f, 1, 0, false);
  const float halfway = animate_to(ctx, q, 1.09, 1.0f, 1, 0, false);
  ASSERT_GT(halfway, 0.5f);
  ASSERT_LT(halfway, 1.0f);
  EXPECT_FLOAT_EQ(animate_to(ctx, q, 1.09, 0.0f, 1, 0, false), halfway);
  const float later = animate_to(ctx, q, 1.15, 0.0f, 1, 0, false);
  EXPECT_LT(later, halfway);
  EXPECT_GT(later, 0.0f);
  EXPECT_EQ(animate_to(ctx, q, 1.30, 0.0f, 1, 0, false), 0.0f);
}

TEST(Motion, ReducedAndInstantCallsLeaveNoTransitions) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  animate_to(ctx, 1, 0.0, 0.0f, 2, 1, false);
  animate_to(ctx, 1, 0.0, 5.0f, 2, 1, false);
  animate_to(ctx, 2, 0.0, 0.0f, 2, 1, false);
  animate_to(ctx, 2, 0.0, 5.0f, 2, 1, false);
  EXPECT_EQ(transitions(ctx), 2u);
  // One instant call drops the transitions of every quantity.
  EXPECT_EQ(animate_to(ctx, 3, 0.01, 4.0f, 0, 0, true), 4.0f);
  EXPECT_EQ(transitions(ctx), 0u);
  EXPECT_EQ(animate_to(ctx, 1, 0.02, 5.0f, 2, 1, false), 5.0f);

  // Reduced motion, set directly or through a palette install.
  for (bool through_install : {false, true}) {
    testing::UiDriver d;
    Context& c = d.context();
    animate_to(c, 1, 0.0, 0.0f, 2, 0, false);
    animate_to(c, 1, 0.0, 1.0f, 2, 0, false);
    EXPECT_EQ(transitions(c), 1u);
    if (through_install) {
      install_palette(c, Palette::for_skin(Skin::sumi), true);
    } else {
      motion::set_reduced_motion(c, true);
    }
    EXPECT_TRUE(motion::reduced_motion(c));
    EXPECT_EQ(transitions(c), 0u);
    EXPECT_EQ(animate_to(c, 1, 0.01, 3.0f, 2, 0, false), 3.0f);
    EXPECT_EQ(transitions(c), 0u);
  }
}

TEST(Motion, SnapsAndJumps) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  // A logical target set first: the same target starts no movement.
  motion::set_logical_target(ctx, 4, 2.0f);
  EXPECT_EQ(animate_to(ctx, 4, 0.0, 2.0f, 0, 0, false), 2.0f);
  EXPECT_EQ(transitions(ctx), 0u);
  // A non-finite time jumps straight to the new target.
  EXPECT_EQ(animate_to(ctx, 4, std::numeric_limits<double>::infinity(), 3.0f, 0, 0, false), 3.0f);
  EXPECT_EQ(transitions(ctx), 0u);
  // mark_active ends one transition.
  animate_to(ctx, 4, 1.0, 4.0f, 0, 0, false);
  EXPECT_EQ(transitions(ctx), 1u);
  motion::mark_active(ctx, 4);
  EXPECT_EQ(animate_to(ctx, 4, 1.01, 4.0f, 0, 0, false), 4.0f);
}

TEST(Motion, TransitionsKeptByTheCaller) {
  Transition t{0, 0, 0, 0, 0, false};
  t.retarget(1.0, 10.0f, 2, 1);
  EXPECT_TRUE(t.running(1.1));
  EXPECT_NEAR(t.value(1.06), 10 * motion::ease(1, 0.25), 1e-5);
  const float mid = t.value(1.12);
  t.retarget(1.12, -10.0f, 0, 0);
  EXPECT_EQ(t.from, mid);
  EXPECT_EQ(t.to, -10.0f);
  EXPECT_FALSE(t.running(1.12 + 0.12));
  t.jump = true;
  t.retarget(2.0, 5.0f, 0, 0);
  EXPECT_EQ(t.from, 5.0f);
  EXPECT_FALSE(t.running(2.0));
  t.retarget(2.0, std::numeric_limits<float>::quiet_NaN(), 0, 0);  // ignored
  EXPECT_EQ(t.to, 5.0f);
}

// End-of-frame sweep on the injected clock: a repaint is asked for while
// something moves and not once everything has settled.
TEST(Motion, TheSweepRepaintsOnlyWhileSomethingMoves) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  float target = 0;
  auto body = [&](Context& c) {
    ImGui::Begin("w");
    animate_to(c, 9, motion::now_seconds(c), target, 2, 0, false);
    ImGui::End();
  };
  driver.frame(body);
  (void)ctx.take_repaint_deadline();
  target = 1;
  driver.frame(body);
  EXPECT_TRUE(ctx.take_repaint_deadline());
  driver.frame(body);  // 16 ms later: still moving
  EXPECT_TRUE(ctx.take_repaint_deadline());
  EXPECT_EQ(MotionState::shared(ctx)->last_sweep.sampled, 1u);
  driver.advance(std::chrono::milliseconds(300));
  driver.frame(body);
  EXPECT_FALSE(ctx.take_repaint_deadline());
  EXPECT_FALSE(MotionState::shared(ctx)->last_sweep.any_left);
  driver.frame(body);
  EXPECT_FALSE(ctx.take_repaint_deadline());
}

}  // namespace
}  // namespace orvo::ui::kit
