#include "engine/render_contract/local_mask_gpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "engine/render_contract/gpu_shared.h"
#include "engine/render_contract/lighting.h"
#include "gpu/shader_source.h"

ORVO_GPU_SHADER(contract_comp)

namespace orvo::engine::render_contract {

namespace {

using document::RenderFailureKind;

constexpr std::string_view kLimitsIncompatible = "device dispatch/alignment limits incompatible";
constexpr std::string_view kProductRoute =
    "develop product passes (lighting, lens blur, dehaze, clarity, texture) are not available "
    "on the GPU tile path";
constexpr std::string_view kDetailRoute = "local detail passes are not available on the GPU tile path";
constexpr std::string_view kDistortionRoute =
    "distortion requires image-space resampling and is not implemented";

RenderFailure unsupported(std::string_view text) {
  return RenderFailure::of(RenderFailureKind::Unsupported, text);
}

RenderFailure gpu_failure(const gpu::Error& e) {
  return RenderFailure::of(e.type == gpu::ErrorType::Validation ? RenderFailureKind::GpuValidation
                                                                 : RenderFailureKind::GpuExecution,
                           e.text());
}

bool not_zero(float v) { return !(v == 0.0f); }  // NaN counts as not zero

}  // namespace

const gpu::ShaderSource& contract_shader() { return gpu::shaders::contract_comp; }

gpu::Result<std::shared_ptr<gpu::ComputePipeline>> create_contract_pipeline(gpu::Device& device) {
  auto module = device.create_shader_module(contract_shader());
  if (!module) return std::unexpected(module.error());
  gpu::BindGroupLayoutDescriptor bgl;
  bgl.label = "qor0c-bgl";
  for (std::uint32_t b = 0; b < 6; ++b) {
    gpu::BindGroupLayoutEntry e;
    e.binding = b;
    e.visibility = gpu::ShaderStageBit::Compute;
    if (b < 4) {
      e.type = gpu::BindingType::ReadOnlyStorageBuffer;
    } else if (b == 4) {
      e.type = gpu::BindingType::StorageBuffer;
    } else {
      e.type = gpu::BindingType::Texture;
      e.sample_type = gpu::TextureSampleType::UnfilterableFloat;
      e.view_dimension = gpu::ViewDimension::D2Array;
    }
    bgl.entries.push_back(e);
  }
  auto group_layout = device.create_bind_group_layout(bgl);
  if (!group_layout) return std::unexpected(group_layout.error());
  auto layout = device.create_pipeline_layout({"qor0c-layout", {*group_layout}});
  if (!layout) return std::unexpected(layout.error());
  return device.create_compute_pipeline({"qor0c-pipeline", *layout, *module, "main"});
}

gpu::Result<std::shared_ptr<DevelopGpuContext>> create_develop_gpu_context(
    std::shared_ptr<gpu::Device> device) {
  auto pipeline = create_contract_pipeline(*device);
  if (!pipeline) return std::unexpected(pipeline.error());
  auto ctx = std::make_shared<DevelopGpuContext>();
  ctx->device = std::move(device);
  ctx->contract_pipeline = std::move(*pipeline);
  return ctx;
}

gpu::Result<LocalMaskGpuInputs> local_mask_zero_inputs(gpu::Device& device) {
  LocalMaskGpuInputs out;
  auto texture = device.create_texture({"s1-local-mask-zero-dummy",
                                        {1, 1, 4},
                                        gpu::TextureFormat::R8Unorm,
                                        gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
  if (!texture) return std::unexpected(texture.error());
  const std::array<std::byte, 4> zeros{};
  device.queue().write_texture({*texture, 0, 0, 0}, zeros, {0, 1, 1}, {1, 1, 4});
  auto view = device.create_view(*texture, {"s1-local-mask-zero-array", gpu::ViewDimension::D2Array, 0, 4});
  if (!view) return std::unexpected(view.error());
  out.coverage_texture = std::move(*texture);
  out.coverage_view = std::move(*view);
  return out;
}

std::expected<LocalMaskGpuInputs, std::string> upload_local_mask_buffers(gpu::Device& device,
                                                                         const RasterMaskSlots& slots) {
  std::uint32_t w = 1, h = 1;
  bool floats = false;
  for (const auto& slot : slots) {
    if (!slot) continue;
    if (slot->width == 0 || slot->height == 0 ||
        slot->texels.size() != std::size_t{slot->width} * slot->height) {
      return std::unexpected("local mask window texels do not match the window size");
    }
    w = std::max(w, slot->width);
    h = std::max(h, slot->height);
    floats = floats || slot->final_coverage;
  }
  const std::uint32_t side = device.limits().max_texture_dimension_2d;
  if (w > side || h > side) return std::unexpected("local mask window exceeds the texture limits");
  const gpu::TextureFormat format = floats ? gpu::TextureFormat::R32Float : gpu::TextureFormat::R8Unorm;
  auto texture = device.create_texture({"s1-local-mask-windows", {w, h, 4}, format,
                                        gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
  if (!texture) return std::unexpected(texture.error().text());
  LocalMaskGpuInputs out;
  for (std::uint32_t s = 0; s < 4; ++s) {
    const auto& slot = slots[s];
    if (!slot) continue;
    const float words[7] = {1.0f,
                            static_cast<float>(slot->x),
                            static_cast<float>(slot->y),
                            static_cast<float>(slot->width),
                            static_cast<float>(slot->height),
                            static_cast<float>(slot->raster_width),
                            static_cast<float>(slot->raster_height)};
    std::copy(std::begin(words), std::end(words), out.window_words.begin() + 7 * s);
    std::vector<std::byte> bytes;
    if (floats) {
      bytes.resize(slot->texels.size() * 4);
      std::memcpy(bytes.data(), slot->texels.data(), bytes.size());
    } else {
      bytes.reserve(slot->texels.size());
      for (float v : slot->texels) {
        const float scaled = std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        bytes.push_back(static_cast<std::byte>(static_cast<std::uint8_t>(scaled)));
      }
    }
    const std::uint32_t row = slot->width * gpu::bytes_per_texel(format);
    device.queue().write_texture({*texture, 0, 0, s}, bytes, {0, row, slot->height},
                                 {slot->width, slot->height, 1});
  }
  auto view = device.create_view(*texture, {"s1-local-mask-array", gpu::ViewDimension::D2Array, 0, 4});
  if (!view) return std::unexpected(view.error().text());
  out.coverage_texture = std::move(*texture);
  out.coverage_view = std::move(*view);
  return out;
}

bool needs_product_pass(const RenderContractParams& p) {
  if (p.lighting && p.lighting->enabled && is_active(*p.lighting)) return true;
  if (p.lens_blur && p.lens_blur->enabled && p.lens_blur->amount > 0.0f) return true;
  return not_zero(p.develop.dehaze) || not_zero(p.develop.clarity) || not_zero(p.develop.texture);
}

std::uint64_t elapsed_micros(std::chrono::steady_clock::time_point started,
                             std::chrono::steady_clock::time_point now) {
  if (now <= started) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
  return static_cast<std::uint64_t>(ns) / 1000u;
}

std::expected<DevelopTileEncoding, RenderFailure> encode_gpu_develop_tile(
    DevelopTileGpuInputs in, gpu::CommandEncoder& encoder) {
  gpu::Device& device = *in.gpu->device;
  std::vector<float>& settings = *in.settings;
  const RenderContractParams& p = *in.params;
  if (settings.size() < settings_word::white_balance_gains) {
    settings.resize(settings_word::white_balance_gains, 0.0f);
  }

  // Every route refusal comes before anything is recorded.
  if (in.distortion) return std::unexpected(unsupported(kDistortionRoute));
  if (needs_product_pass(p)) return std::unexpected(unsupported(kProductRoute));
  const std::uint32_t chunk = contract_dispatch_chunk(in.limits);
  if (chunk == 0) return std::unexpected(unsupported(kLimitsIncompatible));
  if (in.detail_statistics) return std::unexpected(unsupported(kDetailRoute));

  DevelopTileEncoding enc;
  enc.gpu = in.gpu;
  enc.window_width = in.window_width;
  enc.window_height = in.window_height;
  enc.output_bytes = in.output_bytes;

  if (in.raster_masks != nullptr) {
    auto masks = upload_local_mask_buffers(device, *in.raster_masks);
    if (!masks) return std::unexpected(unsupported(masks.error()));
    enc.masks = std::move(*masks);
  } else {
    auto masks = local_mask_zero_inputs(device);
    if (!masks) return std::unexpected(unsupported(masks.error().text()));
    enc.masks = std::move(*masks);
  }
  for (std::size_t i = 0; i < enc.masks.window_words.size(); ++i) {
    settings[settings_word::raster_windows + i] = enc.masks.window_words[i];
  }

  auto upload = [&](std::string_view label, std::span<const float> words,
                    std::uint32_t usage) -> gpu::Result<std::shared_ptr<gpu::Buffer>> {
    static constexpr float zero = 0.0f;
    const std::span<const float> data = words.empty() ? std::span<const float>(&zero, 1) : words;
    auto buf = device.create_buffer({std::string(label), data.size_bytes(), usage});
    if (!buf) return buf;
    device.queue().write_buffer(*buf, 0, std::as_bytes(data));
    enc.buffers.push_back(*buf);
    return buf;
  };
  using gpu::BufferUsage::CopyDst;
  using gpu::BufferUsage::CopySrc;
  using gpu::BufferUsage::Storage;
  auto curves = upload("qor2-curves", p.curves, Storage | CopyDst);
  if (!curves) return std::unexpected(gpu_failure(curves.error()));
  auto lut = upload("qor2-lut", p.lut, Storage | CopyDst);
  if (!lut) return std::unexpected(gpu_failure(lut.error()));
  auto source = upload("qor2-source-f32", in.source, Storage | CopyDst);
  if (!source) return std::unexpected(gpu_failure(source.error()));
  std::vector<float>().swap(in.source);
  auto output = device.create_buffer({"qor2-rendered-f32", std::max<std::uint64_t>(in.output_bytes, 16),
                                      Storage | CopySrc});
  if (!output) return std::unexpected(gpu_failure(output.error()));
  enc.output = *output;

  auto layout = in.gpu->contract_pipeline->get_bind_group_layout(0);
  if (!layout) return std::unexpected(gpu_failure(layout.error()));
  for (std::uint64_t start = 0; start < in.pixel_count;) {
    const std::uint64_t count = std::min<std::uint64_t>(chunk, in.pixel_count - start);
    settings[settings_word::dispatch_offset] = static_cast<float>(start);
    auto params = upload("qor2-params-chunk", settings, Storage | CopyDst);
    if (!params) return std::unexpected(gpu_failure(params.error()));
    auto group = device.create_bind_group(
        {"qor2-tone-chunk",
         *layout,
         {{0, *params}, {1, *curves}, {2, *lut}, {3, *source}, {4, *output, 16 * start, 16 * count},
          {5, enc.masks.coverage_view}}});
    if (!group) return std::unexpected(gpu_failure(group.error()));
    const std::uint32_t groups = static_cast<std::uint32_t>((count + 63) / 64);
    auto pass = encoder.begin_compute_pass("qor2-tone");
    pass.set_pipeline(in.gpu->contract_pipeline);
    pass.set_bind_group(0, *group);
    pass.dispatch(groups, 1, 1);
    pass.end();
    enc.bind_groups.push_back(*group);
    enc.passes.push_back({"qor2-tone", groups, 16 * start, 16 * count,
                          settings[settings_word::dispatch_offset], (*params)->size(),
                          (*curves)->size(), (*lut)->size(),
                          enc.masks.coverage_texture->label()});
    start += count;
  }
  enc.encode_micros = elapsed_micros(in.started, std::chrono::steady_clock::now());
  return enc;
}

}  // namespace orvo::engine::render_contract
