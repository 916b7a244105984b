#include "engine/export/exif/containers.h"

#include <algorithm>
#include <cstring>

namespace orvo::engine::export_::exif {
namespace {

constexpr std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

bool starts_with(std::span<const std::uint8_t> b, std::span<const std::uint8_t> prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

bool is_tiff(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

}  // namespace

std::vector<std::span<const std::uint8_t>> jpeg_exif_segments(std::span<const std::uint8_t> b) {
  std::vector<std::span<const std::uint8_t>> out;
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return out;
  std::size_t pos = 2;
  while (b.size() - pos >= 4) {
    if (b[pos] != 0xFF) break;
    const std::uint8_t marker = b[pos + 1];
    if (marker == 0xD9 || marker == 0xDA) break;
    const std::size_t len = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (len < 2 || len + 2 > b.size() - pos) break;
    auto segment = b.subspan(pos, len + 2);
    if (marker == 0xE1 && len > 7 && starts_with(segment.subspan(4), kExifId)) {
      out.push_back(segment);
    }
    pos += len + 2;
  }
  return out;
}

std::optional<std::span<const std::uint8_t>> find_tiff_stream(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    auto segments = jpeg_exif_segments(b);
    if (segments.empty()) return std::nullopt;
    return segments.front().subspan(10);
  }
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (starts_with(b, kPng)) {
    std::size_t pos = 8;
    while (b.size() - pos >= 12) {
      const std::uint64_t len = std::uint64_t(b[pos]) << 24 | std::uint64_t(b[pos + 1]) << 16 |
                                std::uint64_t(b[pos + 2]) << 8 | b[pos + 3];
      if (len + 12 > b.size() - pos) return std::nullopt;
      if (std::memcmp(&b[pos + 4], "eXIf", 4) == 0) return b.subspan(pos + 8, len);
      pos += len + 12;
    }
    return std::nullopt;
  }
  if (starts_with(b, kExifId)) b = b.subspan(6);
  if (is_tiff(b)) return b;
  return std::nullopt;
}

}  // namespace orvo::engine::export_::exif
