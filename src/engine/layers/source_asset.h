#pragma once
// The process-wide source-asset counter: numbers layer source assets and the
// engine's in-memory pyramids alike. It starts at 1, only grows, and a value
// is never handed out twice in a process.

#include <cstdint>

namespace orvo::engine::layers {

// The next identifier (1, 2, 3, ...); safe from any thread.
std::uint64_t next_source_asset_id() noexcept;

}  // namespace orvo::engine::layers
