#include "engine/document/registry.h"

#include <gtest/gtest.h>

#include "engine/document/session_test_support.h"

namespace orvo::engine::document {
namespace {

TEST(DocumentRegistry, GetInsertRemove) {
  DocumentRegistry registry;
  EXPECT_EQ(registry.get(42).error(), EngineError::document_not_found());
  EXPECT_EQ(registry.insert(testing::new_session()), 42u);
  auto handle = registry.get(42);
  ASSERT_TRUE(handle);
  auto removed = registry.remove(42);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, *handle);
  EXPECT_EQ(registry.get(42).error(), EngineError::document_not_found());
  EXPECT_EQ(registry.remove(42).error(), EngineError::document_not_found());
  // A handle taken before the removal still reaches the session.
  auto session = (*handle)->lock();
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->rename_layer(1, "still here"));
  EXPECT_EQ((*session)->revision(), 1u);
}

#ifdef NDEBUG
TEST(DocumentRegistry, InsertUnderAnOpenIdReplacesTheSession) {
  DocumentRegistry registry;
  registry.insert(testing::new_session());
  DocumentSession second = testing::new_session();
  ASSERT_TRUE(second.rename_layer(1, "second"));
  registry.insert(std::move(second));
  auto handle = registry.get(42);
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->lock().value()->revision(), 1u);
}
#endif

}  // namespace
}  // namespace orvo::engine::document
