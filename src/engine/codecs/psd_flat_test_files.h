#pragma once
// Test-only builders of layer channels with known samples at 8, 16 and 32
// bits, stored raw, RLE, ZIP or ZIP with prediction, and the canvases the
// flat decode must give for them.

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/codecs/psd_stream_test_files.h"

namespace orvo::engine::codecs::testing {

// The stored bits of one sample: a byte, a 16-bit value or a float's bits.
using SampleFn = std::function<std::uint32_t(int channel, std::uint32_t x, std::uint32_t y)>;

inline std::vector<std::uint8_t> zlib_bytes(std::span<const std::uint8_t> data, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

// Literal-only PackBits of one row.
inline std::vector<std::uint8_t> pack_row(std::span<const std::uint8_t> row) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < row.size();) {
    const std::size_t n = std::min<std::size_t>(128, row.size() - i);
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

// One channel's big-endian samples, rows concatenated.
inline std::vector<std::uint8_t> channel_samples(const SampleFn& f, int channel, std::uint32_t w,
                                                 std::uint32_t h, unsigned depth) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t v = f(channel, x, y);
      for (int k = static_cast<int>(depth / 8) - 1; k >= 0; --k)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
  return out;
}

// The channel's stored bytes after its compression code.
inline std::vector<std::uint8_t> encode_channel(const std::vector<std::uint8_t>& be,
                                                std::uint32_t w, std::uint32_t h, unsigned depth,
                                                unsigned compression, int level = 6) {
  const std::size_t row = std::size_t{w} * depth / 8;
  switch (compression) {
    case 0:
      return be;
    case 1: {
      Bytes counts;
      Bytes rows;
      for (std::uint32_t y = 0; y < h; ++y) {
        auto packed = pack_row(std::span(be).subspan(y * row, row));
        counts.u16(static_cast<unsigned>(packed.size()));
        rows.raw(packed);
      }
      return counts.raw(rows).b;
    }
    case 2:
      return zlib_bytes(be, level);
    default: {
      std::vector<std::uint8_t> predicted(be.size());
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* in = be.data() + y * row;
        std::uint8_t* out = predicted.data() + y * row;
        if (depth == 16) {
          std::uint16_t prev = 0;
          for (std::uint32_t x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint16_t>((in[2 * x] << 8) | in[2 * x + 1]);
            const auto d = static_cast<std::uint16_t>(v - prev);
            out[2 * x] = static_cast<std::uint8_t>(d >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(d);
            prev = v;
          }
          continue;
        }
        std::vector<std::uint8_t> planes(row);
        if (depth == 32) {
          for (std::uint32_t x = 0; x < w; ++x)
            for (int p = 0; p < 4; ++p) planes[p * w + x] = in[4 * x + p];
        } else {
          planes.assign(in, in + row);
        }
        std::uint8_t prev = 0;
        for (std::size_t i = 0; i < row; ++i) {
          out[i] = static_cast<std::uint8_t>(planes[i] - prev);
          prev = planes[i];
        }
      }
      return zlib_bytes(predicted, level);
    }
  }
}

// A pixel layer at (left, top) whose channels -1, 0, 1, 2 hold f's samples.
inline TestLayer sample_layer(std::string name, std::int32_t left, std::int32_t top,
                              std::uint32_t w, std::uint32_t h, unsigned depth,
                              unsigned compression, const SampleFn& f, bool alpha = true) {
  TestLayer l;
  l.name = std::move(name);
  l.left = left;
  l.top = top;
  l.right = left + static_cast<std::int32_t>(w);
  l.bottom = top + static_cast<std::int32_t>(h);
  std::vector<int> ids{0, 1, 2};
  if (alpha) ids.insert(ids.begin(), -1);
  for (int id : ids)
    l.channels.push_back(
        TestChannel{id, compression,
                    encode_channel(channel_samples(f, id, w, h, depth), w, h, depth, compression)});
  return l;
}

// The interleaved little-endian canvas the decode gives for f.
inline std::vector<std::uint8_t> expected_canvas(const SampleFn& f, std::uint32_t w,
                                                 std::uint32_t h, unsigned depth,
                                                 bool alpha = true) {
  const unsigned b = depth / 8;
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        std::uint32_t v = 0;
        if (c < 3) {
          v = f(c, x, y);
        } else if (alpha) {
          v = f(-1, x, y);
        } else {
          v = depth == 8 ? 255u : depth == 16 ? 65535u : std::bit_cast<std::uint32_t>(1.0f);
        }
        for (unsigned k = 0; k < b; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
  return out;
}

// Samples that differ by channel, column and row at every depth.
inline SampleFn varied_samples(unsigned depth) {
  return [depth](int c, std::uint32_t x, std::uint32_t y) -> std::uint32_t {
    const std::uint32_t k = static_cast<std::uint32_t>(c + 1) * 37u + x * 11u + y * 5u;
    if (depth == 8) return k & 0xFF;
    if (depth == 16) return (k * 257u + 3u) & 0xFFFF;
    return std::bit_cast<std::uint32_t>(static_cast<float>(k % 97u) / 96.0f);
  };
}

}  // namespace orvo::engine::codecs::testing
