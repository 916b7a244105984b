#include "engine/render_contract/local_mask_gpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/render_contract/develop.h"
#include "engine/render_contract/gpu_shared.h"
#include "gpu/testing.h"

namespace orvo::engine::render_contract {
namespace {

using namespace std::chrono_literals;

// A seeded image with smooth ramps, noise, a few values above 1 (when
// `bright`) and varied alpha.
std::vector<float> test_image(std::uint32_t w, std::uint32_t h, bool bright, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
  std::vector<float> img(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float* px = &img[(std::size_t{y} * w + x) * 4];
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
      px[0] = std::clamp(u + noise(rng), 0.0f, 1.0f);
      px[1] = std::clamp(0.5f * (u + v) + noise(rng), 0.0f, 1.0f);
      px[2] = std::clamp(1.0f - v + noise(rng), 0.0f, 1.0f);
      px[3] = (x + y) % 29 == 0 ? 0.0f : ((x * 7 + y) % 13 == 0 ? 0.5f : 1.0f);
      if (bright && (x * 3 + y * 5) % 11 == 0) px[0] = 1.0f + 2.0f * u;
    }
  }
  return img;
}

// The tile window grown by `halo`, with edge pixels repeated outside the image.
std::vector<float> grown_window(const std::vector<float>& img, std::uint32_t iw, std::uint32_t ih,
                                geometry::PixelWindow t, std::uint32_t halo) {
  std::vector<float> out;
  const std::int64_t x0 = std::int64_t{t.x} - halo, y0 = std::int64_t{t.y} - halo;
  for (std::int64_t y = y0; y < y0 + t.height + 2 * std::int64_t{halo}; ++y) {
    for (std::int64_t x = x0; x < x0 + t.width + 2 * std::int64_t{halo}; ++x) {
      const std::int64_t cx = std::clamp<std::int64_t>(x, 0, iw - 1);
      const std::int64_t cy = std::clamp<std::int64_t>(y, 0, ih - 1);
      const float* px = &img[static_cast<std::size_t>((cy * iw + cx) * 4)];
      out.insert(out.end(), px, px + 4);
    }
  }
  return out;
}

class ContractGpu : public ::testing::Test {
 protected:
  // One device and pipeline for the suite: compiling the shader is the slow part.
  static void SetUpTestSuite() {
    auto adapter = gpu::testing::adapter();
    if (adapter == nullptr) return;
    gpu::DeviceDescriptor dd;
    dd.label = "contract-test";
    auto device = adapter->request_device(dd);
    if (!device) return;
    auto ctx = create_develop_gpu_context(*device);
    if (ctx) shared_ctx() = *ctx;
  }
  static void TearDownTestSuite() { shared_ctx().reset(); }
  static std::shared_ptr<DevelopGpuContext>& shared_ctx() {
    static std::shared_ptr<DevelopGpuContext> ctx;
    return ctx;
  }
  void SetUp() override {
    ctx_ = shared_ctx();
    ASSERT_NE(ctx_, nullptr) << "no Vulkan device with the contract pipeline";
  }
  void TearDown() override {
    EXPECT_THAT(gpu::testing::take_validation_messages(), ::testing::IsEmpty());
  }

  struct Developed {
    std::vector<float> gpu;
    std::vector<float> cpu;
    DevelopTileEncoding encoding;
  };

