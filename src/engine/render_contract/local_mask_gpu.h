#pragma once
// The GPU develop of one output tile: the uploads (source window, curve
// table, colour cube, settings array, local-mask coverage) and the contract
// pass dispatched over the tile in chunks, recorded into the caller's
// command encoder. Nothing is submitted here: the caller finishes and
// submits the encoder, waits, reads the output back and then drops the
// encoding, which keeps alive what the submission reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render_contract/params.h"
#include "gpu/executor/render_failure.h"
#include "gpu/gpu.h"

namespace orvo::engine::render_contract {

using document::RenderFailure;

// What the tile develops share for the life of a GPU device.
struct DevelopGpuContext {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::ComputePipeline> contract_pipeline;
};

// The contract pass's compiled shader ("qor0c-contract", entry main).
const gpu::ShaderSource& contract_shader();

// The contract pipeline with its explicit layout: bindings 0..3 read-only
// storage buffers (settings, curve table, colour cube, source), 4 the
// destination, 5 the coverage texture (a 2D array read by texel loads).
gpu::Result<std::shared_ptr<gpu::ComputePipeline>> create_contract_pipeline(gpu::Device& device);

// A context for `device` with its contract pipeline.
gpu::Result<std::shared_ptr<DevelopGpuContext>> create_develop_gpu_context(
    std::shared_ptr<gpu::Device> device);

// The local-mask inputs the contract pass reads: 7 window words per slot
// (written to settings words 117..144) and the coverage texture, one layer
// per slot. Without prepared raster windows every word is 0 and a 1 x 1 x 4
// zero texture is bound, so raster and final-coverage slots are skipped.
struct LocalMaskGpuInputs {
  std::array<float, 28> window_words{};
  std::shared_ptr<gpu::Texture> coverage_texture;
  std::shared_ptr<gpu::TextureView> coverage_view;
};
gpu::Result<LocalMaskGpuInputs> local_mask_zero_inputs(gpu::Device& device);

// One prepared raster-mask slot of a tile: the texels of a window of the
// slot's coverage field (row-major, 0..1) and where that window lies in the
// field. Final coverage (the slot kind that carries prepared coverage, the
// inversion applied) is uploaded as 32-bit floats; plain raster windows as
// bytes. The raster-mask planner fills these; until it exists callers pass
// none and the zero inputs are bound.
struct RasterMaskWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t raster_width = 0;
  std::uint32_t raster_height = 0;
  bool final_coverage = false;
  std::vector<float> texels;  // width x height
};
using RasterMaskSlots = std::array<std::optional<RasterMaskWindow>, 4>;

// The coverage texture "s1-local-mask-windows" (R8Unorm, or R32Float when a
// filled slot holds final coverage) sized to the largest window, layer s
// holding slot s's texels from (0, 0), and the window words of the slots.
// Fails with a text when a window's texels do not match its size or the
// texture would exceed the device's limits.
std::expected<LocalMaskGpuInputs, std::string> upload_local_mask_buffers(gpu::Device& device,
                                                                         const RasterMaskSlots& slots);

// Whether the record needs the whole-image develop-product passes (lighting,
// lens blur, dehaze, clarity, texture); a NaN counts as a change.
bool needs_product_pass(const RenderContractParams& p);

struct DevelopTileGpuInputs {
  std::vector<float> source;        // RGBA floats of the tile grown by `halo`
  const RasterMaskSlots* raster_masks = nullptr;  // none: the zero inputs
  std::shared_ptr<DevelopGpuContext> gpu;
  std::vector<float>* settings = nullptr;  // packed, with words 53..59 written
  const RenderContractParams* params = nullptr;
  std::uint64_t output_bytes = 0;   // tile width x height x 16
  bool distortion = false;          // the record needs the lens-distortion prepass
  std::uint32_t window_x = 0;
  std::uint32_t window_y = 0;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::uint32_t halo = 0;
  bool detail_statistics = false;   // local clarity or texture statistics were prepared
  gpu::Limits limits;
  std::uint64_t pixel_count = 0;    // tile width x height
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// One recorded contract pass, for callers that check what was recorded.
struct ContractPassRecord {
  std::string label;
  std::uint32_t workgroups = 0;
  std::uint64_t output_offset = 0;  // bytes
  std::uint64_t output_size = 0;    // bytes
  float dispatch_offset = 0;        // settings word 60 of the pass
  std::uint64_t params_bytes = 0;
  std::uint64_t curves_bytes = 0;
  std::uint64_t lut_bytes = 0;
  std::string coverage_label;
};

struct DevelopTileEncoding {
  std::shared_ptr<gpu::Buffer> output;  // "qor2-rendered-f32"
  std::shared_ptr<DevelopGpuContext> gpu;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t encode_micros = 0;
  std::vector<ContractPassRecord> passes;
  // Kept alive until the submission completes.
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  std::vector<std::shared_ptr<gpu::BindGroup>> bind_groups;
  LocalMaskGpuInputs masks;
};

// Records the develop of one tile into `encoder`. The settings array keeps
// the last chunk's word 60 and the window words.
std::expected<DevelopTileEncoding, RenderFailure> encode_gpu_develop_tile(
    DevelopTileGpuInputs inputs, gpu::CommandEncoder& encoder);

// Microseconds from `started` to `now`, saturating.
std::uint64_t elapsed_micros(std::chrono::steady_clock::time_point started,
                             std::chrono::steady_clock::time_point now);

}  // namespace orvo::engine::render_contract
