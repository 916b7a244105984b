#include "engine/limits/publication_claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace orvo::engine::limits {
namespace {

const EngineError kCancelled = EngineError::invalid_parameter("Magic edit cancelled before publication");
const EngineError kClaimed = EngineError::invalid_parameter("Magic edit publication has already been claimed");

TEST(PublicationClaim, OpenClaimIsTakenOnce) {
  PublicationClaim starter;
  const PublicationClaim worker = starter;  // the copy the work carries
  EXPECT_TRUE(worker.check());
  EXPECT_TRUE(worker.claim());
  EXPECT_EQ(worker.claim().error(), kClaimed);
  // A check after one's own claim reports the claim as taken.
  EXPECT_EQ(worker.check().error(), kClaimed);
  // Cancelling afterwards changes nothing: the publication stands.
  starter.cancel();
  EXPECT_EQ(starter.check().error(), kClaimed);
  EXPECT_EQ(worker.claim().error(), kClaimed);
}

TEST(PublicationClaim, CancelledClaimRefusesCheckAndClaim) {
  PublicationClaim starter;
  const PublicationClaim worker = starter;
  starter.cancel();
  EXPECT_EQ(worker.check().error(), kCancelled);
  EXPECT_EQ(worker.claim().error(), kCancelled);
  // The failed claim left it cancelled.
  EXPECT_EQ(worker.check().error(), kCancelled);
  starter.cancel();
  EXPECT_EQ(worker.claim().error(), kCancelled);
}

TEST(PublicationClaim, DroppedStarterLeavesTheClaimOpen) {
  std::optional<PublicationClaim> starter;
  starter.emplace();
  const PublicationClaim worker = *starter;
  starter.reset();
  EXPECT_TRUE(worker.check());
  EXPECT_TRUE(worker.claim());
}

TEST(PublicationClaim, IndependentClaimsDoNotShareState) {
  PublicationClaim a;
  PublicationClaim b;
  a.cancel();
  EXPECT_TRUE(b.claim());
  EXPECT_EQ(a.claim().error(), kCancelled);
}

// Many workers claim while the starter cancels: on every claim exactly one
// party wins, and everyone else sees the winner's state.
TEST(PublicationClaim, RacingCancelAndClaimsHaveExactlyOneWinner) {
  constexpr int kRounds = 300;
  constexpr int kWorkers = 6;
  for (int round = 0; round < kRounds; ++round) {
    PublicationClaim starter;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> claimed{0};
    std::atomic<int> saw_cancel{0};
    std::atomic<int> saw_claimed{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([claim = starter, &ready, &go, &claimed, &saw_cancel, &saw_claimed] {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
        }
        auto r = claim.claim();
        if (r) {
          claimed.fetch_add(1);
        } else if (r.error() == kCancelled) {
          saw_cancel.fetch_add(1);
        } else {
          saw_claimed.fetch_add(1);
        }
      });
    }
    while (ready.load() < kWorkers) {
    }
    go.store(true, std::memory_order_release);
    starter.cancel();
    for (auto& t : threads) t.join();

    const bool cancel_won = starter.check().error() == kCancelled;
    if (cancel_won) {
      EXPECT_EQ(claimed.load(), 0);
      EXPECT_EQ(saw_cancel.load(), kWorkers);
    } else {
      EXPECT_EQ(claimed.load(), 1);
      EXPECT_EQ(saw_claimed.load(), kWorkers - 1);
      EXPECT_EQ(saw_cancel.load(), 0);
    }
  }
}

}  // namespace
}  // namespace orvo::engine::limits
