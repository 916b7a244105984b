#pragma once
// Vector layers on the GPU: the blend of one associated RGBA surface over
// another (shaders/vector_blend.comp), the upload of sample arrays, and the
// composition of a vector-layer tree over a photograph tile, in a blocking
// form (`VectorBlend::compose`, `compose_vector_nodes`) and a resumable one
// (`VectorContinuation`, one GPU submission per `VectorBlend::run_continuation`
// call, never waiting).
//
// Composition order of a node list over a backdrop S, bottom first:
//   leaf:  S = blend(S, upload(samples), leaf blend, leaf opacity);
//   group: G = its children over the transparent isolation surface; with an
//          underlay U, G = blend(U, G, source-over, 1); S = blend(S, G, group
//          blend, group opacity).
// Every blend writes a new surface; inputs are never modified.
//
// Vector surfaces are `StagingImage`s over one buffer with the usages
// storage, copy source and copy destination, width x height x 16 bytes; the
// executor that owns one is the one whose device made its buffer. Failures
// are `EngineError::UnsupportedOperation` values unless a request check says
// otherwise. Everything here runs on the executor's owner thread (any thread
// for an unbound executor).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/qor2/vector_blend_gpu/vector_request.h"
#include "gpu/executor/executor.h"

namespace orvo::engine::qor2 {

// Storage | copy destination | copy source.
inline constexpr std::uint32_t kVectorSurfaceUsage =
    gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc;
static_assert(kVectorSurfaceUsage == 140);

inline constexpr std::string_view kVectorBlendPipeline = "vector-blend-pipeline";
inline constexpr auto kVectorWaitTimeout = std::chrono::seconds(10);

// Answers whether the work is to stop; may be set from any thread.
using VectorCancel = std::function<bool()>;

// The shader's parameter record, eight 32-bit words.
struct VectorBlendParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mode = 0;  // `BlendMode` code; any other code blends as source-over
  std::uint32_t pad = 0;   // always 0
  float opacity = 1.0f;
  float pad1 = 0.0f, pad2 = 0.0f, pad3 = 0.0f;
};
static_assert(sizeof(VectorBlendParams) == 32);

// "vector GPU composite: " followed by the error's text.
EngineError vector_composite_error_from_gpu(const gpu::Error& error);
EngineError vector_composite_error_from_text(std::string_view text);
EngineError vector_composite_error_from_failure(const document::RenderFailure& failure);

std::expected<void, EngineError> check_vector_cancel(const VectorCancel& cancel);

// Whether a device with `limits` can run a blend of width x height pixels:
// buffers and storage bindings of its byte size, four storage buffers, an
// 8 x 8 workgroup and enough workgroups per dimension.
bool vector_tile_fits(const gpu::Limits& limits, std::uint32_t width, std::uint32_t height);
// Workgroups of one blend dispatch: ceil(width / 8) x ceil(height / 8).
std::pair<std::uint32_t, std::uint32_t> vector_blend_workgroups(std::uint32_t width, std::uint32_t height);

// Owner thread, tile checks and device limits; the tile's byte size.
std::expected<std::uint64_t, EngineError> require_vector_executor_owner_thread(const GpuExecutor& executor,
                                                                               const VectorCompositionRequest& request);

// The blend pipeline, built on first use and cached by the executor.
std::expected<std::shared_ptr<gpu::ComputePipeline>, EngineError> build_vector_blend_pipeline(GpuExecutor& executor);

// A new transparent surface ("vector-transparent-isolation"): zeroed by the
// GPU layer's guarantee, never by a clear pass.
std::expected<StagingImage, EngineError> new_vector_isolation_surface(GpuExecutor& executor, std::uint64_t byte_size,
                                                                      std::uint32_t width, std::uint32_t height);

// Waits (at most 10 s on the device's clock) for submission `index`.
std::expected<void, EngineError> wait_vector_submission(GpuExecutor& executor, gpu::SubmissionIndex index);

