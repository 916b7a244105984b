#pragma once
// Conversions between interleaved 8-bit RGBA pixels and the planar channels of
// PSD files.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "psd/model.h"

namespace orvo::psd {

// The width x height bytes of `image.data` at offset, offset + 4, ...
// (offset 0..3; the image must hold width x height x 4 bytes).
std::vector<std::uint8_t> gather_channel(const RgbaImage& image, unsigned offset);
void gather_channel_into(const RgbaImage& image, unsigned offset, std::vector<std::uint8_t>& out);

// 8-bit samples to file samples: depth 8 copies, 16 gives v*257 big-endian,
// 32 gives the single v/255 big-endian; other depths give none.
std::optional<std::vector<std::uint8_t>> samples_to_depth(std::span<const std::uint8_t> samples,
                                                          unsigned depth);

// Expands 1-bit rows (ceil(width/8) bytes each, MSB first, 1 = black) into
// RGBA. Reads only what `bits` holds and writes only what `out` holds.
void bitmap_to_rgba(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out, std::uint32_t width,
                    std::uint32_t height);

}  // namespace orvo::psd
