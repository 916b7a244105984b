#include "engine/layers/layered/lod.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "core/thread.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::layers {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

std::uint32_t clamp_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

inline std::uint32_t load_u16(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

// The integer sums of one block. `Acc` is 64 bits where no sum can overflow.
template <SampleDepth D, class Acc>
void reduce_integer_block(const BoxSource& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                          std::uint32_t y1, std::byte* out) {
  constexpr std::size_t bpp = bytes_per_pixel(D);
  Acc sa = 0, sr = 0, sg = 0, sb = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::byte* p =
        s.bytes.data() +
        (static_cast<std::size_t>(y - s.origin_y) * s.width + (x0 - s.origin_x)) * bpp;
    for (std::uint32_t x = x0; x < x1; ++x, p += bpp) {
      std::uint32_t r, g, b, a;
      if constexpr (D == SampleDepth::U8) {
        r = static_cast<std::uint32_t>(p[0]);
        g = static_cast<std::uint32_t>(p[1]);
        b = static_cast<std::uint32_t>(p[2]);
        a = static_cast<std::uint32_t>(p[3]);
      } else {
        r = load_u16(p);
        g = load_u16(p + 2);
        b = load_u16(p + 4);
        a = load_u16(p + 6);
      }
      sa += a;
      sr += static_cast<Acc>(static_cast<std::uint64_t>(r) * a);
      sg += static_cast<Acc>(static_cast<std::uint64_t>(g) * a);
      sb += static_cast<Acc>(static_cast<std::uint64_t>(b) * a);
    }
  }
  const Acc count = static_cast<Acc>(x1 - x0) * static_cast<Acc>(y1 - y0);
  const Acc alpha = (sa + count / 2) / count;
  Acc c[3] = {0, 0, 0};
  if (sa > 0) {
    c[0] = (sr + sa / 2) / sa;
    c[1] = (sg + sa / 2) / sa;
    c[2] = (sb + sa / 2) / sa;
  }
  if constexpr (D == SampleDepth::U8) {
    out[0] = static_cast<std::byte>(c[0]);
    out[1] = static_cast<std::byte>(c[1]);
    out[2] = static_cast<std::byte>(c[2]);
    out[3] = static_cast<std::byte>(alpha);
  } else {
    const Acc v[4] = {c[0], c[1], c[2], alpha};
    for (int k = 0; k < 4; ++k) {
      out[2 * k] = static_cast<std::byte>(static_cast<std::uint32_t>(v[k]) & 0xFF);
      out[2 * k + 1] = static_cast<std::byte>((static_cast<std::uint32_t>(v[k]) >> 8) & 0xFF);
    }
  }
}

void reduce_float_block(const BoxSource& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                        std::uint32_t y1, std::byte* out) {
  double sa = 0, sr = 0, sg = 0, sb = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::byte* p =
        s.bytes.data() +
        (static_cast<std::size_t>(y - s.origin_y) * s.width + (x0 - s.origin_x)) * 16;
    for (std::uint32_t x = x0; x < x1; ++x, p += 16) {
      float px[4];
      std::memcpy(px, p, 16);
      const double a = px[3];
      sa += a;
      sr += static_cast<double>(px[0]) * a;
      sg += static_cast<double>(px[1]) * a;
      sb += static_cast<double>(px[2]) * a;
    }
  }
  write_weighted_mean(out, sa, {sr, sg, sb}, static_cast<std::uint64_t>(x1 - x0) * (y1 - y0));
}

// One block in the depth's kernel; 64-bit sums for blocks of at most 2^31
// pixels (no sum can reach 2^64), exact 128-bit sums beyond.
inline void reduce_block(const BoxSource& s, SampleDepth depth, std::uint32_t x0, std::uint32_t x1,
                         std::uint32_t y0, std::uint32_t y1, std::byte* out) {
  const std::uint64_t count = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
  const bool narrow = count <= (std::uint64_t{1} << 31);
  switch (depth) {
    case SampleDepth::U8:
      narrow ? reduce_integer_block<SampleDepth::U8, std::uint64_t>(s, x0, x1, y0, y1, out)
             : reduce_integer_block<SampleDepth::U8, unsigned __int128>(s, x0, x1, y0, y1, out);
      return;
    case SampleDepth::U16:
      narrow ? reduce_integer_block<SampleDepth::U16, std::uint64_t>(s, x0, x1, y0, y1, out)
             : reduce_integer_block<SampleDepth::U16, unsigned __int128>(s, x0, x1, y0, y1, out);
      return;
    case SampleDepth::F32:
      reduce_float_block(s, x0, x1, y0, y1, out);
      return;
  }
}

std::expected<std::vector<std::byte>, EngineError> prepare_output(std::uint64_t w, std::uint64_t h,
                                                                  SampleDepth depth,
                                                                  std::uint32_t level) {
  if (level >= kMaxLodLevel)
    return std::unexpected(EngineError::invalid_parameter("invalid reduction level"));
  const auto len = limits::checked_image_byte_len(
      clamp_u32(w), clamp_u32(h), static_cast<std::uint32_t>(bytes_per_pixel(depth)));
  if (!len) return std::unexpected(EngineError::invalid_parameter(len.error()));
  if (*len > kLayerDecodeByteLimit) {
    return std::unexpected(EngineError::invalid_parameter("layer decode exceeds allocation limit"));
  }
  return std::vector<std::byte>(static_cast<std::size_t>(*len));
}

