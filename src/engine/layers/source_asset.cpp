#include "engine/layers/source_asset.h"

#include <atomic>

namespace orvo::engine::layers {

namespace {
std::atomic<std::uint64_t> g_next_source_asset{1};
}  // namespace

std::uint64_t next_source_asset_id() noexcept { return g_next_source_asset.fetch_add(1, std::memory_order_relaxed); }

}  // namespace orvo::engine::layers
