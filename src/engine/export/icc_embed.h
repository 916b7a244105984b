#pragma once
// Embedding an ICC profile into an encoded JPEG, PNG or TIFF file, in memory
// and without touching the pixel data:
//   JPEG  APP2 "ICC_PROFILE" segments of at most 65,519 profile bytes each,
//         inserted right after the start-of-image marker;
//   PNG   an iCCP chunk (made by the PNG encoder on a 1 x 1 carrier) inserted
//         right after IHDR;
//   TIFF  the profile and a new first IFD appended in the file's byte order,
//         holding the old entries plus tag 34675; the old IFD stays in the
//         file unreferenced, later IFDs stay linked.
// The profile must be 128 bytes to 4 MiB. On failure the input is dropped.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvo::engine::export_::icc_embed {

enum class Container : std::uint8_t { Jpeg, Png, Tiff };

std::expected<std::vector<std::uint8_t>, std::string> embed_profile(
    std::vector<std::uint8_t> encoded, Container container, std::span<const std::uint8_t> profile);

}  // namespace orvo::engine::export_::icc_embed
