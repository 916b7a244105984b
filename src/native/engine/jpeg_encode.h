#pragma once
// 16-bit RGB to JPEG encoding through stb_image_write.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvo::pipeline {

// Encodes width x height interleaved 16-bit RGB samples as a baseline JPEG.
// Returns an empty vector for missing samples, a side outside 1..65535 or more
// than 715,827,882 pixels, and when the writer fails ("[encode_rgb16_to_jpeg]
// stbi_write_jpg_to_func failed" on standard error). Quality is clamped to
// 1..100. Only running out of memory leaves as an exception.
std::vector<uint8_t> encode_rgb16_to_jpeg(const uint16_t* samples, uint32_t width, uint32_t height,
                                          int32_t quality);

// Bridge form: refuses (empty result) a slice shorter than width x height x 3.
std::unique_ptr<std::vector<uint8_t>> encode_rgb16_jpeg_bytes(std::span<const uint16_t> samples,
                                                              uint32_t width, uint32_t height,
                                                              int32_t quality);

// stb_image_write's output callback: appends a chunk to the std::vector<uint8_t>
// behind `context`.
void append_jpeg_bytes(void* context, void* chunk, int length);

}  // namespace orvo::pipeline