BoxSource whole_raster(const LayerRaster& raster) {
  return BoxSource{raster.bytes(), raster.width, raster.height, 0, 0};
}

EngineError cancelled_error() {
  return EngineError::unsupported_operation("lensCorrection.cancelled");
}

}  // namespace

LodPlacement lod_placement(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                           std::uint32_t level) {
  const std::uint64_t s = lod_scale(level);
  LodPlacement p;
  p.x0 = floor_div(x, s);
  p.y0 = floor_div(y, s);
  p.extent_width = static_cast<std::uint64_t>(ceil_div(static_cast<std::int64_t>(x) + w, s) - p.x0);
  p.extent_height =
      static_cast<std::uint64_t>(ceil_div(static_cast<std::int64_t>(y) + h, s) - p.y0);
  return p;
}

std::vector<std::uint32_t> lod_edges(std::int64_t start, std::uint64_t count, std::int32_t offset,
                                     std::uint32_t extent, std::uint64_t scale) {
  std::vector<std::uint32_t> e(static_cast<std::size_t>(count) + 1);
  for (std::uint64_t i = 0; i <= count; ++i) {
    const __int128 v =
        (static_cast<__int128>(start) + static_cast<__int128>(i)) * static_cast<__int128>(scale) -
        static_cast<__int128>(offset);
    e[static_cast<std::size_t>(i)] =
        v < 0 ? 0 : (v > extent ? extent : static_cast<std::uint32_t>(v));
  }
  return e;
}

std::expected<std::uint64_t, EngineError> check_layer_decode_size(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  SampleDepth depth) {
  const auto len = limits::checked_image_byte_len(
      clamp_u32(width), clamp_u32(height), static_cast<std::uint32_t>(bytes_per_pixel(depth)));
  if (!len) return std::unexpected(EngineError::invalid_parameter(len.error()));
  if (*len > kLayerDecodeByteLimit) {
    return std::unexpected(EngineError::invalid_parameter("layer decode exceeds allocation limit"));
  }
  return *len;
}

void push_box_filtered_pixel(std::vector<std::byte>& out, SampleDepth depth,
                             unsigned __int128 alpha_sum,
                             const std::array<unsigned __int128, 3>& colour_sums,
                             std::uint64_t count) {
  using U = unsigned __int128;
  const U alpha = count == 0 ? 0 : (alpha_sum + count / 2) / count;
  std::array<U, 4> v{0, 0, 0, alpha};
  if (alpha_sum > 0) {
    for (int c = 0; c < 3; ++c) v[c] = (colour_sums[c] + alpha_sum / 2) / alpha_sum;
  }
  for (const U x : v) {
    const auto word = static_cast<std::uint32_t>(x);
    out.push_back(static_cast<std::byte>(word & 0xFF));
    if (depth != SampleDepth::U8) out.push_back(static_cast<std::byte>((word >> 8) & 0xFF));
  }
}

void write_weighted_mean(std::byte* out, double alpha_sum, const std::array<double, 3>& colour_sums,
                         std::uint64_t count) {
  float px[4];
  const bool has_alpha = !(alpha_sum == 0.0);  // a NaN sum counts as not equal
  for (int c = 0; c < 3; ++c)
    px[c] = has_alpha ? static_cast<float>(colour_sums[c] / alpha_sum) : 0.0f;
  px[3] = static_cast<float>(alpha_sum / static_cast<double>(count));
  std::memcpy(out, px, 16);
}

void box_reduce_window(const BoxSource& source, SampleDepth depth,
                       std::span<const std::uint32_t> xe, std::span<const std::uint32_t> ye,
                       std::uint32_t col_begin, std::uint32_t col_end, std::uint32_t row_begin,
                       std::uint32_t row_end, std::byte* out, std::uint32_t out_width) {
  const std::size_t bpp = bytes_per_pixel(depth);
  for (std::uint32_t j = row_begin; j < row_end; ++j) {
    std::byte* row = out + static_cast<std::size_t>(j) * out_width * bpp;
    for (std::uint32_t i = col_begin; i < col_end; ++i) {
      const std::uint32_t x0 = xe[i], x1 = xe[i + 1], y0 = ye[j], y1 = ye[j + 1];
      std::byte* px = row + static_cast<std::size_t>(i) * bpp;
      if (x1 <= x0 || y1 <= y0) {
        std::memset(px, 0, bpp);
        continue;
      }
      reduce_block(source, depth, x0, x1, y0, y1, px);
    }
  }
}

std::uint32_t lod_worker_count(std::uint64_t width, std::uint64_t height, std::uint32_t level) {
  if (level > 15) return 1;
  if (width * height < 16384) return 1;
  std::uint64_t p = std::thread::hardware_concurrency();
  if (p == 0) p = 1;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(8, std::max<std::uint64_t>(1, std::min(p, height))));
}

