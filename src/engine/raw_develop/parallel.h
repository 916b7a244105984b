#pragma once
// Whole-row chunking of the parallel develop stages. Each stage fixes its own
// rows per chunk from the processor count; the chunks then run as oneTBB tasks
// and are joined before the stage returns, so the result never depends on how
// many threads actually ran.

#include <cstdint>
#include <functional>

namespace orvo::engine::raw_develop {

// The processor count the stages size themselves by (the operating system's,
// or the test override), at least 1.
unsigned processor_count();

// Overrides processor_count() for the lifetime of the object (tests compare
// runs sized for 1 and for 8 processors).
class ScopedProcessorCount {
 public:
  explicit ScopedProcessorCount(unsigned count);
  ~ScopedProcessorCount();
  ScopedProcessorCount(const ScopedProcessorCount&) = delete;
  ScopedProcessorCount& operator=(const ScopedProcessorCount&) = delete;

 private:
  unsigned previous_;
};

// Rows per chunk of each stage (0 rows gives 0).
// Calibration: one chunk up to 65,535 values, else min(workers, rows) chunks, at most 16.
std::uint32_t calibration_chunk_rows(std::uint64_t values, std::uint32_t rows, unsigned workers);
// White balance: serial up to 262,143 values, else min(processors, rows) bands, at most 16.
std::uint32_t white_balance_band_rows(std::uint64_t values, std::uint32_t rows, unsigned processors);
// Colour matrix: min(processors, ceil(rows / 32)) bands, 1..8.
std::uint32_t colour_band_rows(std::uint32_t rows, unsigned processors);
// Exposure and three-channel highlights: min(processors, rows) chunks, 1..8.
std::uint32_t worker_chunk_rows(std::uint32_t rows, unsigned processors);

// Runs fn(first_row, end_row) over [0, rows) in chunks of rows_per_chunk rows,
// every chunk as its own task, and waits for all of them.
void run_row_chunks(std::uint32_t rows, std::uint32_t rows_per_chunk,
                    const std::function<void(std::uint32_t, std::uint32_t)>& fn);

}  // namespace orvo::engine::raw_develop
