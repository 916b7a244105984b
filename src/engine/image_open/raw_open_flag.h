#pragma once
// Whether source images open RAW files as 32-bit float data (linear, keeping
// highlights above white). One process-wide switch: the shell sets it from
// the preference "raw.open_float32"; the source decoder reads it on its own
// threads.

#include <atomic>

namespace orvo::engine {

inline std::atomic<bool> raw_open_float32{false};

}  // namespace orvo::engine
