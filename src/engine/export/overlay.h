#pragma once
// The annotation overlay of an export: a PNG in a "data:image/png;base64,"
// URL, decoded under a budget, then stretched over the whole output image and
// laid over it (source-over with straight alpha, rounded to 16 bits).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/export/rendered_image.h"

namespace orvo::engine::export_::overlay {

using OverlayImage = Rgba8Image;

std::expected<OverlayImage, std::string> decode_png_data_url(std::string_view url);

// Lays `overlay` over the RGBA16 `target` of `width` x `height`, resizing it
// (Catmull-Rom) to the target size first when the sizes differ. Refused with
// "overlay RGBA16 buffer shape" when the target does not hold exactly
// width x height x 4 samples.
std::expected<void, std::string> composite_overlay(std::span<std::uint16_t> target,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const OverlayImage& overlay);

}  // namespace orvo::engine::export_::overlay
