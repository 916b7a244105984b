#include "engine/export/working_icc.h"

#include <array>
#include <cstring>

#include "core/embed.h"

ORVO_DECLARE_EMBEDDED(orvo_export_working_srgb_icc);

namespace orvo::engine::export_::working_icc {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kTagCountAt = 128;
constexpr std::size_t kTagTableAt = 132;
constexpr std::size_t kTagEntrySize = 12;

std::uint32_t read_be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

void write_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t sig(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> linearize(std::vector<std::uint8_t> b) {
  if (b.size() < kTagTableAt) return std::unexpected(std::string("ICC profile is truncated"));
  const std::uint32_t count = read_be32(b, kTagCountAt);
  if (count > (b.size() - kTagTableAt) / kTagEntrySize) {
    return std::unexpected(std::string("ICC tag table is truncated"));
  }
  std::vector<std::array<std::uint8_t, kTagEntrySize>> kept;
  kept.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kTagTableAt + i * kTagEntrySize;
    const std::uint32_t signature = read_be32(b, at);
    if (signature == sig("cicp") || signature == sig("desc")) continue;
    std::array<std::uint8_t, kTagEntrySize> entry;
    std::memcpy(entry.data(), b.data() + at, kTagEntrySize);
    if (signature == sig("rTRC") || signature == sig("gTRC") || signature == sig("bTRC")) {
      const std::uint32_t offset = read_be32(b, at + 4);
      if (offset > b.size() || b.size() - offset < 12) {
        return std::unexpected(std::string("ICC tone curve lies outside the profile"));
      }
      // An identity curve: `curv`, four reserved bytes, zero entries.
      write_be32(b, offset, sig("curv"));
      write_be32(b, offset + 4, 0);
      write_be32(b, offset + 8, 0);
      entry[8] = 0, entry[9] = 0, entry[10] = 0, entry[11] = 12;
    }
    kept.push_back(entry);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::memcpy(b.data() + kTagTableAt + i * kTagEntrySize, kept[i].data(), kTagEntrySize);
  }
  write_be32(b, kTagCountAt, static_cast<std::uint32_t>(kept.size()));
  std::memset(b.data() + 84, 0, 16);  // profile ID
  return b;
}

std::expected<std::vector<std::uint8_t>, std::string> profile_bytes(bool linear) {
  static_assert(kHeaderSize == kTagCountAt);
  static const std::vector<std::uint8_t> srgb = [] {
    const std::string_view fixed = ORVO_EMBEDDED(orvo_export_working_srgb_icc);
    return std::vector<std::uint8_t>(fixed.begin(), fixed.end());
  }();
  if (!linear) return srgb;
  static const auto linear_bytes = linearize(srgb);
  return linear_bytes;
}

}  // namespace orvo::engine::export_::working_icc
