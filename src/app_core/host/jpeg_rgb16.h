#pragma once
// The built-in baseline JPEG encoder for 16-bit RGB samples (libjpeg, the
// standard quantisation tables scaled by quality).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvo::app_core {

// Fails with "image too large", "RGB16 buffer size mismatch" or
// "JPEG encode: " and the encoder's message. Quality is clamped to 1..100;
// each sample v becomes (v * 255 + 32767) / 65535.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb16_builtin(std::span<const std::uint16_t> samples,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height,
                                                                                std::int32_t quality);

}  // namespace orvo::app_core
