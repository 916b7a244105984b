#include "ui/restart_gate.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace orvo::ui {
namespace {

using S = RestartState;
enum class Step { Prepare, Confirm, Authorise };
enum class Outcome { Ok, Stale, Refused };

constexpr std::uint64_t kRequest = 5;
constexpr std::uint64_t kStamp = 10;

struct Case {
  Step step;
  S state;
  bool same_stamp;
  bool same_choice;  // confirm only
  Outcome outcome;
  S after;  // the state after a passing step
};

// Every step in every live or finished state, with the stored stamp or
// another one (and for confirm the stored choice or the other one).
const Case kCases[] = {
    {Step::Prepare, S::Requested, true, true, Outcome::Ok, S::Prepared},
    {Step::Prepare, S::Requested, false, true, Outcome::Ok, S::Prepared},
    {Step::Prepare, S::Prepared, true, true, Outcome::Ok, S::Prepared},
    {Step::Prepare, S::Prepared, false, true, Outcome::Stale, S::Prepared},
    {Step::Prepare, S::Confirmed, true, true, Outcome::Ok, S::Confirmed},
    {Step::Prepare, S::Confirmed, false, true, Outcome::Stale, S::Confirmed},
    {Step::Prepare, S::Authorised, true, true, Outcome::Refused, S::Authorised},
    {Step::Prepare, S::Authorised, false, true, Outcome::Refused, S::Authorised},
    {Step::Prepare, S::Cancelled, true, true, Outcome::Stale, S::Cancelled},
    {Step::Prepare, S::Launching, true, true, Outcome::Stale, S::Launching},

    {Step::Confirm, S::Requested, true, true, Outcome::Refused, S::Requested},
    {Step::Confirm, S::Prepared, true, true, Outcome::Ok, S::Confirmed},
    {Step::Confirm, S::Prepared, true, false, Outcome::Ok, S::Confirmed},
    {Step::Confirm, S::Prepared, false, true, Outcome::Stale, S::Prepared},
    {Step::Confirm, S::Confirmed, true, true, Outcome::Ok, S::Confirmed},
    {Step::Confirm, S::Confirmed, true, false, Outcome::Refused, S::Confirmed},
    {Step::Confirm, S::Confirmed, false, true, Outcome::Stale, S::Confirmed},
    {Step::Confirm, S::Confirmed, false, false, Outcome::Stale, S::Confirmed},
    {Step::Confirm, S::Authorised, true, true, Outcome::Ok, S::Authorised},
    {Step::Confirm, S::Authorised, true, false, Outcome::Refused, S::Authorised},
    {Step::Confirm, S::Authorised, false, true, Outcome::Stale, S::Authorised},
    {Step::Confirm, S::Cancelled, true, true, Outcome::Stale, S::Cancelled},
    {Step::Confirm, S::Launching, true, true, Outcome::Stale, S::Launching},

    {Step::Authorise, S::Requested, true, true, Outcome::Refused, S::Requested},
    {Step::Authorise, S::Prepared, true, true, Outcome::Refused, S::Prepared},
    {Step::Authorise, S::Confirmed, true, true, Outcome::Ok, S::Authorised},
    {Step::Authorise, S::Confirmed, false, true, Outcome::Stale, S::Confirmed},
    {Step::Authorise, S::Authorised, true, true, Outcome::Ok, S::Authorised},
    {Step::Authorise, S::Authorised, false, true, Outcome::Stale, S::Authorised},
    {Step::Authorise, S::Cancelled, true, true, Outcome::Stale, S::Cancelled},
    {Step::Authorise, S::Launching, true, true, Outcome::Stale, S::Launching},
};

std::expected<void, engine::EngineError> run(Step step, RestartGateState& gate,
                                             std::uint64_t request, std::uint64_t stamp,
                                             bool choice) {
  switch (step) {
    case Step::Prepare:
      return RestartGate::prepare(gate, request, stamp);
    case Step::Confirm:
      return RestartGate::confirm(gate, request, stamp, choice);
    case Step::Authorise:
      return RestartGate::authorise(gate, request, stamp);
  }
  return {};
}

Outcome outcome_of(const std::expected<void, engine::EngineError>& r) {
  if (r) return Outcome::Ok;
  EXPECT_EQ(r.error().kind(), engine::EngineError::Kind::InvalidParameter);
  if (r.error().text() == "restart.stale_request") return Outcome::Stale;
  EXPECT_EQ(r.error().text(), "restart.not_authorized");
  return Outcome::Refused;
}

TEST(RestartGate, TransitionTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "step " << static_cast<int>(c.step) << " state " << static_cast<int>(c.state)
                 << " same stamp " << c.same_stamp << " same choice " << c.same_choice);
    const RestartGateState before{c.state, 1, kRequest, kStamp, kRequest};
    RestartGateState gate = before;
    const std::uint64_t stamp = c.same_stamp ? kStamp : kStamp + 1;
    const bool choice = c.same_choice == (before.choice == 1);
    EXPECT_EQ(outcome_of(run(c.step, gate, kRequest, stamp, choice)), c.outcome);
    if (c.outcome != Outcome::Ok) {
      EXPECT_EQ(gate, before);  // refusals change nothing
      continue;
    }
    EXPECT_EQ(gate.state, c.after);
    EXPECT_EQ(gate.stamp, stamp);  // kept, or stored by a first preparation
    EXPECT_EQ(gate.choice,
              (c.step == Step::Confirm && c.state == S::Prepared) ? choice : before.choice);
    EXPECT_EQ(gate.request_id, kRequest);
  }
}

