#include "core/guarded.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

TEST(Guarded, SerialisesWriters) {
  Guarded<long> counter(0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ++**counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), 80000);
}

TEST(Guarded, HolderThatThrowsPoisonsTheValue) {
  Guarded<std::vector<int>> list;
  try {
    auto held = list.lock();
    ASSERT_TRUE(held);
    (*held)->push_back(1);
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(list.is_poisoned());

  auto again = list.lock();
  ASSERT_FALSE(again);
  // The error still holds the lock and the value as the holder left it.
  auto inner = std::move(again.error()).into_inner();
  EXPECT_EQ(inner->size(), 1u);
}

TEST(Guarded, ExceptionsCaughtInsideTheHolderDoNotPoison) {
  Guarded<int> value(1);
  {
    auto held = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      **held = 2;
    }
  }
  EXPECT_FALSE(value.is_poisoned());
  // A lock taken while an exception is already in flight poisons only when
  // a further exception leaves its scope.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto held = value.lock();
    **held = 3;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 3);
}

TEST(Guarded, PoisonedValueCanBeUsedAsIsOrCleared) {
  Guarded<int> value(5);
  try {
    auto held = value.lock_ignoring_poison();
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_EQ(*value.lock_ignoring_poison(), 5);
  {
    auto tried = value.try_lock();
    ASSERT_FALSE(tried);
    EXPECT_FALSE(tried.error().would_block());  // taken, but poisoned
  }
  value.clear_poison();
  EXPECT_TRUE(value.lock());
}

TEST(Guarded, TryLockReportsAHeldLock) {
  Guarded<int> value(0);
  auto held = value.lock();
  ASSERT_TRUE(held);
  bool would_block = false;
  bool ignoring = true;
  std::thread([&] {
    auto r = value.try_lock();
    would_block = !r && r.error().would_block();
    ignoring = value.try_lock_ignoring_poison().has_value();
  }).join();
  EXPECT_TRUE(would_block);
  EXPECT_FALSE(ignoring);
}

TEST(RwGuarded, ReadersShareWritersExclude) {
  RwGuarded<int> value(4);
  auto reader = value.read();
  ASSERT_TRUE(reader);
  bool second_reader = false, writer = true;
  std::thread([&] {
    second_reader = value.try_read().has_value();
    writer = value.try_write().has_value();
  }).join();
  EXPECT_TRUE(second_reader);
  EXPECT_FALSE(writer);
  EXPECT_EQ(**reader, 4);
}

TEST(RwGuarded, OnlyAThrowingWriterPoisons) {
  RwGuarded<int> value(1);
  try {
    auto r = value.read();
    throw std::runtime_error("reader");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  try {
    auto w = value.write();
    **w = 2;
    throw std::runtime_error("writer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  {
    auto r = value.read();
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().get(), 2);
  }
  EXPECT_FALSE(value.write());
  EXPECT_EQ(*value.read_ignoring_poison(), 2);
}

}  // namespace
}  // namespace orvo::core