  // Develops tile `t` of the image on both sides from the same source window.
  Developed develop_both(const RenderContractParams& p, const std::vector<float>& img,
                         std::uint32_t iw, std::uint32_t ih, geometry::PixelWindow t) {
    Developed d;
    const auto halo = develop_source_halo(p, iw, ih, iw, ih);
    EXPECT_TRUE(halo.has_value());
    const std::vector<float> src = grown_window(img, iw, ih, t, *halo);
    auto cpu = develop_window(src, t, iw, ih, p);
    EXPECT_TRUE(cpu.has_value()) << cpu.error().text;
    if (cpu) d.cpu = std::move(*cpu);

    std::vector<float> settings = pack_contract_uniforms(p);
    write_tile_geometry(settings, {t.width, t.height, t.x, t.y, iw, ih, *halo});
    const std::uint64_t pixels = std::uint64_t{t.width} * t.height;
    DevelopTileGpuInputs in;
    in.source = src;
    in.gpu = ctx_;
    in.settings = &settings;
    in.params = &p;
    in.output_bytes = pixels * 16;
    in.window_x = t.x;
    in.window_y = t.y;
    in.window_width = t.width;
    in.window_height = t.height;
    in.image_width = iw;
    in.image_height = ih;
    in.halo = *halo;
    in.limits = ctx_->device->limits();
    in.pixel_count = pixels;
    auto encoder = ctx_->device->create_command_encoder("contract-test");
    auto enc = encode_gpu_develop_tile(std::move(in), *encoder);
    EXPECT_TRUE(enc.has_value()) << enc.error().message;
    if (!enc) return d;
    d.gpu = read_back(*encoder, enc->output, pixels * 16);
    d.encoding = std::move(*enc);
    return d;
  }