TEST(RestartGate, StepsForAnotherRequestOrNoneAreStale) {
  for (Step step : {Step::Prepare, Step::Confirm, Step::Authorise}) {
    for (S state : {S::Requested, S::Prepared, S::Confirmed, S::Authorised}) {
      RestartGateState gate{state, 0, kRequest, kStamp, kRequest};
      const RestartGateState before = gate;
      EXPECT_EQ(outcome_of(run(step, gate, kRequest - 1, kStamp, false)), Outcome::Stale);
      EXPECT_EQ(gate, before);
    }
    RestartGateState idle{S::Idle, 0, 0, 0, 0};
    EXPECT_EQ(outcome_of(run(step, idle, 0, 0, false)), Outcome::Stale);
  }
}

TEST(RestartGate, BeginReusesALiveRequestAndOtherwiseStartsANewOne) {
  RestartGateState gate;
  EXPECT_EQ(RestartGate::begin(gate), 1u);
  EXPECT_EQ(gate.state, S::Requested);
  ASSERT_TRUE(RestartGate::prepare(gate, 1, 77));
  EXPECT_EQ(RestartGate::begin(gate), 1u);  // the live request, stamp kept
  EXPECT_EQ(gate.state, S::Prepared);
  EXPECT_EQ(gate.stamp, 77u);
  for (S finished : {S::Cancelled, S::Launching, S::Idle}) {
    gate.state = finished;
    const auto id = RestartGate::begin(gate);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, gate.next_request_id);
    EXPECT_EQ(gate.request_id, *id);
    EXPECT_EQ(gate.state, S::Requested);
    gate.state = finished;
  }
  EXPECT_EQ(gate.next_request_id, 4u);

  RestartGateState last{S::Cancelled, 0, 9, 1, std::numeric_limits<std::uint64_t>::max()};
  const RestartGateState before = last;
  const auto exhausted = RestartGate::begin(last);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), restart_state_unavailable());
  EXPECT_EQ(last, before);
}

TEST(RestartGate, AHolderThatThrowsPoisonsTheGate) {
  RestartGate gate;
  {
    auto held = gate.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(RestartGate::begin(**held), 1u);
  }
  try {
    auto held = gate.lock();
    (*held)->state = S::Prepared;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const auto poisoned = gate.lock();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().kind(), engine::EngineError::Kind::InternalError);
  EXPECT_EQ(poisoned.error().text(), "restart.state_unavailable");
  // The lock was released again: a second attempt does not hang.
  EXPECT_FALSE(gate.lock());
}

TEST(RestartAuthorisation, LiveStateFlags) {
  using core::json::Object;
  using core::json::Value;
  struct Case {
    const char* key;
    Value value;
    bool allowed;
  };
  const Case cases[] = {
      {"live.system.locked", Value(true), false},
      {"live.system.locked", Value(false), true},
      {"live.system.modal", Value(true), false},
      {"live.system.updating", Value(true), false},
      {"live.system.updating", Value("true"), true},     // not a boolean
      {"live.system.update_exit", Value(false), false},  // present at all
      {"live.other", Value(true), true},
  };
  EXPECT_TRUE(restart_authorisation(Object{}));
  for (const auto& c : cases) {
    Object live;
    live.emplace(c.key, c.value);
    const auto r = restart_authorisation(live);
    EXPECT_EQ(r.has_value(), c.allowed) << c.key;
    if (!r) {
      EXPECT_EQ(r.error(), engine::EngineError::invalid_parameter("restart.not_authorized"));
    }
  }
}

}  // namespace
}  // namespace orvo::ui
