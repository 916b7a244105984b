#include "engine/limits/image_size.h"

#include <fmt/format.h>

namespace orvo::engine::limits {

std::expected<std::uint64_t, std::string> checked_image_byte_len(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t units) {
  if (width == 0 || height == 0 || units == 0) {
    return std::unexpected(std::string("Image dimensions and channels must be non-zero"));
  }
  if (width > kMaxImageEdge || height > kMaxImageEdge) {
    return std::unexpected(fmt::format("Image edge exceeds the {} pixel limit", kMaxImageEdge));
  }
  // Both sides are at most 2^15 here, so the product fits 32 bits.
  const std::uint32_t pixels = width * height;
  if (pixels > kMaxImagePixels) {
    return std::unexpected(fmt::format("Image exceeds the {} megapixel limit", kMaxImagePixels / 1'000'000));
  }
  return std::uint64_t{units} * pixels;
}

}  // namespace orvo::engine::limits
