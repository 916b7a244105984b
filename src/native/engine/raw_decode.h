#pragma once
// Decoding a camera RAW file held in memory to an upright, demosaiced 16-bit
// RGB image through LibRaw.
//
// These run LibRaw in the calling process, and LibRaw can crash or hang on a
// hostile file: only orvo-raw-worker calls them. The editor reaches them
// through native/worker/client.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace orvo::pipeline {

enum class RawToneMode : int { DisplayEncoded = 0, SceneLinear = 1 };

// Returns width * height * 3 samples (R, G, B, rows from the top), cut to the
// preferred visible crop in LibRaw's final orientation. An empty vector with
// zero sizes means nothing was decoded. Refusals and LibRaw failures throw
// std::runtime_error whose text is the error shown to the user
// ("RAW_COOLSCAN_UNSUPPORTED" for a Coolscan scan). When `standard_srgb` is
// given it is set to 1 only for a mode-0 decode with plain sRGB output.
std::vector<uint16_t> decode_raw_to_rgb16(const uint8_t* data, size_t size, uint32_t& width,
                                          uint32_t& height, int mode,
                                          uint8_t* standard_srgb = nullptr);

// The decode without the final copy: hands the finished image to `sink` as
// width * height * 3 host-order 16-bit samples (rows from the top), or does
// not call it when nothing was decoded. Throws as decode_raw_to_rgb16 does;
// the bytes are valid during the call only. `standard_srgb` as above.
using RawSampleSink = std::function<void(std::span<const uint8_t> sample_bytes, uint32_t width,
                                         uint32_t height, bool standard_srgb)>;
void decode_raw_to_sink(const uint8_t* data, size_t size, int mode, const RawSampleSink& sink);

// Bridge forms: the vector moves into the box.
std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_encoded(std::span<const uint8_t> bytes,
                                                                   uint32_t& width,
                                                                   uint32_t& height);
std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_encoded_flagged(
    std::span<const uint8_t> bytes, uint32_t& width, uint32_t& height, uint8_t& standard_srgb);
std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_linear(std::span<const uint8_t> bytes,
                                                                  uint32_t& width,
                                                                  uint32_t& height);

}  // namespace orvo::pipeline