  std::vector<float> read_back(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::Buffer>& out,
                               std::uint64_t bytes) {
    auto readback = ctx_->device->create_buffer(
        {"contract-readback", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    EXPECT_TRUE(readback.has_value());
    encoder.copy_buffer_to_buffer(out, 0, *readback, 0, bytes);
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    auto index = ctx_->device->queue().submit(*commands);
    EXPECT_TRUE(index.has_value());
    std::optional<gpu::MapStatus> mapped;
    (*readback)->map_async(gpu::MapMode::Read, 0, bytes, [&](gpu::MapStatus s) { mapped = s; });
    for (int i = 0; i < 1000 && !mapped; ++i) {
      (void)ctx_->device->wait(*index, 1s);
      (void)ctx_->device->poll();
    }
    EXPECT_EQ(mapped, gpu::MapStatus::Success);
    std::vector<float> v(bytes / 4);
    auto range = (*readback)->get_mapped_range(0, bytes);
    std::memcpy(v.data(), range.data(), bytes);
    (*readback)->unmap();
    return v;
  }

  std::shared_ptr<DevelopGpuContext> ctx_;
};

// Largest difference: absolute for values up to 1, relative above.
float largest_error(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float scale = std::fmax(1.0f, std::fabs(b[i]));
    worst = std::fmax(worst, std::fabs(a[i] - b[i]) / scale);
    if (std::isnan(a[i]) != std::isnan(b[i])) return INFINITY;
  }
  return worst;
}

int largest_lsb(const std::vector<float>& a, const std::vector<float>& b) {
  int worst = 0;
  auto q = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(q(a[i]) - q(b[i])));
  return worst;
}

std::vector<float> identity_ramp() {
  std::vector<float> c(768);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(i % 256) / 255.0f;
  return c;
}

LocalMask mask_of(LocalMaskShape shape) {
  static std::uint64_t next_id = 1;
  LocalMask m;
  m.id = next_id++;
  m.shape = std::move(shape);
  m.feather = 0.4f;
  return m;
}

struct Case {
  std::string name;
  RenderContractParams params;
  bool pinned;  // the stages this record runs must match bit for bit
  float tolerance = 1e-5f;
};

std::vector<Case> record_table() {
  std::vector<Case> cases;
  auto add = [&](std::string name, bool pinned, auto edit) {
    RenderContractParams p;
    edit(p);
    cases.push_back({std::move(name), std::move(p), pinned, 1e-5f});
  };
  add("neutral", true, [](RenderContractParams&) {});
  add("white balance and exposure", false, [](RenderContractParams& p) {
    p.temperature = 25;
    p.tint = -10;
    p.exposure_ev = 0.7f;
  });
  add("levels", false, [](RenderContractParams& p) { p.levels = {12, 1.6f, 230, 5, 250}; });
  add("curves", false, [](RenderContractParams& p) {
    p.curves = identity_ramp();
    for (std::size_t i = 0; i < 768; ++i) {
      const float x = static_cast<float>(i % 256) / 255.0f;
      p.curves[i] = i < 256 ? x * x : (i < 512 ? std::sqrt(x) : 0.1f + 0.8f * x);
    }
  });
  add("hsl", false, [](RenderContractParams& p) {
    p.hsl[0] = {20, 30, -10};
    p.hsl[4] = {-15, -20, 15};
  });
  add("colour mixer v2", true, [](RenderContractParams& p) {
    p.colour_mixer_v2 = 1;
    p.hsl[0] = {20, 30, -10};
    p.hsl[3] = {-40, -50, 25};
    p.hsl[5] = {10, 80, 5};
  });
  add("shadows and highlights", false, [](RenderContractParams& p) {
    p.shadow_highlight = {40, 60, -30, 30};
  });
  add("colour grading", false, [](RenderContractParams& p) {
    p.colour_grading = ColourGradingParams{};
    p.colour_grading->shadows = {210, 0.5f};
    p.colour_grading->highlights = {40, 0.3f};
    p.colour_grading->balance = -30;
  });
  add("mono mix", false, [](RenderContractParams& p) {
    p.mono_mix = MonoMixParams{};
    p.mono_mix->bw_enabled = true;
    p.mono_mix->bw_mix = {40, 20, -10, 0, 10, -30, 5, 0};
  });
  add("channel mixer", false, [](RenderContractParams& p) {
    p.mono_mix = MonoMixParams{};
    p.mono_mix->mixer_enabled = true;
    p.mono_mix->keep_brightness = true;
    p.mono_mix->matrix[0] = {0.8f, 0.3f, -0.1f, 0.02f};
  });
  add("33 LUT", false, [](RenderContractParams& p) {
    const std::uint32_t n = 33;
    p.lut_size = n;
    p.lut_strength = 0.8f;
    for (std::uint32_t b = 0; b < n; ++b)
      for (std::uint32_t g = 0; g < n; ++g)
        for (std::uint32_t r = 0; r < n; ++r) {
          const float fr = static_cast<float>(r) / 32.0f, fg = static_cast<float>(g) / 32.0f,
                      fb = static_cast<float>(b) / 32.0f;
          p.lut.insert(p.lut.end(), {fg, fb * fb, fr});
        }
  });
  add("vignette and grain", true, [](RenderContractParams& p) {
    p.develop.vignette = -60;
    p.develop.grain = 40;
  });
  add("aberration, sharpen, noise reduction", false, [](RenderContractParams& p) {
    p.develop.chromatic_aberration = 30;
    p.develop.sharpen = 50;
    p.develop.noise_reduction = 20;
  });
  add("blur", false, [](RenderContractParams& p) { p.basic.blur = 0.02f; });
  add("basic", false, [](RenderContractParams& p) {
    p.basic.brightness = 0.05f;
    p.basic.contrast = 0.2f;
    p.basic.saturation = 0.3f;
  });
  add("grayscale, sepia, invert", true, [](RenderContractParams& p) {
    p.basic.grayscale = true;
    p.basic.sepia = true;
    p.basic.invert = true;
  });
  add("tone guard", false, [](RenderContractParams& p) {
    p.extreme_tone_guard = 1;
    p.exposure_ev = 1.5f;
  });
  add("raw white balance", false, [](RenderContractParams& p) {
    p.raw_white_balance = RawWhiteBalance{5000, 0, 6500, 10};
  });
  add("four masks", true, [](RenderContractParams& p) {
    LocalMask a = mask_of(LinearShape<MaskFamily>{{0.1f, 0.2f}, {0.7f, 0.9f}});
    a.adjustments.contrast = 0.3f;
    LocalMask b = mask_of(RadialShape<MaskFamily>{{0.5f, 0.4f}, {0.3f, 0.25f}});
    b.invert = true;
    b.adjustments.saturation = -0.5f;
    b.adjustments.temperature = 20;
    LocalMask c = mask_of(RadialShape<MaskFamily>{{0.8f, 0.2f}, {0.5f, 0.35f}});
    c.adjustments.tint = 15;
    c.local_adjust_v1 = LocalAdjustV1Settings{.amount = 60, .highlights = -30, .shadows = 25};
    LocalMask d = mask_of(RadialShape<MaskFamily>{{0.2f, 0.7f}, {0.4f, 0.4f}});
    d.adjustments.contrast = -0.2f;
    d.local_adjust_v1 = LocalAdjustV1Settings{.amount = 100};
    p.local_masks = {a, b, c, d};
  });
  add("everything on", false, [](RenderContractParams& p) {
    p.temperature = 10;
    p.exposure_ev = 0.3f;
    p.levels = {5, 1.2f, 245, 0, 255};
    p.hsl[2] = {10, 10, 10};
    p.shadow_highlight = {20, 50, -20, 50};
    p.colour_grading = ColourGradingParams{};
    p.colour_grading->midtones = {100, 0.4f};
    p.develop = {.sharpen = 30, .noise_reduction = 10, .vignette = 20, .grain = 10,
                 .chromatic_aberration = 10};
    p.basic = {.brightness = 0.02f, .contrast = 0.1f, .saturation = 0.1f, .blur = 0.01f};
    LocalMask m = mask_of(RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.4f, 0.4f}});
    m.adjustments.exposure = 0.5f;
    p.local_masks = {m};
  });
  // The legacy HSL step takes the hue of near-grey pixels from a difference
  // of a few ulps, and its saturation shift then makes that hue visible: the
  // few-ulp differences of pow and exp2 between the devices grow to about
  // 2e-5 here, still within one 8-bit step.
  cases.back().tolerance = 5e-5f;
  return cases;
}

