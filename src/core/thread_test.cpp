#include "core/thread.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel.h"

namespace orvo::core {
namespace {

TEST(OsThreadName, CutsToFifteenBytesWithoutSplittingCharacters) {
  struct Case {
    std::string_view full;
    std::string_view os;
  };
  const Case cases[] = {
      {"orvo-startup", "orvo-startup"},
      {"orvo-engine-own", "orvo-engine-own"},  // exactly 15 bytes
      {"orvo-engine-owner", "orvo-engine-own"},
      {"orvo-visible-retouch-apply", "orvo-visible-re"},
      {"orvo-bildr\xC3\xA4nder", "orvo-bildr\xC3\xA4nde"},
      {"orvo-abcdefghi\xC3\xA4", "orvo-abcdefghi"},  // the two-byte letter would straddle the cut
      {std::string_view("orvo\0hidden", 11), "orvo"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
}

TEST(SpawnThread, SetsFullNameOsNameAndNumber) {
  struct Seen {
    std::optional<std::string> name;
    std::string os_name;
    ThreadId id;
  };
  auto handle = spawn_thread("orvo-engine-owner", [] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    const ThreadId first = current_thread_id();
    EXPECT_EQ(current_thread_id(), first);  // stable
    return Seen{current_thread_name(), buf, first};
  });
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->name(), "orvo-engine-owner");
  const ThreadId id = handle->id();
  auto seen = handle->join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "orvo-engine-owner");
  EXPECT_EQ(seen->os_name, "orvo-engine-own");
  EXPECT_EQ(seen->id, id);
  EXPECT_NE(id, current_thread_id());
  EXPECT_EQ(ThreadId{42}.text(), "ThreadId(42)");
}

TEST(SpawnThread, MainThreadIsCalledMainAndOthersHaveNoName) {
  EXPECT_EQ(current_thread_name(), "main");
  std::optional<std::string> foreign = std::string("unset");
  std::thread([&] { foreign = current_thread_name(); }).join();
  EXPECT_EQ(foreign, std::nullopt);
}

TEST(SpawnThread, NumbersAreDistinctAcrossThreads) {
  auto a = spawn_thread("orvo-a", [] { return current_thread_id(); });
  auto b = spawn_thread("orvo-b", [] { return current_thread_id(); });
  ASSERT_TRUE(a && b);
  const ThreadId ia = *a->join(), ib = *b->join();
  EXPECT_NE(ia, ib);
  EXPECT_NE(ia.value, 0u);
}

TEST(SpawnThread, ExceptionsBecomeTheJoinResult) {
  auto std_error = spawn_thread("orvo-fails", []() -> int { throw std::runtime_error("boom"); });
  auto odd_error = spawn_thread("orvo-fails-odd", [] { throw 17; });
  ASSERT_TRUE(std_error && odd_error);
  auto r1 = std_error->join();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message, "boom");
  auto r2 = odd_error->join();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "unknown exception");
}

TEST(SpawnThread, UsesTheRequestedStackSize) {
  auto stack_of = [] {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    return size;
  };
  auto big = spawn_thread("orvo-big-stack", stack_of, std::size_t{16} << 20);
  auto normal = spawn_thread("orvo-default-stack", stack_of);
  ASSERT_TRUE(big && normal);
  EXPECT_GE(*big->join(), std::size_t{16} << 20);
  const std::size_t normal_size = *normal->join();
  EXPECT_GE(normal_size, kDefaultThreadStackSize);
  EXPECT_LT(normal_size, std::size_t{16} << 20);
}

TEST(SpawnThread, FinishedOnlyAfterTheBodyReturns) {
  auto [release_tx, release_rx] = oneshot<int>();
  auto handle = spawn_thread("orvo-waits", [rx = std::move(release_rx)]() mutable { return *rx.recv() * 2; });
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->is_finished());
  ASSERT_TRUE(release_tx.send(21));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!handle->is_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(handle->is_finished());
  EXPECT_EQ(handle->join(), 42);
  EXPECT_FALSE(handle->joinable());
  EXPECT_FALSE(handle->join());  // a second join is refused, not undefined
}

TEST(SpawnThread, ThreadCannotJoinItself) {
  auto [handle_tx, handle_rx] = oneshot<JoinHandle<void>*>();
  auto [result_tx, result_rx] = oneshot<std::string>();
  auto handle = spawn_thread("orvo-self-join", [rx = std::move(handle_rx), tx = std::move(result_tx)]() mutable {
    JoinHandle<void>* self = *rx.recv();
    EXPECT_TRUE(self->is_current());
    auto r = self->join();
    (void)tx.send(r ? std::string("joined") : r.error().message);
  });
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->is_current());
  ASSERT_TRUE(handle_tx.send(&*handle));
  EXPECT_EQ(result_rx.recv(), "a thread cannot join itself");
  EXPECT_TRUE(handle->join());
}

}  // namespace
}  // namespace orvo::core
