#pragma once
// PackBits run-length coding of channel rows: the encoders of the writer and
// the row decoder of the reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

// Packs one row of 8-bit samples (runs of 3..128 equal bytes, literals of
// up to 128 samples) and appends it to `out`.
void pack_row_8(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);
// Packs one row of widened samples, forming literals from whole short runs.
void pack_row_wide(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

// The row-length table (2-byte entries, 4 with `large`) and the packed rows
// of every channel offset. None for a zero width or height, and for a PSD row
// that does not fit its 16-bit entry.
std::optional<std::vector<std::uint8_t>> write_data_rle(const RgbaImage& image, std::span<const unsigned> offsets,
                                                        bool large);

// The same at 8, 16 or 32 bits per sample.
std::expected<std::vector<std::uint8_t>, ChannelEncodeError> write_data_rle_at_depth(
    const RgbaImage& image, std::span<const unsigned> offsets, bool large, unsigned depth);

// Decodes PackBits input into `out` until `out` is full or the input ends.
// The input is `real` followed by zeros up to `virtual_size` bytes (the
// tolerant reading of a row that runs past the end of the data). Returns the
// number of bytes written.
std::size_t unpack_bits(std::span<const std::uint8_t> real, std::uint64_t virtual_size, std::span<std::uint8_t> out);

}  // namespace orvo::psd
