#include "engine/qor2/vector_blend_gpu/vector_blend_gpu.h"

#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

ORVO_GPU_SHADER(vector_blend_comp)

namespace orvo::engine::qor2 {

namespace {

using document::RenderFailure;
using document::RenderFailureKind;

EngineError cancelled() { return EngineError::unsupported_operation("vector GPU operation cancelled"); }

std::uint64_t tile_bytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t{width} * height * 16; }

// Runs `work` inside the out-of-memory, internal and validation error scopes;
// the first error popped (validation, internal, out of memory) fails it.
template <class F>
auto with_vector_error_scopes(GpuExecutor& executor, F&& work) -> decltype(work()) {
  gpu::Device& d = *executor.device();
  d.push_error_scope(gpu::ErrorFilter::OutOfMemory);
  d.push_error_scope(gpu::ErrorFilter::Internal);
  d.push_error_scope(gpu::ErrorFilter::Validation);
  auto result = work();
  std::optional<gpu::Error> first;
  for (int i = 0; i < 3; ++i) {
    auto popped = d.pop_error_scope();
    if (popped && *popped && !first) first = **popped;
  }
  if (first) return std::unexpected(vector_composite_error_from_gpu(*first));
  return result;
}

bool owned_by(const StagingImage& surface, const GpuExecutor& executor) {
  return surface.device && surface.device == executor.device();
}

std::expected<void, EngineError> check_photograph_shape(const StagingImage& photograph,
                                                        const VectorCompositionRequest& request, std::uint64_t bytes) {
  const bool ok = photograph.width == request.width && photograph.height == request.height &&
                  photograph.byte_length == bytes && photograph.buffer && photograph.buffer->size() == bytes &&
                  (photograph.buffer->usage() & gpu::BufferUsage::Storage) != 0;
  if (!ok) return std::unexpected(EngineError::unsupported_operation("vector photograph handle shape/usage differs"));
  return {};
}

std::uint64_t elapsed_us(gpu::Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

EngineError vector_composite_error_from_gpu(const gpu::Error& error) {
  return vector_composite_error_from_text(error.text());
}
EngineError vector_composite_error_from_text(std::string_view text) {
  return EngineError::unsupported_operation(fmt::format("vector GPU composite: {}", text));
}
EngineError vector_composite_error_from_failure(const RenderFailure& failure) {
  std::string text = failure.message;
  if (text.empty()) {
    switch (failure.kind) {
      case RenderFailureKind::DeviceLost: text = "GPU device lost"; break;
      case RenderFailureKind::IdentityMismatch: text = "GPU work belongs to another executor"; break;
      default: text = fmt::format("GPU failure {}", static_cast<int>(failure.kind)); break;
    }
  }
  return vector_composite_error_from_text(text);
}

std::expected<void, EngineError> check_vector_cancel(const VectorCancel& cancel) {
  if (cancel && cancel()) return std::unexpected(cancelled());
  return {};
}

std::pair<std::uint32_t, std::uint32_t> vector_blend_workgroups(std::uint32_t width, std::uint32_t height) {
  return {width / 8 + (width % 8 != 0 ? 1 : 0), height / 8 + (height % 8 != 0 ? 1 : 0)};
}

bool vector_tile_fits(const gpu::Limits& limits, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = tile_bytes(width, height);
  const auto [gx, gy] = vector_blend_workgroups(width, height);
  return limits.max_buffer_size >= bytes && limits.max_storage_buffer_binding_size >= bytes &&
         limits.max_compute_workgroups_per_dimension >= gx && limits.max_compute_workgroups_per_dimension >= gy &&
         limits.max_compute_invocations_per_workgroup >= 64 && limits.max_compute_workgroup_size_x >= 8 &&
         limits.max_compute_workgroup_size_y >= 8 && limits.max_storage_buffers_per_shader_stage >= 4;
}

std::expected<std::uint64_t, EngineError> require_vector_executor_owner_thread(const GpuExecutor& executor,
                                                                               const VectorCompositionRequest& request) {
  if (!executor.on_owner_thread()) {
    return std::unexpected(EngineError::unsupported_operation("vector executor used off owner thread"));
  }
  if (auto r = validate_vector_tile_request(request); !r) return std::unexpected(r.error());
  const std::uint64_t pixels = std::uint64_t{request.width} * request.height;
  if (pixels > (std::uint64_t{1} << 60) - 1) {
    return std::unexpected(EngineError::unsupported_operation("vector allocation product overflow"));
  }
  if (!vector_tile_fits(executor.device()->limits(), request.width, request.height)) {
    return std::unexpected(EngineError::unsupported_operation("vector tile exceeds GPU buffer/dispatch limits"));
  }
  return pixels * 16;
}

std::expected<std::shared_ptr<gpu::ComputePipeline>, EngineError> build_vector_blend_pipeline(GpuExecutor& executor) {
  return with_vector_error_scopes(
      executor, [&]() -> std::expected<std::shared_ptr<gpu::ComputePipeline>, EngineError> {
        auto p = executor.cached_pipeline(kVectorBlendPipeline, gpu::shaders::vector_blend_comp);
        if (!p) return std::unexpected(vector_composite_error_from_gpu(p.error()));
        return *p;
      });
}

std::expected<StagingImage, EngineError> new_vector_isolation_surface(GpuExecutor& executor, std::uint64_t byte_size,
                                                                      std::uint32_t width, std::uint32_t height) {
  return with_vector_error_scopes(executor, [&]() -> std::expected<StagingImage, EngineError> {
    auto buffer = executor.device()->create_buffer({"vector-transparent-isolation", byte_size, kVectorSurfaceUsage});
    if (!buffer) return std::unexpected(vector_composite_error_from_gpu(buffer.error()));
    return new_staging_image(executor.device(), *buffer, width, height, 0);
  });
}

std::expected<void, EngineError> wait_vector_submission(GpuExecutor& executor, gpu::SubmissionIndex index) {
  auto waited = executor.device()->wait(index, kVectorWaitTimeout);
  if (!waited) return std::unexpected(vector_composite_error_from_gpu(waited.error()));
  if (*waited != gpu::WaitStatus::Complete) {
    return std::unexpected(
        vector_composite_error_from_text(fmt::format("GPU submission {} did not complete within 10 s", index)));
  }
  return {};
}

std::expected<VectorUpload, EngineError> upload_vector_surface(GpuExecutor& executor, std::span<const float> samples,
                                                               std::uint32_t width, std::uint32_t height,
                                                               const VectorCancel& cancel) {
  if (auto c = check_vector_cancel(cancel); !c) return std::unexpected(c.error());
  auto buffer = executor.device()->create_buffer({"vector-associated-source", samples.size_bytes(), kVectorSurfaceUsage});
  if (!buffer) return std::unexpected(vector_composite_error_from_gpu(buffer.error()));
  // Little-endian 32-bit floats, as the host holds them.
  auto bytes = std::make_shared<std::vector<std::byte>>(samples.size_bytes());
  if (!samples.empty()) std::memcpy(bytes->data(), samples.data(), samples.size_bytes());
  executor.queue().write_buffer(*buffer, 0, *bytes);
  StagingImage surface = new_staging_image(executor.device(), *buffer, width, height, 0);
  surface.byte_length = tile_bytes(width, height);
  return VectorUpload{std::move(surface), std::move(bytes)};
}

std::expected<StagingImage, EngineError> upload_vector_surface_and_wait(GpuExecutor& executor,
                                                                        std::span<const float> samples,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        const VectorCancel& cancel) {
  auto up = upload_vector_surface(executor, samples, width, height, cancel);
  if (!up) return std::unexpected(up.error());
  auto encoder = executor.device()->create_command_encoder("vector-upload");
  auto cb = encoder->finish();
  if (!cb) return std::unexpected(vector_composite_error_from_gpu(cb.error()));
  auto index = executor.queue().submit(*cb);
  if (!index) return std::unexpected(vector_composite_error_from_gpu(index.error()));
  if (auto w = wait_vector_submission(executor, *index); !w) return std::unexpected(w.error());
  up->staging.reset();
  if (auto c = check_vector_cancel(cancel); !c) return std::unexpected(c.error());
  return std::move(up->surface);
}

gpu::Result<StagingImage> record_vector_blend_pass(const VectorBlendContext& context, gpu::CommandEncoder& encoder,
                                                   const StagingImage& backdrop, const StagingImage& source,
                                                   std::uint32_t mode, float opacity) {
  gpu::Device& device = *context.executor->device();
  auto output =
      device.create_buffer({"vector-associated-output", tile_bytes(context.width, context.height), kVectorSurfaceUsage});
  if (!output) return std::unexpected(output.error());
  auto params = device.create_buffer({"vector-eight-word-params", sizeof(VectorBlendParams), kVectorSurfaceUsage});
  if (!params) return std::unexpected(params.error());
  const VectorBlendParams record{context.width, context.height, mode, 0, opacity, 0.0f, 0.0f, 0.0f};
  context.executor->queue().write_buffer(*params, 0, std::as_bytes(std::span(&record, 1)));
  auto layout = context.pipeline->get_bind_group_layout(0);
  if (!layout) return std::unexpected(layout.error());
  auto group = device.create_bind_group(
      {"vector-blend-bindings", *layout, {{0, *params}, {1, backdrop.buffer}, {2, source.buffer}, {3, *output}}});
  if (!group) return std::unexpected(group.error());
  auto pass = encoder.begin_compute_pass("vector-blend-pass");
  pass.set_pipeline(context.pipeline);
  pass.set_bind_group(0, *group);
  const auto [gx, gy] = vector_blend_workgroups(context.width, context.height);
  pass.dispatch(gx, gy, 1);
  pass.end();
  return new_staging_image(context.executor->device(), *output, context.width, context.height, 0);
}

std::expected<StagingImage, EngineError> blend_vector_surfaces(const VectorBlendContext& context,
                                                               const StagingImage& backdrop,
                                                               const StagingImage& source, std::uint32_t mode,
                                                               float opacity) {
  if (auto c = check_vector_cancel(context.cancel); !c) return std::unexpected(c.error());
  auto encoder = context.executor->device()->create_command_encoder("vector-isolated-blend");
  auto out = record_vector_blend_pass(context, *encoder, backdrop, source, mode, opacity);
  if (!out) return std::unexpected(vector_composite_error_from_gpu(out.error()));
  auto cb = encoder->finish();
  if (!cb) return std::unexpected(vector_composite_error_from_gpu(cb.error()));
  auto index = context.executor->queue().submit(*cb);
  if (!index) return std::unexpected(vector_composite_error_from_gpu(index.error()));
  if (auto w = wait_vector_submission(*context.executor, *index); !w) return std::unexpected(w.error());
  if (auto c = check_vector_cancel(context.cancel); !c) return std::unexpected(c.error());
  return std::move(*out);
}

std::expected<StagingImage, EngineError> compose_vector_nodes(const VectorBlendContext& context,
                                                              const StagingImage& base,
                                                              const std::vector<VectorNode>& nodes) {
  StagingImage s = base;
  for (const VectorNode& node : nodes) {
    if (auto c = check_vector_cancel(context.cancel); !c) return std::unexpected(c.error());
    if (const VectorLeaf* leaf = node.leaf()) {
      auto l = upload_vector_surface_and_wait(*context.executor, *leaf->samples, context.width, context.height,
                                              context.cancel);
      if (!l) return std::unexpected(l.error());
      auto blended = blend_vector_surfaces(context, s, *l, leaf->blend, leaf->opacity);
      if (!blended) return std::unexpected(blended.error());
      s = std::move(*blended);
      continue;
    }
    const VectorGroup& group = *node.group();
    auto g = compose_vector_nodes(context, context.isolation, group.children);
    if (!g) return std::unexpected(g.error());
    if (group.underlay) {
      auto u = upload_vector_surface_and_wait(*context.executor, *group.underlay, context.width, context.height,
                                              context.cancel);
      if (!u) return std::unexpected(u.error());
      g = blend_vector_surfaces(context, *u, *g, 0, 1.0f);
      if (!g) return std::unexpected(g.error());
    }
    auto blended = blend_vector_surfaces(context, s, *g, group.blend, group.opacity);
    if (!blended) return std::unexpected(blended.error());
    s = std::move(*blended);
  }
  return s;
}

const std::vector<VectorNode>& group_children_at_path(const std::vector<VectorNode>& root,
                                                      std::span<const std::size_t> path) {
  const std::vector<VectorNode>* list = &root;
  for (std::size_t index : path) list = &(*list)[index].group()->children;
  return *list;
}

// ---------------------------------------------------------------- blocking composition

std::expected<ComposedVector, EngineError> VectorBlend::compose(GpuExecutor& executor, const StagingImage& backdrop,
                                                                const VectorCompositionRequest& request,
                                                                std::uint64_t guard_bytes, const VectorCancel& cancel) {
  if (auto c = check_vector_cancel(cancel); !c) return std::unexpected(c.error());
  if (!owned_by(backdrop, executor)) {
    return std::unexpected(EngineError::unsupported_operation("vector photograph belongs to another executor"));
  }
  if (auto v = validate_vector_surface_request(request); !v) return std::unexpected(v.error());
  auto n = require_vector_executor_owner_thread(executor, request);
  if (!n) return std::unexpected(n.error());
  if (auto s = check_photograph_shape(backdrop, request, *n); !s) return std::unexpected(s.error());
  if (guard_bytes < *n) return std::unexpected(EngineError::unsupported_operation("vector composition guard is undersized"));
  if (request.nodes.empty()) return ComposedVector{backdrop, 0};

  const auto start = executor.device()->clock().now();
  auto pipeline = build_vector_blend_pipeline(executor);
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto c = check_vector_cancel(cancel); !c) return std::unexpected(c.error());

  return with_vector_error_scopes(executor, [&]() -> std::expected<ComposedVector, EngineError> {
    auto isolation = new_vector_isolation_surface(executor, *n, request.width, request.height);
    if (!isolation) return std::unexpected(isolation.error());
    VectorBlendContext context{*isolation, &executor, *pipeline, cancel, request.width, request.height};
    auto composed = compose_vector_nodes(context, backdrop, request.nodes);
    if (!composed) return std::unexpected(composed.error());
    if (auto c = check_vector_cancel(cancel); !c) return std::unexpected(c.error());
    composed->byte_length = *n;
    return ComposedVector{std::move(*composed), elapsed_us(executor.device()->clock().now() - start)};
  });
}

// ---------------------------------------------------------------- continuation

namespace {

// Records one step into an encoder of its own, submits it inside the
// executor's error scopes and tracks its completion.
template <class Record>
std::expected<VectorPendingStep, RenderFailure> submit_vector_step(GpuExecutor& executor, VectorStepKind kind,
                                                                   Record&& record) {
  if (auto r = require_executor_owner_thread(executor); !r) return std::unexpected(r.error());
  if (auto f = take_captured_gpu_error(executor.error_state())) return std::unexpected(*f);
  return with_error_scopes(executor, [&]() -> std::expected<VectorPendingStep, RenderFailure> {
    auto encoder = executor.device()->create_command_encoder("qor2-interactive-submit");
    std::shared_ptr<const std::vector<std::byte>> staging;
    gpu::Result<StagingImage> output = record(*encoder, staging);
    if (!output) return std::unexpected(RenderFailure::of(RenderFailureKind::Unsupported, output.error().text()));
    auto cb = encoder->finish();
    if (!cb) return std::unexpected(RenderFailure::of(RenderFailureKind::Unsupported, cb.error().text()));
    auto index = executor.queue().submit(*cb);
    if (!index) return std::unexpected(render_failure_from_gpu_error(index.error()));
    VectorPendingStep step;
    step.kind = kind;
    step.submission = track_submission(executor, std::move(*output));
    step.staging = std::move(staging);
    return step;
  });
}

std::expected<VectorPendingStep, RenderFailure> submit_vector_upload_step(GpuExecutor& executor, VectorStepKind kind,
                                                                          const VectorContinuation& c,
                                                                          const VectorSamples& samples) {
  return submit_vector_step(executor, kind,
                            [&](gpu::CommandEncoder&, std::shared_ptr<const std::vector<std::byte>>& staging)
                                -> gpu::Result<StagingImage> {
                              auto up = upload_vector_surface(executor, *samples, c.isolation.width,
                                                              c.isolation.height, nullptr);
                              if (!up) return std::unexpected(gpu::Error{gpu::ErrorType::Internal, up.error().text()});
                              staging = std::move(up->staging);
                              return std::move(up->surface);
                            });
}

std::expected<VectorPendingStep, RenderFailure> submit_vector_blend_step(GpuExecutor& executor, VectorStepKind kind,
                                                                         const VectorContinuation& c,
                                                                         const StagingImage& backdrop,
                                                                         const StagingImage& source,
                                                                         std::uint32_t mode, float opacity) {
  VectorBlendContext context{c.isolation, &executor, c.pipeline, nullptr, c.isolation.width, c.isolation.height};
  return submit_vector_step(
      executor, kind,
      [&](gpu::CommandEncoder& encoder, std::shared_ptr<const std::vector<std::byte>>&) -> gpu::Result<StagingImage> {
        return record_vector_blend_pass(context, encoder, backdrop, source, mode, opacity);
      });
}

void drop_gpu_objects(VectorContinuation& c) {
  c.pending.reset();
  c.frames.clear();
  c.root_result.reset();
  c.finished = true;
}

}  // namespace

std::expected<VectorContinuation, EngineError> VectorBlend::check_guard(GpuExecutor& executor,
                                                                        const StagingImage& photograph,
                                                                        const VectorCompositionRequest& request,
                                                                        std::uint64_t guard_bytes) {
  if (!owned_by(photograph, executor)) {
    return std::unexpected(EngineError::unsupported_operation("vector photograph belongs to another executor"));
  }
  auto admitted = validate_vector_surface_request(request);
  if (!admitted) return std::unexpected(admitted.error());
  auto required = require_vector_executor_owner_thread(executor, request);
  if (!required) return std::unexpected(required.error());
  if (auto s = check_photograph_shape(photograph, request, *required); !s) return std::unexpected(s.error());
  if (guard_bytes < *admitted) {
    return std::unexpected(EngineError::unsupported_operation("vector composition guard is undersized"));
  }
  auto pipeline = build_vector_blend_pipeline(executor);
  if (!pipeline) return std::unexpected(pipeline.error());
  auto isolation = new_vector_isolation_surface(executor, *required, request.width, request.height);
  if (!isolation) return std::unexpected(isolation.error());
  VectorContinuation c;
  c.request = request;
  c.isolation = std::move(*isolation);
  c.frames.push_back(VectorContinuationFrame{{}, photograph, {}, 0});
  c.pipeline = std::move(*pipeline);
  return c;
}

VectorStepOutcome VectorBlend::run_continuation(VectorContinuation& c, GpuExecutor& executor,
                                                const VectorCancel& cancel) {
  using State = VectorFrameState::Kind;
  if (auto x = check_vector_cancel(cancel); !x) return std::unexpected(x.error());
  if (auto r = require_vector_executor_owner_thread(executor, c.request); !r) return std::unexpected(r.error());
  if (!owned_by(c.isolation, executor)) {
    return std::unexpected(EngineError::unsupported_operation("vector continuation belongs to another executor"));
  }
  if (c.finished) return std::nullopt;

  if (c.pending) {
    auto polled = wait_gpu_submission(executor, c.pending->submission);
    if (!polled) return std::unexpected(vector_composite_error_from_failure(polled.error()));
    if (!polled->has_value()) return std::nullopt;
    VectorPendingStep step = std::move(*c.pending);
    c.pending.reset();
    StagingImage output = std::move((*polled)->image);
    VectorContinuationFrame& top = c.frames.back();
    switch (step.kind) {
      case VectorStepKind::LeafUpload:
      case VectorStepKind::UnderlayComposite:
        top.state = {State::BlendReady, std::move(output), std::nullopt};
        break;
      case VectorStepKind::UnderlayUpload:
        top.state = {State::UnderlayReady, std::move(output), std::move(step.group_surface)};
        break;
      case VectorStepKind::AccumulatorBlend:
        top.accumulator = std::move(output);
        top.next += 1;
        top.state = {};
        break;
    }
    // The upload's bytes are no longer needed once its submission completed.
    step.staging.reset();
  }

  if (c.root_result) {
    StagingImage result = std::move(*c.root_result);
    c.root_result.reset();
    c.finished = true;
    return result;
  }

  VectorContinuationFrame& top = c.frames.back();
  const std::vector<VectorNode>& children = group_children_at_path(c.request.nodes, top.path);
  if (top.state.kind == State::Ready && top.next == children.size()) {
    StagingImage done = std::move(top.accumulator);
    c.frames.pop_back();
    if (!c.frames.empty()) {
      c.frames.back().state = {State::GroupDone, std::move(done), std::nullopt};
    } else {
      c.root_result = std::move(done);
    }
    return std::nullopt;
  }

  VectorFrameState state = std::move(top.state);
  top.state = {State::Taken, std::nullopt, std::nullopt};
  const VectorNode& child = children[top.next];
  std::expected<VectorPendingStep, RenderFailure> submitted = std::unexpected(RenderFailure{});
  switch (state.kind) {
    case State::Ready:
      if (child.group()) {
        std::vector<std::size_t> path = top.path;
        path.push_back(top.next);
        c.frames.push_back(VectorContinuationFrame{std::move(path), c.isolation, {}, 0});
        return std::nullopt;
      }
      submitted = submit_vector_upload_step(executor, VectorStepKind::LeafUpload, c, child.leaf()->samples);
      break;
    case State::Taken:
      return std::unexpected(EngineError::unsupported_operation("vector continuation missing child completion"));
    case State::GroupDone:
      if (child.group()->underlay) {
        submitted = submit_vector_upload_step(executor, VectorStepKind::UnderlayUpload, c, child.group()->underlay);
        if (submitted) submitted->group_surface = std::move(state.surface);
      } else {
        top.state = {State::BlendReady, std::move(state.surface), std::nullopt};
        return std::nullopt;
      }
      break;
    case State::UnderlayReady:
      submitted = submit_vector_blend_step(executor, VectorStepKind::UnderlayComposite, c, *state.surface,
                                           *state.group, 0, 1.0f);
      break;
    case State::BlendReady: {
      const std::uint32_t mode = child.leaf() ? child.leaf()->blend : child.group()->blend;
      const float opacity = child.leaf() ? child.leaf()->opacity : child.group()->opacity;
      submitted = submit_vector_blend_step(executor, VectorStepKind::AccumulatorBlend, c, top.accumulator,
                                           *state.surface, mode, opacity);
      break;
    }
  }
  if (!submitted) return std::unexpected(vector_composite_error_from_failure(submitted.error()));
  c.pending = std::move(*submitted);
  return std::nullopt;
}

std::expected<bool, EngineError> VectorBlend::finish_pending(VectorContinuation& c, GpuExecutor& executor) {
  if (c.pending) {
    auto polled = wait_gpu_submission(executor, c.pending->submission);
    if (!polled) return std::unexpected(vector_composite_error_from_failure(polled.error()));
    if (!polled->has_value()) return false;
  }
  drop_gpu_objects(c);
  return true;
}

bool VectorBlend::release_continuation(VectorContinuation& c, GpuExecutor& executor) {
  auto finished = finish_pending(c, executor);
  // A failed poll (lost device, time-out) leaves nothing to wait for: the GPU
  // layer keeps what the submission uses alive until it is retired.
  if (!finished) {
    drop_gpu_objects(c);
    return true;
  }
  return *finished;
}

}  // namespace orvo::engine::qor2
