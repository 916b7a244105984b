#include "engine/owner/runtime_table.h"

#include <gtest/gtest.h>

namespace orvo::engine {
namespace {

TEST(RuntimeTable, StartsEmpty) {
  RuntimeTable table;
  EXPECT_TRUE(table.documents.empty());
  EXPECT_FALSE(table.presented.has_value());
  EXPECT_TRUE(table.progressive_refinement.empty());
  EXPECT_TRUE(table.views.empty());
  EXPECT_TRUE(table.refinements.empty());
  EXPECT_FALSE(table.refinements_flag);
  ASSERT_TRUE(table.interactive_budget);
  EXPECT_EQ(table.interactive_budget->snapshot(), (core::BudgetSnapshot{0, 0, 256, 134'217'728, 0}));
  ASSERT_TRUE(table.shared_record);
  ASSERT_TRUE(table.shared_flag);
  EXPECT_EQ(table.shared_flag->load(), 0);
  EXPECT_EQ(table.progressive_switch, 0);
  EXPECT_EQ(table.progressive_override, 0);
  EXPECT_FALSE(table.owner_executor);
  EXPECT_FALSE(table.vector_export_provider);
}

TEST(RuntimeTable, EachTableHasItsOwnBudget) {
  RuntimeTable engine, batch_queue;
  auto held = engine.interactive_budget->reserve(256, 1);
  ASSERT_TRUE(held);
  EXPECT_TRUE(batch_queue.interactive_budget->reserve(1, 1)) << "tables do not share their budgets";
  EXPECT_FALSE(engine.interactive_budget->reserve(1, 0));
}

}  // namespace
}  // namespace orvo::engine
