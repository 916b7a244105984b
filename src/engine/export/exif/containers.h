#pragma once
// Finding the TIFF-structured EXIF stream inside the containers the export
// path meets as source metadata: a JPEG stream (its first "Exif" APP1
// segment), a PNG (its eXIf chunk), a TIFF-structured file such as most
// camera RAW files (the file itself), or a bare EXIF block with or without
// the "Exif\0\0" prefix.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvo::engine::export_::exif {

// The whole APP1 "Exif" segments (marker, length and payload) of a JPEG, in
// order. The scan stops at the first byte that is not a marker, at SOS or
// EOI, at a length below 2 or a segment running past the data.
std::vector<std::span<const std::uint8_t>> jpeg_exif_segments(std::span<const std::uint8_t> jpeg);

// The TIFF stream of `bytes`, or nothing when no container holds one.
std::optional<std::span<const std::uint8_t>> find_tiff_stream(std::span<const std::uint8_t> bytes);

}  // namespace orvo::engine::export_::exif
