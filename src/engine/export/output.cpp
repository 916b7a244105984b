#include "engine/export/output.h"

#include "engine/export/resample.h"
#include "engine/export/watermark.h"

namespace orvo::engine::export_ {

std::expected<RenderedImage, std::string> export_output(RenderedImage image,
                                                        const ExportOptions& options) {
  if (auto ok = options.validate(); !ok) return std::unexpected(ok.error());
  // The logo path is resolved here only to fail before any pixel work.
  if (auto logo = resolve_watermark_logo(options); !logo) return std::unexpected(logo.error());
  auto size = ResizeOptions::output_size(image.width, image.height, options.resize);
  if (!size) return std::unexpected(size.error());
  const auto [out_w, out_h] = *size;
  const unsigned __int128 needed = static_cast<unsigned __int128>(image.width) * image.height * 4;
  if (image.samples.size() < needed) {
    return std::unexpected(std::string("native output: dimension/buffer mismatch"));
  }
  RenderedImage out;
  if (out_w != image.width || out_h != image.height) {
    image.samples.resize(std::size_t(image.width) * image.height * 4);
    out.samples = resample_rgba16(std::move(image.samples), image.width, image.height, out_w, out_h);
  } else {
    out.samples = std::move(image.samples);
  }
  out.width = out_w;
  out.height = out_h;
  if (options.watermark.enabled) {
    if (auto ok = apply_watermark(out.samples, out_w, out_h, options); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

}  // namespace orvo::engine::export_
