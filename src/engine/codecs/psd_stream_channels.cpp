#include "engine/codecs/psd_stream_channels.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/numeric.h"
#include "engine/codecs/psd_stream_try.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::codecs {

namespace {

constexpr std::uint64_t kMaxChannelRowBytes = 1'048'576;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool non_finite_bits(std::uint32_t bits) { return (bits & 0x7F80'0000u) == 0x7F80'0000u; }

constexpr std::string_view kNonFinite = "PSD contains non-finite 32-bit samples";

// Writes n big-endian samples of b bytes from `in` to every fourth sample at
// `out`, little-endian; a non-finite 32-bit sample stops the row.
PsdResult<void> write_samples(std::uint8_t* out, const std::uint8_t* in, std::size_t n,
                              unsigned b) {
  switch (b) {
    case 1:
      for (std::size_t x = 0; x < n; ++x) out[4 * x] = in[x];
      return {};
    case 2:
      for (std::size_t x = 0; x < n; ++x) {
        out[8 * x] = in[2 * x + 1];
        out[8 * x + 1] = in[2 * x];
      }
      return {};
    default:
      for (std::size_t x = 0; x < n; ++x) {
        const std::uint32_t bits = be32(in + 4 * x);
        if (non_finite_bits(bits)) return psd_fail(kNonFinite);
        put_le32(out + 16 * x, bits);
      }
      return {};
  }
}

}  // namespace

PsdResult<void> decode_channel_rows(PsdReader& reader, const PsdChannelInfo& channel,
                                    std::uint32_t width, std::uint32_t height, std::uint16_t depth,
                                    const PsdRowSink& sink) {
  const std::uint32_t b = depth / 8u;
  if (auto size = limits::checked_image_byte_len(width, height, b); !size)
    return std::unexpected(
        fmt::format("PSD channel bounds exceed the safety limit: {}", size.error()));
  if (channel.length < 2) return psd_fail("PSD channel is incomplete");
  ORVO_PSD_CHECK(seek_to(reader, channel.offset));
  LimitedReader view(reader, channel.length);
  ORVO_PSD_TRY(code, read_be_u16_limited(view));
  const std::uint64_t row_bytes = std::uint64_t{width} * b;
  if (row_bytes > kMaxChannelRowBytes) return psd_fail("PSD channel row exceeds the safety limit");
  std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes), 0);

  switch (*code) {
    case 0: {
      if (channel.length != std::uint64_t{height} * row_bytes + 2)
        return psd_fail("PSD raw channel length differs from its bounds");
      for (std::uint32_t r = 0; r < height; ++r) {
        if (auto got = view.read_exact(row); !got)
          return std::unexpected(psd_io_error_text(std::move(got.error())));
        ORVO_PSD_CHECK(sink(r, row));
      }
      return {};
    }
    case 1: {
      std::vector<std::uint16_t> counts(height);
      std::uint64_t total = 0;
      for (auto& count : counts) {
        ORVO_PSD_TRY(c, read_be_u16_limited(view));
        count = *c;
        total += *c;
      }
      if (channel.length != total + 2ull * height + 2)
        return psd_fail("PSD RLE channel length differs from its row table");
      std::vector<std::uint8_t> packed;
      for (std::uint32_t r = 0; r < height; ++r) {
        packed.resize(counts[r]);
        if (auto got = view.read_exact(packed); !got)
          return std::unexpected(psd_io_error_text(std::move(got.error())));
        ORVO_PSD_CHECK(psd_stream::unpack_bits_row(packed, row));
        ORVO_PSD_CHECK(sink(r, row));
      }
      return {};
    }
    case 2:
    case 3: {
      ORVO_PSD_TRY(stream, start_zip_channel_stream(view));
      for (std::uint32_t r = 0; r < height; ++r) {
        ORVO_PSD_CHECK(stream->read_exact(row));
        if (*code == 3) reverse_row_prediction(row, depth, width);
        ORVO_PSD_CHECK(sink(r, row));
      }
      return stream->finish();
    }
    default:
      return std::unexpected(fmt::format(
          "PSD channel compression {} is not supported; open the merged image instead", *code));
  }
}

void reverse_row_prediction(std::span<std::uint8_t> row, std::uint16_t depth, std::uint32_t width) {
  if (depth == 16) {
    if (row.size() < 2) return;
    std::uint16_t previous = be16(row.data());
    for (std::size_t i = 2; i + 1 < row.size(); i += 2) {
      const auto v = static_cast<std::uint16_t>(previous + be16(row.data() + i));
      row[i] = static_cast<std::uint8_t>(v >> 8);
      row[i + 1] = static_cast<std::uint8_t>(v);
      previous = v;
    }
    return;
  }
  for (std::size_t i = 1; i < row.size(); ++i)
    row[i] = static_cast<std::uint8_t>(row[i - 1] + row[i]);
  if (depth != 32) return;
  const std::size_t n = std::min<std::size_t>(width, row.size() / 4);
  std::vector<std::uint8_t> planes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(4 * n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t p = 0; p < 4; ++p) row[4 * i + p] = planes[p * n + i];
}

