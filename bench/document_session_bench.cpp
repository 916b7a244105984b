// `RenameLayer` through the dispatcher plus the snapshot it answers with, on a
// 200-layer document whose layers carry 4 MP masks. The counter
// "large_allocs" is the number of allocations above 1 MiB per command: any
// copy of a mask shows up there.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/document/command.h"

namespace {

std::atomic<std::uint64_t> g_large_allocs{0};
constexpr std::size_t kLarge = 1 << 20;

}  // namespace

void* operator new(std::size_t size) {
  if (size > kLarge) g_large_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace orvo::engine;

void BM_RenameLayerAndSnapshot(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint32_t kSide = 2048;  // 4 MP masks
  layers::LayerStack stack;
  stack.width = kSide;
  stack.height = kSide;
  for (std::uint64_t id = 1; id <= count; ++id) {
    layers::Layer l;
    l.id = id;
    l.source_asset_id = 1000 + id;
    l.name = "Layer";
    l.size = {kSide, kSide};
    l.mask = std::vector<std::uint8_t>(std::size_t{kSide} * kSide, 255);
    stack.layers.push_back(std::move(l));
  }
  auto session = document::DocumentSession::new_layered({"bench", {}, kSide, kSide}, 1, {},
                                                        std::move(stack));
  if (!session) {
    state.SkipWithError("session");
    return;
  }
  document::DocumentCommandRequest request;
  request.command.kind = document::CommandKind::RenameLayer;
  request.command.layer_id = count / 2;
  std::uint64_t large = 0;
  std::uint64_t commands = 0;
  bool flip = false;
  for (auto _ : state) {
    request.command.name = flip ? "A" : "B";
    flip = !flip;
    const std::uint64_t before = g_large_allocs.load();
    auto reply = document::apply_command(*session, request);
    large += g_large_allocs.load() - before;
    ++commands;
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    // Keep the history from holding a stack per step while the run lasts.
    (void)session->undo();
    state.ResumeTiming();
  }
  state.counters["large_allocs"] =
      benchmark::Counter(static_cast<double>(large) / static_cast<double>(commands));
}
BENCHMARK(BM_RenameLayerAndSnapshot)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
