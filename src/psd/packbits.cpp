#include "psd/packbits.h"

#include <algorithm>
#include <cstring>

#include "psd/image_data.h"

namespace orvo::psd {

void pack_row_8(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  const std::size_t n = row.size();
  std::size_t p = 0;
  while (p < n) {
    const std::size_t left = n - p;
    if (left == 1) {
      out.push_back(0);
      out.push_back(row[p]);
      p += 1;
      continue;
    }
    if (left == 2) {
      out.push_back(1);
      out.push_back(row[p]);
      out.push_back(row[p + 1]);
      p += 2;
      continue;
    }
    if (row[p] == row[p + 1] && row[p] == row[p + 2]) {
      std::size_t run = 1;
      while (p + run < n && run < 128 && row[p + run] == row[p]) ++run;
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[p]);
      p += run;
      continue;
    }
    std::size_t count = 1;
    while (p + count < n && count < 128) {
      const std::size_t q = p + count;
      if (q + 2 < n && row[q] == row[q + 1] && row[q] == row[q + 2]) break;
      ++count;
    }
    out.push_back(static_cast<std::uint8_t>(count - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(p),
               row.begin() + static_cast<std::ptrdiff_t>(p + count));
    p += count;
  }
}

namespace {
std::size_t run_at(std::span<const std::uint8_t> row, std::size_t p) {
  std::size_t run = 1;
  while (p + run < row.size() && run < 128 && row[p + run] == row[p]) ++run;
  return run;
}
}  // namespace

void pack_row_wide(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  const std::size_t n = row.size();
  std::size_t p = 0;
  while (p < n) {
    const std::size_t run = run_at(row, p);
    if (run >= 3) {
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[p]);
      p += run;
      continue;
    }
    std::size_t len = run;
    while (p + len < n) {
      const std::size_t next = run_at(row, p + len);
      if (next >= 3 || len + next > 128) break;
      len += next;
    }
    out.push_back(static_cast<std::uint8_t>(len - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(p),
               row.begin() + static_cast<std::ptrdiff_t>(p + len));
    p += len;
  }
}

namespace {
void put_entry(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, bool large) {
  if (large) {
    out[at] = static_cast<std::uint8_t>(value >> 24);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8);
    out[at + 3] = static_cast<std::uint8_t>(value);
  } else {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
  }
}

// Encodes the gathered channels; `wide` selects the 16/32-bit row rule.
std::expected<std::vector<std::uint8_t>, ChannelEncodeError> encode_channels(
    const std::vector<std::vector<std::uint8_t>>& channels, std::uint32_t height, std::size_t row_bytes, bool large,
    bool wide) {
  const std::size_t entry = large ? 4 : 2;
  const std::uint64_t maximum = large ? 4294967295ull : 65535ull;
  std::vector<std::uint8_t> out(channels.size() * height * entry, 0);
  std::vector<std::uint8_t> packed;
  std::size_t index = 0;
  for (const auto& samples : channels) {
    for (std::uint32_t y = 0; y < height; ++y, ++index) {
      packed.clear();
      std::span<const std::uint8_t> row(samples.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
      if (wide) {
        pack_row_wide(row, packed);
      } else {
        pack_row_8(row, packed);
      }
      if (packed.size() > maximum) return std::unexpected(ChannelEncodeError::row_too_long(y, packed.size(), maximum));
      put_entry(out, index * entry, packed.size(), large);
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  return out;
}

bool bitmap_ok(const RgbaImage& image, std::span<const unsigned> offsets) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  if (pixels == 0 || offsets.empty() || image.data.size() < pixels * 4) return false;
  return std::all_of(offsets.begin(), offsets.end(), [](unsigned o) { return o <= 3; });
}
}  // namespace

std::optional<std::vector<std::uint8_t>> write_data_rle(const RgbaImage& image, std::span<const unsigned> offsets,
                                                        bool large) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  if (offsets.empty()) return std::vector<std::uint8_t>{};
  if (!bitmap_ok(image, offsets)) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> channels;
  for (unsigned off : offsets) channels.push_back(gather_channel(image, off));
  auto r = encode_channels(channels, image.height, image.width, large, false);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<std::vector<std::uint8_t>, ChannelEncodeError> write_data_rle_at_depth(
    const RgbaImage& image, std::span<const unsigned> offsets, bool large, unsigned depth) {
  if (depth != 8 && depth != 16 && depth != 32) return std::unexpected(ChannelEncodeError::unsupported_bit_depth(depth));
  auto invalid = [&] {
    return std::unexpected(
        ChannelEncodeError::invalid_bitmap(image.width, image.height, offsets.size(), image.data.size()));
  };
  if (depth == 8) {
    if (image.width == 0 || image.height == 0) return invalid();
    if (offsets.empty()) return std::vector<std::uint8_t>{};
    if (!bitmap_ok(image, offsets)) return invalid();
    std::vector<std::vector<std::uint8_t>> channels;
    for (unsigned off : offsets) channels.push_back(gather_channel(image, off));
    return encode_channels(channels, image.height, image.width, large, false);
  }
  if (!bitmap_ok(image, offsets)) return invalid();
  std::vector<std::vector<std::uint8_t>> channels;
  for (unsigned off : offsets) channels.push_back(*samples_to_depth(gather_channel(image, off), depth));
  return encode_channels(channels, image.height, static_cast<std::size_t>(image.width) * (depth / 8), large, true);
}

std::size_t unpack_bits(std::span<const std::uint8_t> real, std::uint64_t virtual_size, std::span<std::uint8_t> out) {
  const std::uint64_t in_size = virtual_size;
  auto at = [&](std::uint64_t i) -> std::uint8_t { return i < real.size() ? real[i] : 0; };
  std::uint64_t i = 0;
  std::size_t o = 0;
  while (o < out.size() && i < in_size) {
    const std::uint8_t h = at(i++);
    if (h > 128) {
      if (i >= in_size) break;
      const std::uint8_t v = at(i++);
      const std::size_t n = std::min<std::size_t>(257 - h, out.size() - o);
      std::memset(out.data() + o, v, n);
      o += n;
    } else if (h < 128) {
      std::size_t n = static_cast<std::size_t>(h) + 1;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_size - i));
      n = std::min(n, out.size() - o);
      if (i + n <= real.size()) {
        std::memcpy(out.data() + o, real.data() + i, n);
      } else {
        for (std::size_t k = 0; k < n; ++k) out[o + k] = at(i + k);
      }
      o += n;
      i += n;
      // A literal cut at the row end still consumes its bytes; nothing follows.
    }
  }
  return o;
}

}  // namespace orvo::psd
