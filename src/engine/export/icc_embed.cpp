#include "engine/export/icc_embed.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/export/png_codec.h"

namespace orvo::engine::export_::icc_embed {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Bytes, std::string>;

Result fail(const char* text) { return std::unexpected(std::string(text)); }

constexpr std::size_t kMaxChunk = 65519;

Result embed_jpeg(Bytes in, std::span<const std::uint8_t> profile) {
  if (in.size() < 2 || in[0] != 0xFF || in[1] != 0xD8) return fail("export ICC: invalid JPEG");
  const std::size_t chunks = (profile.size() + kMaxChunk - 1) / kMaxChunk;
  Bytes out;
  out.reserve(in.size() + profile.size() + chunks * 18);
  out.insert(out.end(), in.begin(), in.begin() + 2);
  static constexpr char kId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t at = i * kMaxChunk;
    const std::size_t len = std::min(kMaxChunk, profile.size() - at);
    const std::size_t seg = len + 16;
    out.insert(out.end(), {0xFF, 0xE2, std::uint8_t(seg >> 8), std::uint8_t(seg)});
    out.insert(out.end(), kId, kId + 12);
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(chunks));
    out.insert(out.end(), profile.begin() + at, profile.begin() + at + len);
  }
  out.insert(out.end(), in.begin() + 2, in.end());
  return out;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Result embed_png(Bytes in, std::span<const std::uint8_t> profile) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (in.size() < 8 || !std::equal(kSig, kSig + 8, in.begin())) return fail("export ICC: invalid PNG");
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  auto carrier = encode_png(zero, 1, 1, 4, 8, profile);
  if (!carrier) return std::unexpected(carrier.error());
  const Bytes& c = *carrier;
  std::size_t pos = 8;
  Bytes chunk;
  for (;;) {
    if (c.size() - pos < 12) return fail("export ICC: PNG encoder omitted profile");
    const std::uint64_t len = be32(&c[pos]);
    if (len + 12 > c.size() - pos) return fail("export ICC: invalid carrier chunk");
    if (std::memcmp(&c[pos + 4], "iCCP", 4) == 0) {
      chunk.assign(c.begin() + pos, c.begin() + pos + len + 12);
      break;
    }
    pos += len + 12;
  }
  if (in.size() < 33 || std::memcmp(&in[12], "IHDR", 4) != 0) {
    return fail("export ICC: invalid PNG header");
  }
  in.insert(in.begin() + 33, chunk.begin(), chunk.end());
  return in;
}

struct Order {
  bool big;
  std::uint16_t u16(const Bytes& b, std::size_t at) const {
    return big ? std::uint16_t(b[at] << 8 | b[at + 1]) : std::uint16_t(b[at] | b[at + 1] << 8);
  }
  std::uint32_t u32(const Bytes& b, std::size_t at) const {
    return big ? be32(&b[at])
               : std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                     std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
  }
  void put16(std::uint8_t* p, std::uint16_t v) const {
    if (big) p[0] = std::uint8_t(v >> 8), p[1] = std::uint8_t(v);
    else p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
  }
  void put32(std::uint8_t* p, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) p[big ? i : 3 - i] = std::uint8_t(v >> (24 - 8 * i));
  }
};

constexpr std::uint16_t kIccTag = 34675;

Result embed_tiff(Bytes in, std::span<const std::uint8_t> profile) {
  if (in.size() < 4) return fail("export ICC: unsupported TIFF header");
  const bool le = in[0] == 'I' && in[1] == 'I' && in[2] == 42 && in[3] == 0;
  const bool be = in[0] == 'M' && in[1] == 'M' && in[2] == 0 && in[3] == 42;
  if (!le && !be) return fail("export ICC: unsupported TIFF header");
  if (in.size() < 8) return fail("export ICC: truncated TIFF");
  const Order o{be};
  const std::uint64_t ifd = o.u32(in, 4);
  if (ifd > in.size() || in.size() - ifd < 2) return fail("export ICC: truncated TIFF IFD");
  const std::uint16_t count = o.u16(in, ifd);
  if (in.size() - ifd - 2 < std::uint64_t(count) * 12) return fail("export ICC: truncated TIFF IFD");
  std::vector<std::array<std::uint8_t, 12>> entries;
  entries.reserve(count + 1u);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + 12 * std::size_t(i);
    if (o.u16(in, at) == kIccTag) continue;
    std::array<std::uint8_t, 12> e;
    std::memcpy(e.data(), &in[at], 12);
    entries.push_back(e);
  }
  const std::size_t link_at = ifd + 2 + 12 * std::size_t(count);
  if (in.size() - link_at < 4) return fail("export ICC: truncated TIFF link");
  const std::uint32_t link = o.u32(in, link_at);

  constexpr std::uint64_t k4G = std::uint64_t(1) << 32;
  if (in.size() % 2) in.push_back(0);
  const std::uint64_t profile_at = in.size();
  if (profile_at >= k4G) return fail("export ICC: TIFF exceeds 4 GiB");
  in.insert(in.end(), profile.begin(), profile.end());
  if (in.size() % 2) in.push_back(0);
  const std::uint64_t new_ifd = in.size();
  if (new_ifd >= k4G) return fail("export ICC: TIFF exceeds 4 GiB");

  std::array<std::uint8_t, 12> icc{};
  o.put16(&icc[0], kIccTag);
  o.put16(&icc[2], 7);
  o.put32(&icc[4], static_cast<std::uint32_t>(profile.size()));
  o.put32(&icc[8], static_cast<std::uint32_t>(profile_at));
  entries.push_back(icc);
  auto tag = [&](const std::array<std::uint8_t, 12>& e) {
    return be ? (e[0] << 8 | e[1]) : (e[0] | e[1] << 8);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return tag(a) < tag(b); });
  if (entries.size() > 65535) return fail("export ICC: too many TIFF tags");

  o.put32(&in[4], static_cast<std::uint32_t>(new_ifd));
  std::uint8_t word[4];
  o.put16(word, static_cast<std::uint16_t>(entries.size()));
  in.insert(in.end(), word, word + 2);
  for (const auto& e : entries) in.insert(in.end(), e.begin(), e.end());
  o.put32(word, link);
  in.insert(in.end(), word, word + 4);
  return in;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> embed_profile(
    std::vector<std::uint8_t> encoded, Container container, std::span<const std::uint8_t> profile) {
  if (profile.size() < 128 || profile.size() > 4 * 1024 * 1024) {
    return fail("export ICC profile size is invalid");
  }
  switch (container) {
    case Container::Jpeg: return embed_jpeg(std::move(encoded), profile);
    case Container::Png: return embed_png(std::move(encoded), profile);
    case Container::Tiff: return embed_tiff(std::move(encoded), profile);
  }
  return fail("export ICC: unsupported container");
}

}  // namespace orvo::engine::export_::icc_embed
