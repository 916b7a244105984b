#pragma once
// TIFF through libtiff, written to memory (TIFFClientOpen): classic
// little-endian, uncompressed strips, 8- or 16-bit RGB or RGBA (unassociated
// alpha). libtiff's own error text is returned on failure.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace orvo::engine::export_ {

// `samples` holds width x height x channels values of `bit_depth` bits
// (uint8 or native-endian uint16), rows top to bottom. `channels` is 3 or 4.
std::expected<std::vector<std::uint8_t>, std::string> encode_tiff(const void* samples,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  int channels, int bit_depth);

}  // namespace orvo::engine::export_
