#include "core/budget.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace orvo::core {
namespace {

TEST(Budget, ReservesReleasesAndKeepsThePeak) {
  auto budget = new_budget(1, 100);
  {
    auto r = budget->reserve(1, 100);
    ASSERT_TRUE(r.has_value()) << "reaching both maxima exactly is allowed";
    EXPECT_FALSE(budget->reserve(1, 0).has_value());
    EXPECT_FALSE(budget->reserve(0, 1).has_value());
    EXPECT_TRUE(budget->reserve(0, 0).has_value()) << "nothing always fits";
    EXPECT_EQ(budget->snapshot(), (BudgetSnapshot{1, 100, 1, 100, 100}));
  }
  EXPECT_EQ(budget->snapshot(), (BudgetSnapshot{0, 0, 1, 100, 100}));
}

TEST(Budget, GrowthCountsBytesOnly) {
  auto budget = new_budget(1, 1000);
  auto r = budget->reserve(1, 10);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->grow(500)) << "the item maximum is not consulted";
  EXPECT_EQ(r->bytes(), 510u);
  EXPECT_FALSE(r->grow(491));
  EXPECT_EQ(budget->snapshot().bytes, 510u) << "a refused growth changes nothing";
  EXPECT_TRUE(r->grow(490));
  EXPECT_EQ(budget->snapshot().peak_bytes, 1000u);
  Reservation moved = std::move(*r);
  r.reset();
  EXPECT_EQ(budget->snapshot().bytes, 1000u) << "a moved-from reservation returns nothing";
  moved = *budget->reserve(0, 0);
  EXPECT_EQ(budget->snapshot().bytes, 0u) << "assigning over a reservation releases it";
}

TEST(Budget, OverflowingSumsAreRefused) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  auto budget = new_budget(max, max);
  auto r = budget->reserve(1, max - 5);
  ASSERT_TRUE(r);
  EXPECT_FALSE(budget->reserve(0, 6).has_value());
  EXPECT_FALSE(budget->reserve(max, 0).has_value());
  EXPECT_FALSE(r->grow(6));
  EXPECT_TRUE(r->grow(5));
  EXPECT_EQ(budget->snapshot().bytes, max);
}

TEST(Budget, ReleasedOnOtherThreads) {
  auto budget = new_budget(64, 64 * 10);
  std::vector<Reservation> held;
  for (int i = 0; i < 64; ++i) held.push_back(*budget->reserve(1, 10));
  EXPECT_FALSE(budget->reserve(1, 0));
  std::vector<std::thread> threads;
  for (auto& r : held) threads.emplace_back([r = std::move(r)]() mutable { Reservation gone = std::move(r); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(budget->snapshot(), (BudgetSnapshot{0, 0, 64, 640, 640}));
}

}  // namespace
}  // namespace orvo::core