std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster_with_workers(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level, std::uint32_t workers) {
  auto out = prepare_output(reduced_width, reduced_height, depth, level);
  if (!out) return out;
  const std::uint64_t s = lod_scale(level);
  const auto xe = lod_edges(x0, reduced_width, x, raster.width, s);
  const auto ye = lod_edges(y0, reduced_height, y, raster.height, s);
  const BoxSource src = whole_raster(raster);
  const auto w = static_cast<std::uint32_t>(reduced_width);
  const auto h = static_cast<std::uint32_t>(reduced_height);
  std::byte* dst = out->data();
  if (level > 15) {
    box_reduce_window(src, depth, xe, ye, 0, w, 0, h, dst, w);
    return out;
  }
  workers = std::clamp<std::uint32_t>(workers, 1, 8);
  const std::uint32_t slice = (h + workers - 1) / workers;
  std::vector<core::JoinHandle<void>> handles;
  for (std::uint32_t r0 = 0; r0 < h; r0 += slice) {
    const std::uint32_t r1 = std::min(h, r0 + slice);
    auto run = [&, r0, r1] { box_reduce_window(src, depth, xe, ye, 0, w, r0, r1, dst, w); };
    auto handle = core::spawn_thread("orvo-lod-reduce", run);
    if (!handle) {
      run();  // no thread to be had: this slice runs here
      continue;
    }
    handles.push_back(std::move(*handle));
  }
  for (auto& handle : handles) (void)handle.join();
  return out;
}

std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level) {
  return reduce_layer_raster_with_workers(raster, depth, reduced_width, reduced_height, x0, y0, x,
                                          y, level,
                                          lod_worker_count(reduced_width, reduced_height, level));
}

std::expected<std::vector<std::byte>, EngineError> reduce_layer_raster_cancellable(
    const LayerRaster& raster, SampleDepth depth, std::uint64_t reduced_width,
    std::uint64_t reduced_height, std::int64_t x0, std::int64_t y0, std::int32_t x, std::int32_t y,
    std::uint32_t level, const std::function<bool()>& cancelled) {
  if (cancelled()) return std::unexpected(cancelled_error());
  auto out = prepare_output(reduced_width, reduced_height, depth, level);
  if (!out) return out;
  const std::uint64_t s = lod_scale(level);
  const auto xe = lod_edges(x0, reduced_width, x, raster.width, s);
  const auto ye = lod_edges(y0, reduced_height, y, raster.height, s);
  const BoxSource src = whole_raster(raster);
  const std::size_t bpp = bytes_per_pixel(depth);
  const auto w = static_cast<std::uint32_t>(reduced_width);
  const auto h = static_cast<std::uint32_t>(reduced_height);
  std::uint64_t rows = 0, pixels = 0;
  auto probe = [&] {
    rows = 0;
    pixels = 0;
    return cancelled();
  };
  for (std::uint32_t j = 0; j < h; ++j) {
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::uint32_t bx0 = xe[i], bx1 = xe[i + 1], by0 = ye[j], by1 = ye[j + 1];
      // Walk the block a row and a pixel at a time so the probe cadence holds.
      for (std::uint32_t yy = by0; yy < by1; ++yy) {
        if (rows >= 16 && probe()) return std::unexpected(cancelled_error());
        ++rows;
        for (std::uint32_t xx = bx0; xx < bx1; ++xx) {
          if (pixels >= 4096 && probe()) return std::unexpected(cancelled_error());
          ++pixels;
        }
      }
      std::byte* px = out->data() + (static_cast<std::size_t>(j) * w + i) * bpp;
      if (bx1 > bx0 && by1 > by0) reduce_block(src, depth, bx0, bx1, by0, by1, px);
    }
  }
  if (cancelled()) return std::unexpected(cancelled_error());
  return out;
}

std::expected<std::uint64_t, EngineError> tone_heap_bytes(
    const render_contract::RenderContractParams& tone) {
  std::uint64_t n = 0;
  n = sat_add(n, tone.curves.size() * sizeof(float));
  n = sat_add(n, tone.lut.size() * sizeof(float));
  n = sat_add(n, tone.local_masks.size() * sizeof(render_contract::LocalMask));
  if (tone.curve_points) {
    const auto& c = *tone.curve_points;
    n = sat_add(n, (c.master.size() + c.red.size() + c.green.size() + c.blue.size()) *
                       sizeof(render_contract::CurvePoint));
  }
  return n;
}

std::uint64_t layer_retained_bytes(std::uint64_t total, const Layer& layer) {
  total = sat_add(total, layer.name.size());
  if (layer.psd_curves) total = sat_add(total, 4096);
  if (layer.mask) total = sat_add(total, layer.mask->size());
  if (const auto tone = tone_heap_bytes(layer.tone)) {
    total = sat_add(total, *tone);
  } else {
    total = kMaxU64;
  }
  if (layer.text)
    total = sat_add(sat_add(total, layer.text->text.size()), layer.text->family.size());
  return total;
}

}  // namespace orvo::engine::layers
