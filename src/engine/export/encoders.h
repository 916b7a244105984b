#pragma once
// The export encoders. Every file they return carries the working-space ICC
// profile (sRGB variant, built once per process).
//   encode_rgba16_export  RGBA16 as an 8- or 16-bit RGBA PNG or TIFF;
//   finish_rgb16_export   flattened RGB16 as JPEG (with the metadata
//                         segments below), or as a 16-bit RGB PNG or TIFF;
//   encode_rgb16_jpeg     RGB16 through the host's JPEG encoder, then
//                         `add_jpeg_metadata`, then the profile;
//   add_jpeg_metadata     the source's EXIF under the metadata policy and an
//                         artist/copyright comment, right after SOI. It never
//                         fails: unusable metadata is left out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/export/export_options.h"

namespace orvo::engine::export_ {

using EncodedBytes = std::vector<std::uint8_t>;
using SourceMetadata = std::optional<std::span<const std::uint8_t>>;

std::expected<void, std::string> check_rgb16_samples(std::size_t sample_count, std::uint32_t width,
                                                     std::uint32_t height);

std::expected<EncodedBytes, std::string> encode_rgb16_jpeg(std::span<const std::uint16_t> samples,
                                                           std::uint32_t width,
                                                           std::uint32_t height, int quality,
                                                           SourceMetadata source,
                                                           const MetadataOptions& metadata);

EncodedBytes add_jpeg_metadata(EncodedBytes jpeg, SourceMetadata source,
                               const MetadataOptions& metadata);

std::expected<EncodedBytes, std::string> encode_rgba16_export(
    std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
    ExportFormat format, ExportBitDepth bit_depth);

std::expected<EncodedBytes, std::string> finish_rgb16_export(
    std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
    ExportFormat format, int jpeg_quality, SourceMetadata source,
    const MetadataOptions& metadata);

}  // namespace orvo::engine::export_
