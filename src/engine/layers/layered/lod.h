#pragma once
// Levels of detail: the one reduction rule every reduced layer pixel obeys.
//
// Level n shrinks the canvas by R = 2^n in each direction. A layer at offset
// (x, y) with size (w, h) sits on the reduced grid at x0 = floor(x / R),
// y0 = floor(y / R) and is W' = max(1, ceil((x + w) / R) - x0) by
// H' = max(1, ceil((y + h) / R) - y0) reduced pixels. Reduced pixel (i, j)
// covers the canvas-aligned R x R block clipped to the layer: layer columns
// [clamp((x0 + i) R - x, 0, w), clamp((x0 + i + 1) R - x, 0, w)) and rows
// likewise. Its value is the alpha-weighted mean of the block:
//   U8, U16  alpha = (sum a + n div 2) div n, colour = (sum c a + sum a div 2)
//            div sum a (0 when sum a = 0), exact integer sums;
//   F32      sums in double, colour = sum c a / sum a (0 when sum a == 0, a NaN
//            sum giving NaN), alpha = sum a / n, narrowed to float.
// A fully transparent block is transparent black; colour is never darkened by
// transparent neighbours. The depth never changes.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/layers/depth.h"
#include "engine/layers/layer_record.h"
#include "engine/layers/layered/raster.h"

namespace orvo::engine::layers {

// The window reads clamp levels to this; the whole-raster reducers refuse it.
inline constexpr std::uint32_t kMaxLodLevel = 32;
inline constexpr std::uint64_t kLayerDecodeByteLimit = 1'200'000'000;

// R = 2^min(level, 32).
constexpr std::uint64_t lod_scale(std::uint32_t level) {
  return std::uint64_t{1} << (level < kMaxLodLevel ? level : kMaxLodLevel);
}
// Division rounding towards minus and plus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::uint64_t s) {
  const auto d = static_cast<std::int64_t>(s);
  const std::int64_t q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}
constexpr std::int64_t ceil_div(std::int64_t a, std::uint64_t s) {
  const auto d = static_cast<std::int64_t>(s);
  const std::int64_t q = a / d;
  return (a % d != 0 && a > 0) ? q + 1 : q;
}

// A layer's placement on the reduced grid of one level.
struct LodPlacement {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::uint64_t extent_width = 0;  // ceil((x + w) / R) - x0, may be 0
  std::uint64_t extent_height = 0;
  std::uint64_t width() const { return extent_width > 0 ? extent_width : 1; }     // W'
  std::uint64_t height() const { return extent_height > 0 ? extent_height : 1; }  // H'
  bool operator==(const LodPlacement&) const = default;
};
LodPlacement lod_placement(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                           std::uint32_t level);

// Block edges along one axis: for i in [0, count], clamp((start + i) R - offset,
// 0, extent). `start` is a reduced-grid coordinate.
std::vector<std::uint32_t> lod_edges(std::int64_t start, std::uint64_t count, std::int32_t offset,
                                     std::uint32_t extent, std::uint64_t scale);

// check_image_byte_len of the reduced size at the depth's pixel size, then the
// 1,200,000,000-byte limit ("layer decode exceeds allocation limit"); the byte
// count. Sizes beyond 32 bits fail the image-size check.
std::expected<std::uint64_t, EngineError> check_layer_decode_size(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  SampleDepth depth);

// Appends one reduced U8 or U16 pixel from its exact sums.
void push_box_filtered_pixel(std::vector<std::byte>& out, SampleDepth depth,
                             unsigned __int128 alpha_sum,
                             const std::array<unsigned __int128, 3>& colour_sums,
                             std::uint64_t count);
// Writes one reduced F32 pixel (16 bytes) from its double sums.
void write_weighted_mean(std::byte* out, double alpha_sum, const std::array<double, 3>& colour_sums,
                         std::uint64_t count);

// A full-resolution source window for box reduction: `width` x `height`
// pixels whose top-left pixel sits at (origin_x, origin_y) in the coordinates
// of the edge lists.
struct BoxSource {
  std::span<const std::byte> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t origin_x = 0;
  std::uint32_t origin_y = 0;
};

// Writes output columns [col_begin, col_end) of rows [row_begin, row_end):
// pixel (i, j) reduces the block [xe[i], xe[i+1]) x [ye[j], ye[j+1]) and goes
// to `out` at (j x out_width + i) pixels. The blocks must lie in the source.
void box_reduce_window(const BoxSource& source, SampleDepth depth,
                       std::span<const std::uint32_t> xe, std::span<const std::uint32_t> ye,
                       std::uint32_t col_begin, std::uint32_t col_end, std::uint32_t row_begin,
                       std::uint32_t row_end, std::byte* out, std::uint32_t out_width);

// The worker count of reduce_layer_raster for a W' x H' output at a level.
std::uint32_t lod_worker_count(std::uint64_t width, std::uint64_t height, std::uint32_t level);

// The whole raster reduced to W' x H' at the level (levels 0..31; 32 and more
// are "invalid reduction level"), placed at (x0, y0) on the reduced grid for a
// layer at (x, y). Levels up to 15 run on scoped worker threads.
std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level);
// The same with a forced worker count (benchmarks compare one and eight).
std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster_with_workers(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level, std::uint32_t workers);

// Sequential, asking `cancelled` before any work, then before a source row
// once 16 rows and before a source pixel once 4,096 pixels were read since the
// last question, and once at the end. A yes fails with UnsupportedOperation
// "lensCorrection.cancelled".
std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster_cancellable(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level, const std::function<bool()>& cancelled);

// The heap bytes a develop parameter record keeps (its sample tables, curve
// points and local masks). The raster-effects working-set estimate will
// replace it once drop shadows and outlines are rendered.
std::expected<std::uint64_t, EngineError> tone_heap_bytes(
    const render_contract::RenderContractParams& tone);

// The running total plus the retained size of one layer record, saturating.
std::uint64_t layer_retained_bytes(std::uint64_t total, const Layer& layer);

}  // namespace orvo::engine::layers
