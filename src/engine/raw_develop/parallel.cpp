#include "engine/raw_develop/parallel.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace orvo::engine::raw_develop {
namespace {

std::atomic<unsigned> g_override{0};

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

}  // namespace

unsigned processor_count() {
  if (const unsigned o = g_override.load()) return o;
  return std::max(1u, std::thread::hardware_concurrency());
}

ScopedProcessorCount::ScopedProcessorCount(unsigned count) : previous_(g_override.exchange(count)) {}
ScopedProcessorCount::~ScopedProcessorCount() { g_override.store(previous_); }

std::uint32_t calibration_chunk_rows(std::uint64_t values, std::uint32_t rows, unsigned workers) {
  if (rows == 0) return 0;
  if (values <= 65'535) return rows;
  const std::uint32_t t = std::clamp<std::uint32_t>(std::min<std::uint32_t>(workers, rows), 1, 16);
  return ceil_div(rows, t);
}

std::uint32_t white_balance_band_rows(std::uint64_t values, std::uint32_t rows, unsigned processors) {
  if (rows == 0) return 0;
  if (values <= 262'143) return rows;
  std::uint32_t t = std::min<std::uint32_t>(std::max(processors, 1u), rows);
  if (t <= 1) return rows;
  t = std::min<std::uint32_t>(t, 16);
  return ceil_div(rows, t);
}

std::uint32_t colour_band_rows(std::uint32_t rows, unsigned processors) {
  if (rows == 0) return 0;
  const std::uint32_t t = std::clamp<std::uint32_t>(std::min<std::uint32_t>(std::max(processors, 1u), ceil_div(rows, 32)), 1, 8);
  return ceil_div(rows, t);
}

std::uint32_t worker_chunk_rows(std::uint32_t rows, unsigned processors) {
  if (rows == 0) return 0;
  const std::uint32_t t = std::clamp<std::uint32_t>(std::min<std::uint32_t>(std::max(processors, 1u), rows), 1, 8);
  return ceil_div(rows, t);
}

void run_row_chunks(std::uint32_t rows, std::uint32_t rows_per_chunk,
                    const std::function<void(std::uint32_t, std::uint32_t)>& fn) {
  if (rows == 0 || rows_per_chunk == 0) return;
  if (rows_per_chunk >= rows) {
    fn(0, rows);
    return;
  }
  tbb::task_group group;
  for (std::uint32_t first = 0; first < rows; first += rows_per_chunk) {
    const std::uint32_t end = std::min(rows, first + rows_per_chunk);
    group.run([&fn, first, end] { fn(first, end); });
  }
  group.wait();
}

}  // namespace orvo::engine::raw_develop
