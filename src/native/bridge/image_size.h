#pragma once
// The shared image-size check applied to every size that comes back from the
// native engine before memory is reserved for it.

#include <cstdint>
#include <expected>
#include <string>

namespace orvo::native {

inline constexpr uint32_t kMaxImageEdge = 32768;
inline constexpr uint64_t kMaxImagePixels = 150'000'000;

// width * height * channels, or the refusal text.
std::expected<uint64_t, std::string> checked_image_byte_len(uint32_t width, uint32_t height,
                                                            uint32_t channels);

}  // namespace orvo::native
