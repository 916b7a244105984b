#pragma once
// The one image-size check of the engine. Every pixel buffer (decoders,
// compositor, render contract, local masks, layered documents, export) is
// sized through it, so a size it refuses is never allocated anywhere.

#include <cstdint>
#include <expected>
#include <string>

namespace orvo::engine::limits {

inline constexpr std::uint32_t kMaxImageEdge = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 150'000'000;

// width * height * units in 64 bits, or the refusal text. `units` is what the
// caller counts per pixel: a channel count (1, 3, 4) for a sample count, or
// bytes per pixel for a byte count. Callers wrap the text into their own error.
std::expected<std::uint64_t, std::string> checked_image_byte_len(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t units);

}  // namespace orvo::engine::limits
