#pragma once
// The layer-composite shader (shaders/layer_composite.comp): its three
// pipelines, which every executor builds at creation, their parameter records
// and the recording of one dispatch of each.
//
//   "layer-blend"             blends a straight-alpha layer into the
//                             premultiplied accumulator (bit for bit the CPU
//                             kernel `engine::layers::blend_pixel`);
//   "document-unpremultiply"  premultiplied composite window -> straight-alpha,
//                             edge-replicated tone input;
//   "document-premultiply"    toned straight alpha -> premultiplied RGBA.
//
// Images are RGBA 32-bit float storage buffers, 16 bytes a pixel, rows one
// after another. The record_* functions only record into the caller's
// encoder (the parameter record is written through the queue and lands
// before the next submit); GPU errors go to the caller's error scopes and
// come back as failures.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "gpu/executor/render_failure.h"
#include "gpu/gpu.h"

namespace orvo::engine::qor2 {

class GpuExecutor;
struct StartupPipelineSpec;

inline constexpr std::string_view kLayerBlendPipeline = "layer-blend";
inline constexpr std::string_view kDocumentUnpremultiplyPipeline = "document-unpremultiply";
inline constexpr std::string_view kDocumentPremultiplyPipeline = "document-premultiply";

// The three pipelines in the order the executor builds them.
std::vector<StartupPipelineSpec> layer_composite_pipeline_specs();

// `Params` of "layer-blend" (group 0, binding 0), nine 32-bit words.
struct LayerBlendParams {
  std::uint32_t width = 0;   // accumulator size
  std::uint32_t height = 0;
  std::uint32_t blend = 0;   // blend-mode code, below 65536
  std::uint32_t has_mask = 0;
  float opacity = 1.0f;      // non-negative
  std::uint32_t offset_x = 0;  // the source's top-left in the accumulator
  std::uint32_t offset_y = 0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};
static_assert(sizeof(LayerBlendParams) == 36);

// `PostParams` of "document-unpremultiply" (group 1, binding 0).
struct UnpremultiplyParams {
  std::uint32_t width = 0;  // output size
  std::uint32_t height = 0;
  std::uint32_t expanded_x = 0;  // the canvas window the composite holds
  std::uint32_t expanded_y = 0;
  std::uint32_t expanded_width = 0;
  std::uint32_t expanded_height = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t tile_x = 0;  // canvas position of the tile; output (0, 0) lies
  std::uint32_t tile_y = 0;  // `halo` pixels above and left of it
  std::uint32_t halo = 0;
};
static_assert(sizeof(UnpremultiplyParams) == 44);

// Blends `src` (straight alpha, source_width x source_height) with coverage
// `mask` (one float per source pixel; any buffer of at least 4 bytes when
// has_mask is 0) into `acc` (premultiplied, width x height).
std::expected<void, document::RenderFailure> record_layer_blend(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                                const LayerBlendParams& params,
                                                                const std::shared_ptr<gpu::Buffer>& src,
                                                                const std::shared_ptr<gpu::Buffer>& mask,
                                                                const std::shared_ptr<gpu::Buffer>& acc);

// Writes the straight-alpha, edge-replicated window of `composite` into
// `straight` (params.width x params.height).
std::expected<void, document::RenderFailure> record_unpremultiply(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                                  const UnpremultiplyParams& params,
                                                                  const std::shared_ptr<gpu::Buffer>& composite,
                                                                  const std::shared_ptr<gpu::Buffer>& straight);

// Writes premultiplied `toned` (width x height) into `final_pixels`.
std::expected<void, document::RenderFailure> record_premultiply(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const std::shared_ptr<gpu::Buffer>& toned,
                                                                const std::shared_ptr<gpu::Buffer>& final_pixels);

}  // namespace orvo::engine::qor2
