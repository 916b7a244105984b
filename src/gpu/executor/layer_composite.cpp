#include "gpu/executor/layer_composite.h"

#include <cstring>
#include <span>

#include <fmt/format.h>

#include "gpu/executor/executor.h"

ORVO_GPU_SHADER(layer_composite_comp_main)
ORVO_GPU_SHADER(layer_composite_comp_unpremultiply)
ORVO_GPU_SHADER(layer_composite_comp_premultiply)

namespace orvo::engine::qor2 {

namespace {

using document::RenderFailure;
using document::RenderFailureKind;

std::uint32_t groups_for(std::uint32_t n) { return n / 8u + (n % 8u != 0u ? 1u : 0u); }

template <class T>
std::expected<std::shared_ptr<gpu::Buffer>, RenderFailure> params_buffer(GpuExecutor& executor, std::string_view label,
                                                                          const T& record) {
  auto buffer = executor.device()->create_buffer(
      {std::string(label), sizeof(T), gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
  if (!buffer) return std::unexpected(render_failure_from_gpu_error(buffer.error()));
  executor.queue().write_buffer(*buffer, 0, std::as_bytes(std::span(&record, 1)));
  return *buffer;
}

// One dispatch of a start-up pipeline over width x height pixels with one
// bind group at `group`.
std::expected<void, RenderFailure> record_dispatch(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                   std::string_view pipeline_label, std::uint32_t group,
                                                   std::vector<gpu::BindGroupEntry> entries, std::uint32_t width,
                                                   std::uint32_t height) {
  auto pipeline = executor.pipeline(pipeline_label);
  if (!pipeline) {
    return std::unexpected(
        RenderFailure::of(RenderFailureKind::Unsupported, fmt::format("{} pipeline is not built", pipeline_label)));
  }
  auto layout = pipeline->get_bind_group_layout(group);
  if (!layout) return std::unexpected(render_failure_from_gpu_error(layout.error()));
  gpu::BindGroupDescriptor bd;
  bd.label = fmt::format("{}-bindings", pipeline_label);
  bd.layout = *layout;
  bd.entries = std::move(entries);
  auto bind_group = executor.device()->create_bind_group(bd);
  if (!bind_group) return std::unexpected(render_failure_from_gpu_error(bind_group.error()));
  if (width == 0 || height == 0) return {};
  auto pass = encoder.begin_compute_pass(pipeline_label);
  pass.set_pipeline(pipeline);
  pass.set_bind_group(group, *bind_group);
  pass.dispatch(groups_for(width), groups_for(height));
  pass.end();
  return {};
}

}  // namespace

std::vector<StartupPipelineSpec> layer_composite_pipeline_specs() {
  return {
      {std::string(kLayerBlendPipeline), &gpu::shaders::layer_composite_comp_main},
      {std::string(kDocumentUnpremultiplyPipeline), &gpu::shaders::layer_composite_comp_unpremultiply},
      {std::string(kDocumentPremultiplyPipeline), &gpu::shaders::layer_composite_comp_premultiply},
  };
}

std::expected<void, RenderFailure> record_layer_blend(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                      const LayerBlendParams& params,
                                                      const std::shared_ptr<gpu::Buffer>& src,
                                                      const std::shared_ptr<gpu::Buffer>& mask,
                                                      const std::shared_ptr<gpu::Buffer>& acc) {
  auto p = params_buffer(executor, "layer-blend-params", params);
  if (!p) return std::unexpected(p.error());
  return record_dispatch(executor, encoder, kLayerBlendPipeline, 0, {{0, *p}, {1, src}, {2, mask}, {3, acc}},
                         params.width, params.height);
}

std::expected<void, RenderFailure> record_unpremultiply(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                        const UnpremultiplyParams& params,
                                                        const std::shared_ptr<gpu::Buffer>& composite,
                                                        const std::shared_ptr<gpu::Buffer>& straight) {
  auto p = params_buffer(executor, "document-unpremultiply-params", params);
  if (!p) return std::unexpected(p.error());
  return record_dispatch(executor, encoder, kDocumentUnpremultiplyPipeline, 1, {{0, *p}, {1, composite}, {2, straight}},
                         params.width, params.height);
}

std::expected<void, RenderFailure> record_premultiply(GpuExecutor& executor, gpu::CommandEncoder& encoder,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const std::shared_ptr<gpu::Buffer>& toned,
                                                      const std::shared_ptr<gpu::Buffer>& final_pixels) {
  const std::uint32_t dims[2] = {width, height};
  auto p = params_buffer(executor, "document-premultiply-dims", dims);
  if (!p) return std::unexpected(p.error());
  return record_dispatch(executor, encoder, kDocumentPremultiplyPipeline, 2, {{0, toned}, {1, final_pixels}, {2, *p}},
                         width, height);
}

}  // namespace orvo::engine::qor2
