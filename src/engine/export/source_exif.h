#pragma once
// Writing a photo's captured EXIF into an exported file. Before rendering,
// `checked_write_plan` says how many bytes the step will need, so the export
// job can admit them up front and fail early when the source's EXIF cannot be
// used. After encoding, `embed_source_exif` checks the plan again, filters and
// edits the captured fields (metadata policy, upright orientation, output
// size, attribution) and writes them into the JPEG, PNG, TIFF or PSD bytes.
// Nothing here reads from disk.
//
// Failures are unsupported-operation EngineErrors; cancellation is the
// internal-error kind with "source EXIF operation cancelled". On failure the
// encoded bytes are dropped.

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/export/export_options.h"
#include "engine/export/source_exif_capture.h"

namespace orvo::engine::export_::source_exif {

enum class ExifContainer : std::uint8_t { Jpeg = 0, Png = 1, Tiff = 2, Psd = 3 };

struct ExifWritePlan {
  std::uint64_t work_bytes = 0;
  std::uint64_t output_bytes = 0;
  bool operator==(const ExifWritePlan&) const = default;
};

std::expected<ExifWritePlan, EngineError> build_write_plan(const SourceExifCapture& capture,
                                                           ExifContainer container,
                                                           const MetadataOptions& metadata,
                                                           std::uint32_t width,
                                                           std::uint32_t height);

std::expected<ExifWritePlan, EngineError> checked_write_plan(const SourceExifCapture& capture,
                                                             ExifContainer container,
                                                             const MetadataOptions& metadata,
                                                             std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::uint64_t encoded_length);

std::expected<std::vector<std::uint8_t>, EngineError> embed_source_exif(
    std::vector<std::uint8_t> encoded, const SourceExifCapture& capture, ExifContainer container,
    const MetadataOptions& metadata, std::uint32_t width, std::uint32_t height,
    const ExifWritePlan& plan, std::uint64_t admitted_job_bytes,
    const std::function<bool()>& cancelled);

}  // namespace orvo::engine::export_::source_exif