TEST_F(ContractGpu, RecordsDevelopLikeTheCpuReference) {
  const std::uint32_t iw = 160, ih = 120;
  const std::vector<float> img = test_image(iw, ih, false, 7);
  const geometry::PixelWindow tile{40, 30, 72, 56};
  for (const Case& c : record_table()) {
    const Developed d = develop_both(c.params, img, iw, ih, tile);
    ASSERT_EQ(d.gpu.size(), d.cpu.size()) << c.name;
    const float err = largest_error(d.gpu, d.cpu);
    std::printf("%-40s largest difference %.3g\n", c.name.c_str(), err);
    if (c.pinned) {
      EXPECT_EQ(std::memcmp(d.gpu.data(), d.cpu.data(), d.gpu.size() * 4), 0) << c.name << " " << err;
    }
    EXPECT_LE(err, c.tolerance) << c.name;
    EXPECT_LE(largest_lsb(d.gpu, d.cpu), 1) << c.name;
  }
}

TEST_F(ContractGpu, ExtendedRangeKeepsValuesAboveWhite) {
  const std::uint32_t iw = 96, ih = 80;
  const std::vector<float> img = test_image(iw, ih, true, 11);
  for (const bool extended : {false, true}) {
    RenderContractParams p;
    p.float_source = extended;
    p.exposure_ev = 0.4f;
    LocalMask m = mask_of(RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.5f, 0.5f}});
    m.adjustments.contrast = 0.2f;
    p.local_masks = {m};
    const Developed d = develop_both(p, img, iw, ih, {0, 0, iw, ih});
    EXPECT_LE(largest_error(d.gpu, d.cpu), 1e-5f) << extended;
    float top = 0;
    for (std::size_t i = 0; i < d.gpu.size(); i += 4) top = std::fmax(top, d.gpu[i]);
    EXPECT_EQ(top > 1.0f, extended);
  }
}