// What a blend needs besides its two surfaces.
struct VectorBlendContext {
  StagingImage isolation;
  GpuExecutor* executor = nullptr;
  std::shared_ptr<gpu::ComputePipeline> pipeline;
  VectorCancel cancel;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct VectorUpload {
  StagingImage surface;
  // The uploaded bytes; keep them until the submission that carries the
  // upload has completed.
  std::shared_ptr<const std::vector<std::byte>> staging;
};

// Creates a "vector-associated-source" buffer and writes the samples into it
// through the queue (taking effect with the next submission); no submit.
std::expected<VectorUpload, EngineError> upload_vector_surface(GpuExecutor& executor, std::span<const float> samples,
                                                               std::uint32_t width, std::uint32_t height,
                                                               const VectorCancel& cancel);
// The same, then an empty submission that is waited for.
std::expected<StagingImage, EngineError> upload_vector_surface_and_wait(GpuExecutor& executor,
                                                                        std::span<const float> samples,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        const VectorCancel& cancel);

// Records one blend into the caller's encoder; returns the output surface.
gpu::Result<StagingImage> record_vector_blend_pass(const VectorBlendContext& context, gpu::CommandEncoder& encoder,
                                                   const StagingImage& backdrop, const StagingImage& source,
                                                   std::uint32_t mode, float opacity);

// One self-contained blend: submitted and waited for.
std::expected<StagingImage, EngineError> blend_vector_surfaces(const VectorBlendContext& context,
                                                               const StagingImage& backdrop,
                                                               const StagingImage& source, std::uint32_t mode,
                                                               float opacity);

// The synchronous composer: `nodes` over `base`, blocking on every step.
std::expected<StagingImage, EngineError> compose_vector_nodes(const VectorBlendContext& context,
                                                              const StagingImage& base,
                                                              const std::vector<VectorNode>& nodes);

// The node list of the group `path` leads to (child indices from the root).
const std::vector<VectorNode>& group_children_at_path(const std::vector<VectorNode>& root,
                                                      std::span<const std::size_t> path);

// ---------------------------------------------------------------- continuation

enum class VectorStepKind : std::uint8_t { LeafUpload, UnderlayUpload, UnderlayComposite, AccumulatorBlend };

struct VectorPendingStep {
  VectorStepKind kind = VectorStepKind::LeafUpload;
  PendingGpuSubmission submission;  // carries the step's output surface
  std::shared_ptr<const std::vector<std::byte>> staging;
  std::optional<StagingImage> group_surface;  // an underlay upload's group
};

struct VectorFrameState {
  enum class Kind : std::uint8_t { Ready, Taken, GroupDone, UnderlayReady, BlendReady } kind = Kind::Ready;
  std::optional<StagingImage> surface;  // GroupDone: the group; UnderlayReady: the underlay; BlendReady: the child
  std::optional<StagingImage> group;    // UnderlayReady: the group surface
};

struct VectorContinuationFrame {
  std::vector<std::size_t> path;
  StagingImage accumulator;
  VectorFrameState state;
  std::size_t next = 0;
};

struct VectorContinuation {
  VectorCompositionRequest request;
  StagingImage isolation;
  std::vector<VectorContinuationFrame> frames;  // back() is the top
  std::optional<StagingImage> root_result;
  std::optional<VectorPendingStep> pending;
  std::shared_ptr<gpu::ComputePipeline> pipeline;
  bool finished = false;
};

// The outcome of one continuation call: nothing yet (or already handed out),
// or the composed surface.
using VectorStepOutcome = std::expected<std::optional<StagingImage>, EngineError>;

struct ComposedVector {
  StagingImage photograph;
  std::uint64_t elapsed_us = 0;
};

struct VectorBlend {
  // The blocking composition of `request` over `backdrop`, inside GPU error
  // scopes; `guard_bytes` is what the caller holds reserved.
  static std::expected<ComposedVector, EngineError> compose(GpuExecutor& executor, const StagingImage& backdrop,
                                                            const VectorCompositionRequest& request,
                                                            std::uint64_t guard_bytes, const VectorCancel& cancel);
  // Checks a resumable composition of `request` over `photograph` and starts it.
  static std::expected<VectorContinuation, EngineError> check_guard(GpuExecutor& executor,
                                                                    const StagingImage& photograph,
                                                                    const VectorCompositionRequest& request,
                                                                    std::uint64_t guard_bytes);
  // One step: at most one submission, never a wait.
  static VectorStepOutcome run_continuation(VectorContinuation& continuation, GpuExecutor& executor,
                                            const VectorCancel& cancel);
  // After cancellation: true once the pending work has drained and the
  // continuation holds no GPU objects; false while a step is still running.
  static std::expected<bool, EngineError> finish_pending(VectorContinuation& continuation, GpuExecutor& executor);
  // Whether the continuation may be dropped now (no step on the GPU); drains
  // it like finish_pending.
  static bool release_continuation(VectorContinuation& continuation, GpuExecutor& executor);
};

}  // namespace orvo::engine::qor2
