#pragma once
// Separable resampling of RGBA images for export: Lanczos (a = 3) for the
// output image and watermark logos, Catmull-Rom for overlays. The support
// widens with the reduction ratio; the rows are filtered first into a float
// intermediate (input width x output height), then the columns. All
// intermediate arithmetic is single precision with pi taken as the float
// 3.1415927, so results are the same on every machine.

#include <cstdint>
#include <span>
#include <vector>

namespace orvo::engine::export_ {

enum class ResampleFilter : std::uint8_t { Lanczos3, CatmullRom };

// 16-bit RGBA, straight alpha: premultiplied (integer), filtered, each channel
// rounded to 0..65535, then unpremultiplied; a pixel whose alpha ends at 0
// becomes 0, 0, 0, 0. `samples` must hold in_w x in_h x 4 values.
std::vector<std::uint16_t> resample_rgba16(std::vector<std::uint16_t> samples, std::uint32_t in_w,
                                           std::uint32_t in_h, std::uint32_t out_w,
                                           std::uint32_t out_h);

// 8-bit RGBA filtered on its straight samples, each channel rounded and
// clamped to 0..255. `samples` must hold in_w x in_h x 4 values.
std::vector<std::uint8_t> resample_rgba8(std::span<const std::uint8_t> samples, std::uint32_t in_w,
                                         std::uint32_t in_h, std::uint32_t out_w,
                                         std::uint32_t out_h, ResampleFilter filter);

}  // namespace orvo::engine::export_
