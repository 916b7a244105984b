#pragma once
// The export watermark: a logo image or a line of text drawn over the output
// image at one of nine anchors, sized as a percentage of the output width and
// blended with an opacity. Text is drawn with a built-in 8 x 8 bitmap font of
// the code points below U+0080; other characters leave their cell empty.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/export/export_options.h"
#include "engine/export/rendered_image.h"

namespace orvo::engine::export_ {

// With an enabled watermark and a logo path: the canonical path through the
// installed host, or "watermark logo path: {}". Otherwise no path.
std::expected<std::optional<std::filesystem::path>, std::string> resolve_watermark_logo(
    const ExportOptions& options);

// The text as white 8 x 8 glyphs scaled by a whole factor of 1..24.
Rgba8Image render_watermark_text(std::string_view text, std::uint32_t output_width,
                                 float scale_percent);

// Draws the watermark of `options` (only when enabled) into the RGBA16
// `target` of `width` x `height`. Nothing is drawn when there is neither a
// logo nor text. On failure the target is untouched.
std::expected<void, std::string> apply_watermark(std::span<std::uint16_t> target,
                                                 std::uint32_t width, std::uint32_t height,
                                                 const ExportOptions& options);

}  // namespace orvo::engine::export_
