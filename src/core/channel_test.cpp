#include "core/channel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TrySendTellsFullFromClosedAndGivesTheValueBack) {
  auto [tx, rx] = channel<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));

  auto full = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  ASSERT_NE(full.error().value, nullptr);
  EXPECT_EQ(*full.error().value, 3);

  // Taking one message makes room again.
  EXPECT_EQ(**rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(4)));

  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send(std::make_unique<int>(5));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is_closed());
  ASSERT_NE(closed.error().value, nullptr);
  EXPECT_EQ(*closed.error().value, 5);
}

TEST(Channel, DroppedReceiverFreesQueuedMessagesAndWakesBlockedSender) {
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  auto payload = std::make_shared<int>(7);
  ASSERT_TRUE(tx.try_send(payload));
  EXPECT_EQ(payload.use_count(), 2);

  std::atomic<bool> send_failed{false};
  std::thread sender([&, tx = tx]() mutable {
    // Blocks: the queue is full until the receiver goes away.
    auto r = tx.send(std::make_shared<int>(8));
    send_failed = !r && r.error().value && *r.error().value == 8;
  });
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_TRUE(send_failed);
  EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, QueuedMessagesOutliveTheLastSender) {
  auto [tx, rx] = channel<int>(8);
  auto tx2 = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx2.try_send(2));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);  // tx2 still alive
  ASSERT_TRUE(tx2.try_send(3));
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_FALSE(rx.recv());
  EXPECT_EQ(rx.recv_timeout(1h).error(), RecvTimeoutError::Closed);
}

TEST(Channel, BlockingRecvWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = channel<int>(4);
  std::thread t([tx = std::move(tx)]() mutable {
    ASSERT_TRUE(tx.send(42));
    // tx is dropped when the thread ends.
  });
  EXPECT_EQ(rx.recv(), 42);
  EXPECT_FALSE(rx.recv());  // returns once the sender is gone
  t.join();
}

TEST(Channel, RecvTimeoutWaitsOnlyForTheLimit) {
  auto [tx, rx] = channel<int>(4);
  EXPECT_EQ(rx.recv_timeout(0ms).error(), RecvTimeoutError::Timeout);
  EXPECT_EQ(rx.recv_timeout(5ms).error(), RecvTimeoutError::Timeout);
  ASSERT_TRUE(tx.try_send(3));
  // A limit too large to add to the clock means "no limit", not an overflow.
  EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()), 3);
  ASSERT_TRUE(tx.try_send(4));
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds::max()), 4);
}

TEST(Channel, SingleProducerOrderIsKeptThroughASmallQueue) {
  constexpr int kCount = 20000;
  auto [tx, rx] = channel<int>(3);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.send(i));
  });
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(rx.recv(), i);
  producer.join();
  EXPECT_FALSE(rx.recv());
}

TEST(Channel, ManyProducersKeepTheirOwnOrderAndLoseNothing) {
  constexpr int kProducers = 8;
  constexpr int kEach = 5000;
  auto [tx, rx] = channel<std::pair<int, int>>(16);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        // Half of the producers spin on try_send, the others block.
        if (p % 2 == 0) {
          std::pair<int, int> msg{p, i};
          for (;;) {
            auto r = tx.try_send(msg);
            if (r) break;
            ASSERT_TRUE(r.error().is_full());
            msg = r.error().value;
            std::this_thread::yield();
          }
        } else {
          ASSERT_TRUE(tx.send({p, i}));
        }
      }
    });
  }
  { auto gone = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto msg = rx.recv()) {
    auto [p, i] = *msg;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, OrderFollowsSendCompletionAcrossProducers) {
  // Sends that complete one after another on different threads (each clone a
  // different producer) come out in that order.
  auto [tx, rx] = channel<int>(64);
  for (int i = 0; i < 32; ++i) {
    std::thread([i, tx = tx]() mutable { ASSERT_TRUE(tx.try_send(i)); }).join();
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rx.try_recv(), i);
}

TEST(Channel, UnboundedNeverReportsFull) {
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_EQ(rx.size(), 10000u);
  EXPECT_EQ(rx.try_recv(), 0);
}

TEST(Oneshot, DeliversOneValue) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(2ms).error(), RecvTimeoutError::Timeout);
  EXPECT_FALSE(tx.is_closed());
  ASSERT_TRUE(tx.send("reply"));
  EXPECT_EQ(rx.try_recv(), "reply");
  // Used up: nothing more can arrive.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Oneshot, SenderSeesTheDroppedReceiverAndKeepsItsValue) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(std::make_unique<int>(9));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error(), nullptr);
  EXPECT_EQ(*r.error(), 9);
}

TEST(Oneshot, ReceiverSeesTheDroppedSender) {
  auto [tx, rx] = oneshot<int>();
  std::thread t([tx = std::move(tx)] {});
  EXPECT_EQ(rx.recv_timeout(std::chrono::hours(1)).error(), RecvTimeoutError::Closed);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  t.join();
}

TEST(Oneshot, BlockingReceiveAcrossThreads) {
  auto [tx, rx] = oneshot<int>();
  std::thread t([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(5)); });
  EXPECT_EQ(rx.recv(), 5);
  t.join();
}

TEST(Oneshot, UnreadValueIsFreedWithTheReceiver) {
  auto payload = std::make_shared<int>(1);
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  ASSERT_TRUE(tx.send(payload));
  EXPECT_EQ(payload.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(payload.use_count(), 1);
}

}  // namespace
}  // namespace orvo::core
