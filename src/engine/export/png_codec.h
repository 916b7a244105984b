#pragma once
// PNG through libpng, in memory: the export encoder (8- or 16-bit RGB or
// RGBA, optionally with an iCCP profile) and the bounded RGBA8 decoder of
// overlays. libpng's own texts are returned on failure.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/export/rendered_image.h"

namespace orvo::engine::export_ {

// `samples` holds width x height x channels values of `bit_depth` bits
// (uint8 or native-endian uint16), rows top to bottom. `channels` is 3 or 4.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const void* samples, std::uint32_t width, std::uint32_t height, int channels, int bit_depth,
    std::span<const std::uint8_t> icc_profile = {});

struct PngDecodeLimits {
  std::uint32_t max_width = 32768;
  std::uint32_t max_height = 32768;
  std::uint64_t max_alloc = 1'200'000'000;  // decoder allocation, the image included
};

// Any PNG as RGBA8 (16-bit samples are reduced, palettes and grey expanded).
std::expected<Rgba8Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> png,
                                                        const PngDecodeLimits& limits);

}  // namespace orvo::engine::export_
