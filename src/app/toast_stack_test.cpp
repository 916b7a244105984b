#include "app/toast_stack.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "app_core/i18n/i18n.h"
#include "ui/kit/layer.h"
#include "ui/testing/ui_driver.h"

namespace orvo::app {
namespace {

using ui::Notice;
using ui::NoticeLevel;

void queue(ui::Shared& shared, int count, NoticeLevel level, const std::string& prefix = "n") {
  for (int i = 0; i < count; ++i) {
    shared.notices.push_back(Notice{prefix + std::to_string(i), level, {}});
  }
}

std::vector<std::string> texts(const ToastStack& stack) {
  std::vector<std::string> out;
  for (const auto& t : stack.toasts()) out.push_back(t.text);
  return out;
}

TEST(ToastStack, AtMostThirtyTwoAndErrorsDisplaceTheNewestOther) {
  ToastStack stack;
  ui::Shared shared;
  queue(shared, 40, NoticeLevel::Info);
  stack.take_notices(shared);
  EXPECT_TRUE(shared.notices.empty());
  ASSERT_EQ(stack.toasts().size(), 32u);
  EXPECT_EQ(stack.toasts().front().text, "n0");
  EXPECT_EQ(stack.toasts().back().text, "n31");
  EXPECT_EQ(stack.toasts().back().id, 32u);

  shared.notices.push_back(Notice{"broken", NoticeLevel::Error, {1, 2, 3, 4, 5, 6, 7}});
  stack.take_notices(shared);
  ASSERT_EQ(stack.toasts().size(), 32u);
  EXPECT_EQ(stack.toasts()[30].text, "n30");
  EXPECT_EQ(stack.toasts().back().text, "broken");
  EXPECT_EQ(stack.toasts().back().extra, (std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(stack.toasts().back().id, 33u);

  ToastStack errors;
  queue(shared, 32, NoticeLevel::Error, "e");
  errors.take_notices(shared);
  queue(shared, 1, NoticeLevel::Error, "late");
  queue(shared, 1, NoticeLevel::Warning, "late");
  errors.take_notices(shared);
  EXPECT_EQ(errors.toasts().size(), 32u);
  EXPECT_EQ(errors.toasts().back().text, "e31");
}

TEST(ToastStack, OnlyTheThreeOldestCountDownAndErrorsStay) {
  ToastStack stack;
  ui::Shared shared;
  shared.notices.push_back(Notice{"error", NoticeLevel::Error, {}});
  queue(shared, 4, NoticeLevel::Success);
  stack.take_notices(shared);
  stack.expire_and_start(10.0);
  // The error holds a place among the first three but never runs.
  EXPECT_FALSE(stack.toasts()[0].running);
  EXPECT_TRUE(stack.toasts()[1].running);
  EXPECT_TRUE(stack.toasts()[2].running);
  EXPECT_FALSE(stack.toasts()[3].running);
  stack.expire_and_start(13.9);
  EXPECT_EQ(stack.toasts().size(), 5u);
  stack.expire_and_start(14.0);
  EXPECT_EQ(texts(stack), (std::vector<std::string>{"error", "n2", "n3"}));
  EXPECT_TRUE(stack.toasts()[1].running);
  EXPECT_EQ(stack.toasts()[1].deadline, 18.0);
  stack.expire_and_start(1000.0);
  EXPECT_EQ(texts(stack), (std::vector<std::string>{"error"}));
}

TEST(ToastStack, PointingHoldsTheRemainingTime) {
  ToastStack stack;
  ui::Shared shared;
  queue(shared, 1, NoticeLevel::Info);
  stack.take_notices(shared);
  stack.expire_and_start(0.0);
  const std::uint64_t id = stack.toasts()[0].id;
  stack.settle(3.0, {}, {id});  // hovered 1 s before its end
  for (double t = 3.0; t < 13.0; t += 1.0) {
    stack.expire_and_start(t);
    stack.settle(t, {}, {id});
  }
  ASSERT_EQ(stack.toasts().size(), 1u);
  stack.expire_and_start(13.0);
  stack.settle(13.0, {}, {});  // the pointer leaves after 10 s
  EXPECT_TRUE(stack.toasts()[0].running);
  EXPECT_EQ(stack.toasts()[0].deadline, 14.0);
  stack.expire_and_start(13.9);
  EXPECT_EQ(stack.toasts().size(), 1u);
  stack.expire_and_start(14.0);
  EXPECT_TRUE(stack.toasts().empty());
}

TEST(ToastStack, OneRepaintPerDeadline) {
  ToastStack stack;
  ui::Shared shared;
  queue(shared, 2, NoticeLevel::Info);
  stack.take_notices(shared);
  stack.expire_and_start(1.0);
  EXPECT_EQ(stack.repaint_after(1.5), 3.5);
  EXPECT_EQ(stack.repaint_after(2.0), std::nullopt);  // already asked for
  stack.expire_and_start(5.0);
  EXPECT_EQ(stack.repaint_after(5.0), std::nullopt);  // both gone: nothing runs
  queue(shared, 1, NoticeLevel::Info);
  stack.take_notices(shared);
  stack.expire_and_start(6.0);
  EXPECT_EQ(stack.repaint_after(6.0), 4.0);
}

TEST(ToastStack, AreaWidthAndPlacement) {
  EXPECT_EQ(ToastStack::area_width(300), 320.0f);
  EXPECT_EQ(ToastStack::area_width(400), 368.0f);
  EXPECT_EQ(ToastStack::area_width(1000), 420.0f);
  EXPECT_EQ(ToastStack::area_bottom(900, std::nullopt), 864.0f);
  EXPECT_EQ(ToastStack::area_bottom(900, 880.0f), 864.0f);  // 20 above the edge: ignored
  EXPECT_EQ(ToastStack::area_bottom(900, 700.0f), 690.0f);  // 200 above: 210 up
}

// Drawn with the UI driver: the cards stack in the bottom-right corner, and
// the close button removes its toast.
TEST(ToastStack, DrawnCardsAndTheCloseButton) {
  i18n::set_language(i18n::Language::English);
  ui::testing::UiDriver driver(1000, 700);
  ui::Shared shared;
  ToastStack stack;
  std::optional<ui::Region> area;
  auto body = [&](ui::Context& ctx) {
    shared.access_nodes.clear();
    ui::kit::set_access_sink(ctx, &shared.access_nodes);
    area = stack.ui(ctx, shared, std::nullopt);
  };
  shared.push_notice(Notice{"Saved a.psd", NoticeLevel::Success, {}});
  shared.push_notice(Notice{"The photo couldn’t be saved.", NoticeLevel::Error, {}});
  driver.frame(body);
  driver.frame(body);  // auto-resized windows settle in their second frame
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(area->max_x, 1000 - 16);
  EXPECT_FLOAT_EQ(area->max_y, 700 - 36);
  EXPECT_FLOAT_EQ(area->max_x - area->min_x, 420);
  const ui::AccessNode* first = shared.find_node("Saved a.psd");
  const ui::AccessNode* second = shared.find_node("The photo couldn’t be saved.");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_LT(first->max_y, second->min_y);  // oldest on top
  ASSERT_NE(shared.find_node("Close"), nullptr);

  ASSERT_TRUE(driver.click_node(shared, "Close", body));
  ASSERT_EQ(stack.toasts().size(), 1u);
  EXPECT_EQ(stack.toasts()[0].level, NoticeLevel::Error);
  driver.frame(body);  // the area shrinks to the one card left,
  driver.frame(body);  // then moves down to the corner
  ASSERT_TRUE(driver.click_node(shared, "Close", body));
  driver.frame(body);
  EXPECT_TRUE(stack.toasts().empty());
  EXPECT_FALSE(area);
}

}  // namespace
}  // namespace orvo::app
