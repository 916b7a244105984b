#include "native/bridge/image_size.h"

#include <fmt/format.h>

namespace orvo::native {

std::expected<uint64_t, std::string> checked_image_byte_len(uint32_t width, uint32_t height,
                                                            uint32_t channels) {
  if (width == 0 || height == 0 || channels == 0) {
    return std::unexpected(std::string("Image dimensions and channels must be non-zero"));
  }
  if (width > kMaxImageEdge || height > kMaxImageEdge) {
    return std::unexpected(fmt::format("Image edge exceeds the {} pixel limit", kMaxImageEdge));
  }
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels > kMaxImagePixels) {
    return std::unexpected(
        fmt::format("Image exceeds the {} megapixel limit", kMaxImagePixels / 1'000'000));
  }
  return pixels * channels;
}

}  // namespace orvo::native