// Tile shapes: a 256 x 256 tile takes two dispatches, odd sizes and a single
// pixel end mid-workgroup; the image edges repeat their pixels.
TEST_F(ContractGpu, TileShapes) {
  const std::uint32_t iw = 300, ih = 280;
  const std::vector<float> img = test_image(iw, ih, false, 3);
  RenderContractParams p;
  p.exposure_ev = 0.2f;
  p.develop.sharpen = 40;
  p.develop.vignette = 30;
  const std::vector<geometry::PixelWindow> tiles = {
      {0, 0, 256, 256}, {45, 23, 255, 257}, {299, 279, 1, 1}, {0, 140, 1, 1}};
  for (const auto& t : tiles) {
    const Developed d = develop_both(p, img, iw, ih, t);
    ASSERT_EQ(d.gpu.size(), d.cpu.size());
    EXPECT_LE(largest_error(d.gpu, d.cpu), 1e-5f) << t.width << "x" << t.height;
    if (const char* dir = std::getenv("ORVO_TEST_IMAGE_DIR"); dir && t.width == 256) {
      std::ofstream f(std::string(dir) + "/contract_tile.ppm", std::ios::binary);
      f << "P6\n" << t.width << " " << t.height << "\n255\n";
      for (std::size_t i = 0; i < d.gpu.size(); i += 4) {
        for (std::size_t k = 0; k < 3; ++k) {
          f.put(static_cast<char>(std::lround(std::clamp(d.gpu[i + k], 0.0f, 1.0f) * 255.0f)));
        }
      }
    }
  }
}

TEST_F(ContractGpu, EncoderLogOfA256Tile) {
  const std::uint32_t iw = 512, ih = 512;
  const std::vector<float> img = test_image(iw, ih, false, 5);
  RenderContractParams p;
  const Developed d = develop_both(p, img, iw, ih, {256, 0, 256, 256});
  const auto& passes = d.encoding.passes;
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].label, "qor2-tone");
  EXPECT_EQ(passes[0].workgroups, 1023u);
  EXPECT_EQ(passes[0].output_offset, 0u);
  EXPECT_EQ(passes[0].output_size, 1047552u);
  EXPECT_EQ(passes[0].dispatch_offset, 0.0f);
  EXPECT_EQ(passes[1].workgroups, 1u);
  EXPECT_EQ(passes[1].output_offset, 1047552u);
  EXPECT_EQ(passes[1].output_size, 1024u);
  EXPECT_EQ(passes[1].dispatch_offset, 65472.0f);
  for (const auto& pass : passes) {
    EXPECT_EQ(pass.curves_bytes, 4u);  // no curves: one zero word
    EXPECT_EQ(pass.lut_bytes, 4u);
    EXPECT_EQ(pass.params_bytes, 149u * 4);
    EXPECT_EQ(pass.coverage_label, "s1-local-mask-zero-dummy");
  }
  EXPECT_EQ(d.encoding.masks.coverage_texture->size().depth_or_array_layers, 4u);
  EXPECT_LE(largest_error(d.gpu, d.cpu), 1e-5f);
}

