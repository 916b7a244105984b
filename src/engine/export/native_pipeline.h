#pragma once
// The CPU export route: a full-size RGBA16 render is sized and watermarked
// (`export_output`), overlaid, and encoded as JPEG, PNG or TIFF in memory with
// the working-space profile. Writing, naming and publishing the file are the
// caller's. 32-bit float TIFF is refused here (it has its own encoder).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/export/encoders.h"
#include "engine/export/export_options.h"
#include "engine/export/overlay.h"
#include "engine/export/rendered_image.h"

namespace orvo::engine::export_ {

struct EncodedExport {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Refused: the route does not serve these options; Cancelled; Failed: the
// failing step's text, unchanged.
struct NativeExportError {
  enum class Kind : std::uint8_t { Refused, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // empty for Cancelled

  static NativeExportError refused(std::string t) { return {Kind::Refused, std::move(t)}; }
  static NativeExportError cancelled() { return {Kind::Cancelled, {}}; }
  static NativeExportError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  bool operator==(const NativeExportError&) const = default;
};

using CancelCheck = std::function<bool()>;

// Asks `cancelled` exactly twice: first, and again just before encoding.
std::expected<EncodedExport, NativeExportError> run_native_export(
    RenderedImage image, const ExportOptions& options,
    const std::optional<overlay::OverlayImage>& overlay, SourceMetadata source_metadata,
    const CancelCheck& cancelled);

}  // namespace orvo::engine::export_
