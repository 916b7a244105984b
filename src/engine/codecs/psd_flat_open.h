#pragma once
// Opening a PSD as flat layers. The open picks one of three readers and never
// asks the user: the engine's streaming decoder (16- and 32-bit files,
// merged-only opens, and 8-bit files that are large or carry adjustment or
// curves layers), the native reader of uncompressed merged images (8-bit RGB
// files without layers), or the PSD codec with folder folding (everything
// else). It reads the calling thread's open context.

#include <filesystem>
#include <span>

#include "engine/codecs/psd_stream_flat.h"

namespace orvo::engine::codecs {

inline constexpr std::uint64_t kPsdStreamThresholdBytes = 268'435'456;
inline constexpr std::uint64_t kPsdCodecMemoryLimit = 2'147'483'648;
inline constexpr std::uint64_t kPsdCodecLayersLimit = 2'147'483'648;

PsdResult<FlatPsd> open_psd_flat(const std::filesystem::path& path);

// "PSD header is truncated", "PSD document {}x{} rejected: {}", or nothing.
PsdResult<void> check_psd_header_size(std::span<const std::uint8_t> bytes);

// Whether the bytes anywhere hold a vector mask block of version 3.
bool contains_vector_mask_block(std::span<const std::uint8_t> bytes);

// Makes the host's flat PSD open answer with open_psd_flat.
void install_psd_flat_open();

}  // namespace orvo::engine::codecs
