// Pattern records of the "Patt" tagged blocks.

#include <array>

#include <fmt/format.h>

#include "psd/channels.h"
#include "psd/reader.h"

namespace orvo::psd {
namespace {

#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

Status check_rect(std::string_view kind, std::uint32_t top, std::uint32_t left, std::uint32_t bottom,
                  std::uint32_t right, bool large) {
  const std::int64_t limit = large ? 300000 : 30000;
  const std::int64_t w = static_cast<std::int64_t>(right) - left;
  const std::int64_t h = static_cast<std::int64_t>(bottom) - top;
  const std::int64_t ws = static_cast<std::int64_t>(static_cast<std::int32_t>(right)) - static_cast<std::int32_t>(left);
  const std::int64_t hs = static_cast<std::int64_t>(static_cast<std::int32_t>(bottom)) - static_cast<std::int32_t>(top);
  if (w < 0 || w > limit || h < 0 || h > limit || ws < 0 || ws > limit || hs < 0 || hs > limit)
    return fail(PsdCodecError::invalid_box_size(kind, w, h));
  return {};
}

}  // namespace

Result<PsdPattern> Reader::read_pattern() {
  TRY_READ(length, read_u32())
  const std::uint64_t start = pos_;
  TRY_READ(version, read_u32())
  if (*version != 1) return fail_strict(fmt::format("Invalid pattern version: {}", *version));
  TRY_READ(mode, read_u32())
  if (*mode < 1 || *mode > 3) return fail_strict(fmt::format("Unsupported pattern color mode: {}", *mode));
  TRY_READ(py, read_i16())
  TRY_READ(px, read_i16())
  TRY_READ(name, read_unicode_string())
  TRY_READ(id, read_pascal_string(1))
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  if (*mode == 2) {
    for (auto& e : palette) {
      for (auto& c : e) {
        TRY_READ(v, read_u8())
        c = *v;
      }
    }
    skip(4);
  }
  TRY_READ(vmal_version, read_u32())
  if (*vmal_version != 3) return fail_strict(fmt::format("Invalid pattern VMAL version: {}", *vmal_version));
  TRY_READ(vmal_length, read_u32())
  (void)vmal_length;
  TRY_READ(top, read_u32())
  TRY_READ(left, read_u32())
  TRY_READ(bottom, read_u32())
  TRY_READ(right, read_u32())
  TRY_READ(n, read_u32())
  if (auto s = check_rect("pattern", *top, *left, *bottom, *right, large_); !s) return fail(s.error());
  const std::uint32_t width = *right - *left;
  const std::uint32_t height = *bottom - *top;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (auto s = reserve_memory(pixels * 4); !s) return fail(s.error());

  PsdPattern pat;
  pat.name = std::move(*name);
  pat.id = std::move(*id);
  pat.y = *py;
  pat.x = *px;
  pat.left = *left;
  pat.top = *top;
  pat.width = width;
  pat.height = height;
  pat.data.assign(static_cast<std::size_t>(pixels * 4), 0);
  for (std::size_t i = 0; i < pixels; ++i) pat.data[4 * i + 3] = 255;

  auto put = [&](std::uint64_t cx, std::uint64_t cy, std::uint64_t ox, std::uint64_t oy, int channel,
                 std::uint8_t v) {
    const std::uint64_t x = cx + ox;
    const std::uint64_t y = cy + oy;
    if (x >= width || y >= height) return;
    const std::size_t at = static_cast<std::size_t>((y * width + x) * 4);
    if (channel < 0) {
      pat.data[at] = pat.data[at + 1] = pat.data[at + 2] = v;
    } else if (channel == 3) {
      pat.data[at] = palette[v][0];
      pat.data[at + 1] = palette[v][1];
      pat.data[at + 2] = palette[v][2];
    } else {
      pat.data[at + static_cast<std::size_t>(channel)] = v;
    }
  };

  std::uint64_t written = 0;
  const std::uint64_t entries = static_cast<std::uint64_t>(*n) + 2;
  for (std::uint64_t e = 0; e < entries; ++e) {
    TRY_READ(is_written, read_u32())
    if (*is_written == 0) continue;
    const std::uint64_t w = written++;
    TRY_READ(clen, read_u32())
    TRY_READ(pixel_depth, read_u32())
    TRY_READ(ct, read_u32())
    TRY_READ(cl, read_u32())
    TRY_READ(cb, read_u32())
    TRY_READ(cr, read_u32())
    TRY_READ(depth, read_u16())
    TRY_READ(compression, read_u8())
    ByteView bytes;
    if (*clen >= 23) {
      TRY_READ(v, view_bytes(*clen - 23))
      bytes = *v;
    }
    if (*pixel_depth != *depth)
      return fail_strict(fmt::format("Pattern channel depth mismatch: {} != {}", *pixel_depth, *depth));
    if (*depth != 8 && *depth != 16 && *depth != 32)
      return fail_strict(fmt::format("Unsupported pixel depth for patterns: {}", *depth));
    if (*mode == 2 && *depth != 8)
      return fail_strict(fmt::format("Indexed patterns require 8-bit channels, got {}", *depth));
    if (auto s = check_rect("patternChannel", *ct, *cl, *cb, *cr, large_); !s) return fail(s.error());
    if (*cl < *left || *ct < *top)
      return fail(PsdCodecError::invalid_box_size("patternChannelOffset", static_cast<std::int64_t>(*cl) - *left,
                                                  static_cast<std::int64_t>(*ct) - *top));
    const std::uint32_t cw = *cr - *cl;
    const std::uint32_t ch = *cb - *ct;
    const std::uint64_t ox = *cl - *left;
    const std::uint64_t oy = *ct - *top;
    // Which colour the entry feeds: -1 grey into R, G and B; 0..2 one
    // colour; 3 palette indexes; none for entries beyond the colours.
    std::optional<int> target;
    if (*mode == 1 && w == 0) target = -1;
    if (*mode == 3 && w <= 2) target = static_cast<int>(w);
    if (*mode == 2) target = 3;

    if (*compression == 1) {
      if (*mode == 2) return fail_strict("Indexed pattern color mode not implemented");
      const std::uint64_t cpixels = static_cast<std::uint64_t>(cw) * ch;
      if (auto s = reserve_memory(cpixels); !s) return fail(s.error());
      RgbaImage buf;
      buf.width = cw;
      buf.height = ch;
      buf.data.assign(static_cast<std::size_t>(cpixels), 0);
      std::vector<std::uint8_t> owned = bytes.to_vector();
      Reader child = Reader::child(owned);
      const unsigned offs[1] = {0};
      auto s = decode_rle_channels(child, &buf, cw, ch, *depth, 1, offs, false);
      release_memory(cpixels);
      if (!s) return fail(s.error());
      if (target) {
        for (std::uint32_t y = 0; y < ch; ++y)
          for (std::uint32_t x = 0; x < cw; ++x)
            put(x, y, ox, oy, *target, buf.data[static_cast<std::size_t>(y) * cw + x]);
      }
    } else if (*compression == 0) {
      if (!target) {
        if (options_.propagate_block_errors) return fail_strict("Invalid color pattern");
        continue;
      }
      const unsigned bps = *depth / 8;
      const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(cw) * ch, bytes.real.size() / bps);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t v = sample_to_8(bytes.real.data() + i * bps, *depth);
        put(i % cw, i / cw, ox, oy, *target, v);
      }
    } else {
      return fail_strict("Invalid pattern compression mode");
    }
  }
  pos_ = start + ((static_cast<std::uint64_t>(*length) + 3) / 4) * 4;
  return pat;
}

}  // namespace orvo::psd
