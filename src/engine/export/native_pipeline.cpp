#include "engine/export/native_pipeline.h"

#include "engine/export/output.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::export_ {

std::expected<EncodedExport, NativeExportError> run_native_export(
    RenderedImage image, const ExportOptions& options,
    const std::optional<overlay::OverlayImage>& overlay, SourceMetadata source_metadata,
    const CancelCheck& cancelled) {
  using E = NativeExportError;
  if (cancelled && cancelled()) return std::unexpected(E::cancelled());
  if (options.bit_depth == ExportBitDepth::Float32) {
    return std::unexpected(E::refused(
        "32-bit float TIFF requires the float export pipeline; choose 16-bit for this export route"));
  }
  if (options.format == ExportFormat::Jpeg && options.bit_depth == ExportBitDepth::Sixteen) {
    return std::unexpected(E::refused("JPEG exports are 8-bit. Choose PNG or TIFF for 16-bit colour."));
  }
  auto in_len = limits::checked_image_byte_len(image.width, image.height, 4);
  if (!in_len) return std::unexpected(E::failed(in_len.error()));
  if (image.samples.size() != *in_len) {
    return std::unexpected(E::failed("native finish: RGBA16 buffer shape"));
  }
  auto out = export_output(std::move(image), options);
  if (!out) return std::unexpected(E::failed(out.error()));
  if (overlay) {
    if (auto ok = overlay::composite_overlay(out->samples, out->width, out->height, *overlay); !ok) {
      return std::unexpected(E::failed(ok.error()));
    }
  }
  auto out_len = limits::checked_image_byte_len(out->width, out->height, 4);
  if (!out_len) return std::unexpected(E::failed(out_len.error()));
  if (out->samples.size() != *out_len) {
    return std::unexpected(E::failed("native annotation changed output shape"));
  }
  if (cancelled && cancelled()) return std::unexpected(E::cancelled());

  std::expected<EncodedBytes, std::string> encoded;
  if (options.format != ExportFormat::Jpeg) {
    encoded = encode_rgba16_export(out->samples, out->width, out->height, options.format,
                                   options.bit_depth);
    out->samples = {};
  } else {
    const std::size_t pixels = std::size_t(out->width) * out->height;
    std::vector<std::uint16_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t a = out->samples[i * 4 + 3];
      for (int c = 0; c < 3; ++c) {
        rgb[i * 3 + c] = static_cast<std::uint16_t>((out->samples[i * 4 + c] * a + 32767) / 65535);
      }
    }
    out->samples = {};
    encoded = finish_rgb16_export(rgb, out->width, out->height, ExportFormat::Jpeg,
                                  options.jpeg_quality.value_or(92), source_metadata,
                                  options.metadata);
  }
  if (!encoded) return std::unexpected(E::failed(encoded.error()));
  return EncodedExport{std::move(*encoded), out->width, out->height};
}

}  // namespace orvo::engine::export_