PsdResult<void> store_mask_row(const MaskRowTarget& target, std::uint32_t row,
                               std::span<const std::uint8_t> bytes) {
  const std::int64_t plane_row = std::int64_t{row} + target.mask_rect.top - target.layer_rect.top;
  if (plane_row < 0 || plane_row >= std::int64_t{target.layer_rect.height}) return {};
  const std::size_t b = target.depth / 8u;
  if (b == 0) return psd_fail("PSD sample depth unsupported");
  const std::size_t samples = bytes.size() / b;
  const std::int64_t shift = std::int64_t{target.mask_rect.left} - target.layer_rect.left;
  for (std::size_t x = 0; x < samples; ++x) {
    const std::int64_t col = static_cast<std::int64_t>(x) + shift;
    if (col < 0 || col >= std::int64_t{target.layer_rect.width}) continue;
    const std::uint8_t* s = bytes.data() + x * b;
    std::uint8_t value = 0;
    if (target.depth == 8) {
      value = s[0];
    } else if (target.depth == 16) {
      value = static_cast<std::uint8_t>((std::uint32_t{be16(s)} * 255u + 32'767u) / 65'535u);
    } else {
      const float f = std::bit_cast<float>(be32(s));
      if (!std::isfinite(f)) return psd_fail("PSD mask has non-finite samples");
      value = core::saturating_round<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f);
    }
    const auto at = static_cast<std::size_t>(plane_row) * target.layer_rect.width +
                    static_cast<std::size_t>(col);
    if (at < target.plane.size()) target.plane[at] = value;
  }
  return {};
}

PsdResult<void> store_canvas_row(const CanvasRowTarget& target, std::uint32_t row,
                                 std::span<const std::uint8_t> bytes) {
  const std::uint64_t b = target.depth / 8u;
  std::uint64_t first = 0;
  std::uint64_t start = 0;
  if (__builtin_mul_overflow(std::uint64_t{row}, std::uint64_t{target.width}, &first) ||
      __builtin_mul_overflow(first, b * 4, &start))
    return psd_fail("PSD row offset overflow");
  if (target.depth != 8 && target.depth != 16 && target.depth != 32)
    return psd_fail("PSD sample depth unsupported");
  const std::uint64_t row_span = std::uint64_t{target.width} * b * 4;
  if (target.component > 3 || bytes.size() != std::uint64_t{target.width} * b ||
      start > target.canvas.size() || target.canvas.size() - start < row_span)
    return psd_fail("PSD channel row does not fit its layer");
  std::uint8_t* out = target.canvas.data() + start + target.component * b;
  return write_samples(out, bytes.data(), target.width, static_cast<unsigned>(b));
}

namespace psd_stream {

PsdResult<void> unpack_bits_row(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < packed.size()) {
    const int h = static_cast<std::int8_t>(packed[i]);
    if (h >= 0) {
      const std::size_t n = static_cast<std::size_t>(h) + 1;
      if (i + n + 1 > packed.size() || o + n > out.size())
        return psd_fail("PSD RLE row is invalid");
      std::memcpy(out.data() + o, packed.data() + i + 1, n);
      i += n + 1;
      o += n;
    } else if (h == -128) {
      i += 1;
    } else {
      const std::size_t n = static_cast<std::size_t>(1 - h);
      if (i + 1 >= packed.size() || o + n > out.size()) return psd_fail("PSD RLE run is invalid");
      std::memset(out.data() + o, packed[i + 1], n);
      i += 2;
      o += n;
    }
  }
  if (o != out.size()) return psd_fail("PSD RLE row is incomplete");
  return {};
}

PsdResult<void> store_channel_row(std::span<std::uint8_t> canvas, std::uint32_t width,
                                  std::uint32_t row, std::uint32_t component, std::uint16_t depth,
                                  std::span<const std::uint8_t> bytes) {
  if (depth != 8 && depth != 16 && depth != 32) return psd_fail("PSD sample depth unsupported");
  const std::size_t b = depth / 8u;
  const std::size_t n = std::min<std::size_t>(bytes.size() / b, width);
  const std::size_t base = std::size_t{row} * width * 4 * b + component * b;
  if (n == 0) return {};
  if (base > canvas.size() || canvas.size() - base < b ||
      (canvas.size() - base - b) / (4 * b) < n - 1)
    return psd_fail("PSD channel row does not fit its layer");
  return write_samples(canvas.data() + base, bytes.data(), n, static_cast<unsigned>(b));
}

PsdResult<std::vector<std::uint8_t>> opaque_canvas(std::uint32_t width, std::uint32_t height,
                                                   std::uint16_t depth) {
  ORVO_PSD_TRY(len, psd_layer_byte_len(width, height, depth));
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(*len), 0);
  const std::size_t b = depth / 8u;
  const std::size_t pixels = std::size_t{width} * height;
  std::uint8_t alpha[4] = {};
  if (depth == 8) {
    alpha[0] = 255;
  } else if (depth == 16) {
    put_le16(alpha, 65'535);
  } else {
    put_le32(alpha, std::bit_cast<std::uint32_t>(1.0f));
  }
  for (std::size_t p = 0; p < pixels; ++p) std::memcpy(canvas.data() + (p * 4 + 3) * b, alpha, b);
  return canvas;
}

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
