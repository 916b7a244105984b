// The engine mailbox: how long one post-to-reply round trip takes, and how
// fast the owner works off a full mailbox of small tasks.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/owner/engine_handle.h"

namespace {

using orvo::engine::EngineHandle;
using orvo::engine::EngineOwner;
using orvo::engine::kMailboxCapacity;
using orvo::engine::PendingReply;

EngineHandle spawn_or_abort() {
  auto engine = EngineHandle::spawn();
  if (!engine) std::abort();
  return std::move(*engine);
}

// One small task posted and its reply received with a blocking wait.
void BM_PostToReplyRoundTrip(benchmark::State& state) {
  auto engine = spawn_or_abort();
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto pending = engine.enqueue([v = n++](EngineOwner&) { return v; });
    if (!pending) {
      state.SkipWithError("enqueue failed");
      break;
    }
    auto reply = orvo::engine::wait_reply(*pending);
    benchmark::DoNotOptimize(reply);
  }
  engine.shutdown_until(std::chrono::seconds(5));
}
BENCHMARK(BM_PostToReplyRoundTrip)->UseRealTime();

// A full mailbox (256 small tasks) posted at once, then every reply collected.
void BM_Throughput256QueuedTasks(benchmark::State& state) {
  auto engine = spawn_or_abort();
  std::vector<PendingReply<std::uint64_t>> replies;
  replies.reserve(kMailboxCapacity);
  for (auto _ : state) {
    replies.clear();
    for (std::uint64_t i = 0; i < kMailboxCapacity; ++i) {
      auto pending = engine.enqueue([i](EngineOwner&) { return i * 3; });
      if (!pending) {
        // The owner may still hold the last batch's final task; wait for room.
        --i;
        continue;
      }
      replies.push_back(std::move(*pending));
    }
    for (auto& r : replies) benchmark::DoNotOptimize(orvo::engine::wait_reply(r));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMailboxCapacity));
  engine.shutdown_until(std::chrono::seconds(5));
}
BENCHMARK(BM_Throughput256QueuedTasks)->UseRealTime();

}  // namespace
