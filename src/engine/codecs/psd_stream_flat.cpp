#include "engine/codecs/psd_stream_flat.h"

namespace orvo::engine::codecs {

namespace {

std::uint16_t be16(const std::array<std::uint8_t, 26>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t be32(const std::array<std::uint8_t, 26>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

PsdFileHeader PsdFileHeader::parse(const std::array<std::uint8_t, 26>& bytes) {
  PsdFileHeader h;
  h.signature = {bytes[0], bytes[1], bytes[2], bytes[3]};
  h.version = be16(bytes, 4);
  h.channels = be16(bytes, 12);
  h.height = be32(bytes, 14);
  h.width = be32(bytes, 18);
  h.depth = be16(bytes, 22);
  h.colour_mode = be16(bytes, 24);
  return h;
}

std::uint64_t FlatLayer::bytes_per_pixel() const {
  const std::uint64_t count = std::uint64_t{width} * height;
  return count == 0 ? 0 : pixels.size() / count;
}

}  // namespace orvo::engine::codecs
