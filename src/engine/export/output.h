#pragma once
// The step that turns a rendered full-size image into the output image of an
// export: validate the options, preflight the watermark logo, compute the
// output size, resample, watermark. It encodes and writes nothing.

#include <expected>
#include <string>

#include "engine/export/export_options.h"
#include "engine/export/rendered_image.h"

namespace orvo::engine::export_ {

// Consumes `image`. The samples pass through untouched when the output size
// equals the input size.
std::expected<RenderedImage, std::string> export_output(RenderedImage image,
                                                        const ExportOptions& options);

}  // namespace orvo::engine::export_