TEST_F(ContractGpu, IndexPastTheTileWritesNothing) {
  // A 3 x 3 tile runs one workgroup of 64; the output buffer is larger than
  // the tile and its tail must stay zero.
  const std::uint32_t iw = 8, ih = 8;
  const std::vector<float> img = test_image(iw, ih, false, 9);
  RenderContractParams p;
  p.basic.invert = true;  // makes every written value non-zero for these pixels
  std::vector<float> settings = pack_contract_uniforms(p);
  write_tile_geometry(settings, {3, 3, 2, 2, iw, ih, 0});
  DevelopTileGpuInputs in;
  in.source = grown_window(img, iw, ih, {2, 2, 3, 3}, 0);
  in.gpu = ctx_;
  in.settings = &settings;
  in.params = &p;
  in.output_bytes = 64 * 16;  // room for the whole workgroup
  in.window_width = in.window_height = 3;
  in.image_width = iw;
  in.image_height = ih;
  in.limits = ctx_->device->limits();
  in.pixel_count = 9;
  auto encoder = ctx_->device->create_command_encoder("contract-test");
  auto enc = encode_gpu_develop_tile(std::move(in), *encoder);
  ASSERT_TRUE(enc.has_value());
  const std::vector<float> out = read_back(*encoder, enc->output, 64 * 16);
  for (std::size_t i = 0; i < 9 * 4; ++i) EXPECT_NE(out[i], 0.0f) << i;
  for (std::size_t i = 9 * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// Raster and final-coverage slots read their field from the coverage
// texture: bilinear over the field's extent, texels offset by the window
// origin, bytes as byte / 255, floats as they are, and final coverage never
// inverted. The result is checked against the blend of the slot's output at
// full coverage and without the slot, weighted by a reference field sample.
TEST_F(ContractGpu, RasterSlotsSampleTheCoverageTexture) {
  const std::uint32_t iw = 64, ih = 48;
  const std::vector<float> img = test_image(iw, ih, false, 13);
  auto run = [&](const RenderContractParams& p, geometry::PixelWindow t, const RasterMaskSlots& slots) {
    std::vector<float> settings = pack_contract_uniforms(p);
    write_tile_geometry(settings, {t.width, t.height, t.x, t.y, iw, ih, 0});
    DevelopTileGpuInputs in;
    in.source = grown_window(img, iw, ih, t, 0);
    in.raster_masks = &slots;
    in.gpu = ctx_;
    in.settings = &settings;
    in.params = &p;
    in.output_bytes = std::uint64_t{t.width} * t.height * 16;
    in.window_width = t.width;
    in.window_height = t.height;
    in.window_x = t.x;
    in.window_y = t.y;
    in.image_width = iw;
    in.image_height = ih;
    in.limits = ctx_->device->limits();
    in.pixel_count = std::uint64_t{t.width} * t.height;
    auto encoder = ctx_->device->create_command_encoder("contract-test");
    auto enc = encode_gpu_develop_tile(std::move(in), *encoder);
    EXPECT_TRUE(enc.has_value());
    return read_back(*encoder, enc->output, std::uint64_t{t.width} * t.height * 16);
  };
  struct Slot {
    std::string name;
    LocalMaskShape shape;
    bool final_coverage;
    RasterMaskWindow window;
    geometry::PixelWindow tile;
  };
  auto field = [](std::uint32_t w, std::uint32_t h, std::uint32_t ox, std::uint32_t oy) {
    std::vector<float> v;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        v.push_back(static_cast<float>(((x + ox) * 7 + (y + oy) * 3) % 11) / 10.0f);
    return v;
  };
  const std::vector<Slot> slots = {
      {"raster window in bytes, half-size field", RasterShape<MaskFamily>{}, false,
       {0, 0, 32, 24, 32, 24, false, field(32, 24, 0, 0)}, {0, 0, iw, ih}},
      {"final coverage in floats, offset window", GraduatedShape<MaskFamily>{}, true,
       {8, 6, 40, 30, 64, 48, true, field(40, 30, 8, 6)}, {10, 8, 30, 20}},
  };
  for (const Slot& slot : slots) {
    RenderContractParams p;
    LocalMask m = mask_of(slot.shape);
    m.invert = true;  // ignored by final coverage, applied to raster windows
    m.adjustments.saturation = -0.4f;
    p.local_masks = {m};
    RasterMaskSlots with{};
    with[0] = slot.window;
    RasterMaskSlots full = with;
    // Full coverage after the inversion of a plain raster window.
    std::fill(full[0]->texels.begin(), full[0]->texels.end(), slot.final_coverage ? 1.0f : 0.0f);
    const std::vector<float> got = run(p, slot.tile, with);
    const std::vector<float> covered = run(p, slot.tile, full);
    const std::vector<float> base = run(p, slot.tile, RasterMaskSlots{});
    const float ew = static_cast<float>(slot.window.raster_width);
    const float eh = static_cast<float>(slot.window.raster_height);
    auto tap = [&](int x, int y) {
      const float v = slot.window.texels[static_cast<std::size_t>(
          (y - static_cast<int>(slot.window.y)) * static_cast<int>(slot.window.width) + x -
          static_cast<int>(slot.window.x))];
      return slot.final_coverage ? v : std::nearbyint(v * 255.0f) / 255.0f;
    };
    float worst = 0;
    for (std::uint32_t j = 0; j < slot.tile.height; ++j) {
      for (std::uint32_t i = 0; i < slot.tile.width; ++i) {
        const float u = (static_cast<float>(slot.tile.x + i) + 0.5f) / static_cast<float>(iw);
        const float v = (static_cast<float>(slot.tile.y + j) + 0.5f) / static_cast<float>(ih);
        const float zx = std::clamp(u * ew - 0.5f, 0.0f, ew - 1.0f);
        const float zy = std::clamp(v * eh - 0.5f, 0.0f, eh - 1.0f);
        const int lx = static_cast<int>(std::floor(zx)), ly = static_cast<int>(std::floor(zy));
        const int hx = std::min(lx + 1, static_cast<int>(ew) - 1);
        const int hy = std::min(ly + 1, static_cast<int>(eh) - 1);
        const float fx = zx - static_cast<float>(lx), fy = zy - static_cast<float>(ly);
        const float top = tap(lx, ly) + (tap(hx, ly) - tap(lx, ly)) * fx;
        const float bottom = tap(lx, hy) + (tap(hx, hy) - tap(lx, hy)) * fx;
        float w = top + (bottom - top) * fy;
        if (!slot.final_coverage) w = 1.0f - w;
        const std::size_t k = (std::size_t{j} * slot.tile.width + i) * 4;
        for (std::size_t c = 0; c < 3; ++c) {
          const float want = std::clamp(base[k + c] + (covered[k + c] - base[k + c]) * w, 0.0f, 1.0f);
          worst = std::fmax(worst, std::fabs(got[k + c] - want));
        }
        EXPECT_EQ(got[k + 3], base[k + 3]);
      }
    }
    EXPECT_LE(worst, 1e-6f) << slot.name;
    EXPECT_NE(got, base) << slot.name;  // the slot did change the tile
  }
}

TEST_F(ContractGpu, RouteRefusalsComeBeforeAnythingIsRecorded) {
  struct Refusal {
    std::string name;
    RenderContractParams params;
    bool distortion;
    bool detail;
    std::uint32_t groups;
    std::string_view text;
  };
  RenderContractParams lens;
  lens.lens_blur = LensBlurParams{};
  lens.lens_blur->amount = 0.5f;
  RenderContractParams haze;
  haze.develop.dehaze = std::nanf("");
  const std::vector<Refusal> refusals = {
      {"lens blur", lens, false, false, 65535, "develop product passes"},
      {"NaN dehaze", haze, false, false, 65535, "develop product passes"},
      {"distortion", {}, true, false, 65535, "distortion requires"},
      {"small device", {}, false, true, 63, "device dispatch/alignment limits incompatible"},
      {"local detail", {}, false, true, 65535, "local detail passes"},
  };
  for (const Refusal& r : refusals) {
    std::vector<float> settings = pack_contract_uniforms(r.params);
    write_tile_geometry(settings, {4, 4, 0, 0, 4, 4, 0});
    DevelopTileGpuInputs in;
    in.source.assign(4 * 4 * 4, 0.5f);
    in.gpu = ctx_;
    in.settings = &settings;
    in.params = &r.params;
    in.output_bytes = 256;
    in.distortion = r.distortion;
    in.detail_statistics = r.detail;
    in.limits.max_compute_workgroups_per_dimension = r.groups;
    in.pixel_count = 16;
    auto encoder = ctx_->device->create_command_encoder("contract-test");
    auto enc = encode_gpu_develop_tile(std::move(in), *encoder);
    ASSERT_FALSE(enc.has_value()) << r.name;
    EXPECT_EQ(enc.error().kind, document::RenderFailureKind::Unsupported) << r.name;
    EXPECT_THAT(enc.error().message, ::testing::StartsWith(std::string(r.text))) << r.name;
  }
}

}  // namespace
}  // namespace orvo::engine::render_contract
