#include "engine/render_contract/lighting.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvo::engine::render_contract {
namespace {

LightParams light_with_id(std::uint32_t id) {
  LightParams l;
  l.id = id;
  return l;
}

namespace json = core::json;

TEST(Lighting, ReadingRules) {
  auto light = [](const std::string& id, const std::string& colour = R"({"mode":"white"})") {
    return R"({"id":)" + id +
           R"(,"enabled":true,"kind":"point","position":[0.5,0.5],"aim":[0.5,0.5],"reach":0.5,"softness":0.5,)"
           R"("strength":1,"height":0.5,"cone_degrees":30,"cone_softness":0.5,"colour":)" +
           colour + "}";
  };
  auto record = [](const std::string& version, const std::string& lights) {
    return R"({"schema_version":)" + version +
           R"(,"enabled":true,"ambient_ev":0,"relief":0.5,"smoothness":0.5,"protect_highlights":1,"lights":[)" +
           lights + "]}";
  };
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += (i > 1 ? "," : "") + light(std::to_string(i));
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {record("1", light("1") + "," + light("2")), ""},
      {record("2", light("1")), "lighting.newerVersion"},
      {record("1", nine), "lighting.tooManyLights"},
      {record("1", light("3") + "," + light("3")), "lighting.invalidValue"},
      {record("1", light("0")), "lighting.invalidValue"},
      {record("1", light("1", R"({"mode":"temperature","kelvin":1600,"tint":0})")),
       "lighting.invalidValue"},
      {record("2", light("1", R"({"mode":"rgb","rgb":[1,2,0]})")), "lighting.invalidValue"},
  };
  for (const Row& r : rows) {
    auto read = json::read_text<LightingParams>(r.text);
    if (r.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value()) << r.text;
      EXPECT_NE(read.error().to_string().find(r.error), std::string::npos)
          << read.error().to_string();
    }
  }
}

TEST(Lighting, ColoursActivityAndIds) {
  const Rgb warm = light_colour_linear_rgb(LightTemperature{3200, 0});
  EXPECT_EQ(warm[0], 1.0f);
  EXPECT_NEAR(warm[1], 0.517f, 2e-3f);
  EXPECT_NEAR(warm[2], 0.194f, 2e-3f);
  const Rgb cold = light_colour_linear_rgb(LightTemperature{10000, 0});
  EXPECT_NEAR(cold[0], 0.610f, 2e-3f);
  EXPECT_NEAR(cold[1], 0.695f, 2e-3f);
  EXPECT_EQ(cold[2], 1.0f);
  EXPECT_EQ(light_colour_linear_rgb(LightWhite{}), (Rgb{1, 1, 1}));
  EXPECT_NEAR(light_colour_linear_rgb(LightRgb{{0.5f, 0, 1}})[0], 0.21404f, 1e-5f);

  LightingParams p;
  EXPECT_FALSE(is_active(p));
  EXPECT_TRUE(is_neutral(p));
  p.enabled = false;
  EXPECT_FALSE(is_neutral(p));
  EXPECT_FALSE(is_active(p));
  p.enabled = true;
  LightParams black = light_with_id(2);
  black.colour = LightRgb{{0, 0, 0}};
  p.lights = {black};
  EXPECT_FALSE(is_active(p));
  LightParams white = light_with_id(3);
  p.lights.push_back(white);
  EXPECT_TRUE(is_active(p));
  EXPECT_EQ(next_light_id(p), 1u);
  p.lights.clear();
  for (std::uint32_t id = 1; id <= 8; ++id) p.lights.push_back(light_with_id(id));
  EXPECT_EQ(next_light_id(p), 9u);
  p.lights.push_back(light_with_id(9));
  EXPECT_FALSE(next_light_id(p).has_value());
}

TEST(Lighting, PreparationAndSourceWindow) {
  LightingParams p;
  p.smoothness = 0;  // radius 0: the box is the pixel itself, the halo one pixel
  LightParams spot = light_with_id(5);
  spot.kind = LightKind::spot;
  spot.cone_softness = 0;
  spot.position = {0.25f, 0.5f};
  spot.aim = {0.25f, 1.0f};
  p.lights = {spot, light_with_id(6)};
  p.lights[1].enabled = false;
  auto prepared = prepare_lighting(p, 2000, 1000);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->radius, 0u);
  EXPECT_EQ(prepared->light_count, 1u);  // the disabled light is left out
  const PreparedLight& l = prepared->lights[0];
  EXPECT_FLOAT_EQ(l.position[0], 0.5f);  // x in units of the shorter side
  EXPECT_TRUE(l.spot && l.hard_edge);
  EXPECT_NEAR(l.aim[1] * l.aim[1] + l.aim[2] * l.aim[2], 1.0f, 1e-6f);
  EXPECT_EQ(prepared->halo(), 1u);
  const auto window = lighting_source_window({0, 10, 100, 50}, *prepared);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(*window, (geometry::PixelWindow{0, 9, 101, 52}));
  EXPECT_EQ(lighting_source_window({1950, 0, 51, 10}, *prepared).error(), "lighting.invalidValue");
  p.smoothness = 1;
  EXPECT_EQ(prepare_lighting(p, 16000, 9000)->radius, 18u);  // floor(0.002 x 9000 + 0.5)
  EXPECT_EQ(prepare_lighting(p, 32768, 32768).error(), "lighting.invalidValue");  // over 150 MP
  p.relief = 0;
  EXPECT_EQ(prepare_lighting(p, 2000, 1000)->halo(), 0u);
}

std::vector<float> image(std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = 0.2f + 0.6f * x / w;
      p[1] = (x / 8 + y / 8) % 2 ? 0.7f : 0.3f;  // a checker for relief
      p[2] = 0.5f;
      p[3] = 1.0f;
    }
  }
  return px;
}

TEST(Lighting, AmbientAndIneligiblePixels) {
  LightingParams p;
  p.ambient_ev = -3;
  p.relief = 0;
  const auto prepared = prepare_lighting(p, 16, 8);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->ambient_gain, 0.125f);
  std::vector<float> px = image(16, 8);
  px[0 * 4 + 3] = 0;                                        // alpha 0
  px[1 * 4 + 1] = std::numeric_limits<float>::quiet_NaN();  // a NaN channel
  px[2 * 4 + 3] = 1.5f;                                     // alpha above 1
  px[3 * 4 + 0] = 1.5f;                                     // above white
  const LightingSourceWindow src{px, 0, 0, 16, 8, 16, 8};
  const auto out = render_lighting_cpu(src, {0, 0, 16, 8}, *prepared, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error();
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ((*out)[i * 4 + c], px[i * 4 + c]);
  }
  EXPECT_TRUE(std::isnan((*out)[1 * 4 + 1]));
  EXPECT_EQ((*out)[1 * 4 + 0], px[1 * 4 + 0]);
  // Linear light times 1/8; the excess above 1 survives.
  const float lin = srgb_decode(px[5 * 4 + 0]);
  EXPECT_NEAR(srgb_decode((*out)[5 * 4 + 0]), lin * 0.125f, 1e-6f);
  EXPECT_NEAR((*out)[3 * 4 + 0], 1.5f + (srgb_encode(0.125f) - 1.0f), 1e-6f);
  EXPECT_EQ((*out)[5 * 4 + 3], 1.0f);
}

TEST(Lighting, ReliefIgnoresIneligiblePixels) {
  LightingParams p;
  p.relief = 1;
  p.smoothness = 1;
  p.lights.push_back([] {
    LightParams l = light_with_id(1);
    l.position = {0.3f, 0.4f};
    l.reach = 1.5f;
    l.strength = 2;
    return l;
  }());
  const std::uint32_t W = 64, H = 48;
  const auto prepared = prepare_lighting(p, W, H);
  ASSERT_TRUE(prepared.has_value());
  ASSERT_TRUE(prepared->relief_path());
  std::vector<float> px = image(W, H);
  px[(std::size_t{10} * W + 12) * 4 + 3] = 0;
  const LightingSourceWindow src{px, 0, 0, W, H, W, H};
  const auto base = render_lighting_cpu(src, {8, 8, 20, 20}, *prepared, nullptr);
  ASSERT_TRUE(base.has_value()) << base.error();
  // A transparent pixel's colour changes nothing around it: it is not
  // counted in the luminance boxes.
  std::vector<float> holes = px;
  holes[(std::size_t{10} * W + 12) * 4 + 0] = 1e30f;
  const LightingSourceWindow src2{holes, 0, 0, W, H, W, H};
  const auto with_holes = render_lighting_cpu(src2, {8, 8, 20, 20}, *prepared, nullptr);
  ASSERT_TRUE(with_holes.has_value());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < base->size(); ++i) differing += (*base)[i] != (*with_holes)[i];
  EXPECT_EQ(differing, 1u);  // only the hole's own colour channel
  // A source not covering the halo is incomplete; cancellation stops.
  const LightingSourceWindow partial{
      std::span<const float>(px).first(std::size_t{W} * 20 * 4), 0, 0, W, 20, W, H};
  ASSERT_FALSE(render_lighting_cpu(partial, {8, 12, 20, 10}, *prepared, nullptr).has_value());
  EXPECT_EQ(render_lighting_cpu(partial, {8, 12, 20, 10}, *prepared, nullptr).error(),
            "lighting.incompleteImage");
  EXPECT_TRUE(render_lighting_cpu(partial, {8, 8, 20, 10}, *prepared, nullptr).has_value());
  EXPECT_EQ(render_lighting_cpu(src, {8, 8, 20, 20}, *prepared, [] { return true; }).error(),
            "lighting.cancelled");
  EXPECT_EQ(render_lighting_cpu(src, {50, 8, 20, 20}, *prepared, nullptr).error(),
            "lighting.invalidValue");
}

TEST(Lighting, Budget) {
  LightingParams p;
  p.lights.push_back(light_with_id(1));
  auto prepared = prepare_lighting(p, 4096, 4096);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(lighting_work_bytes(1024, 1024, *prepared),
            std::optional<std::uint64_t>((1024u * 1024u * 16u) +
                                         1026ull * (32 * prepared->radius + 20 * 1024 + 40)));
  p.relief = 0;
  prepared = prepare_lighting(p, 4096, 4096);
  EXPECT_EQ(lighting_work_bytes(1024, 1024, *prepared), std::optional<std::uint64_t>(16u << 20));

  LightingBudget budget;
  auto a = budget.reserve(16u << 20);  // a 1024 x 1024 window takes the whole 16 MiB
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(budget.reserve((16u << 20) + 1).has_value());
  auto b = budget.reserve(1);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(budget.reserve(1).error(), "lighting.notEnoughMemory");  // the third
  { auto gone = std::move(*b); }
  EXPECT_EQ(budget.counters()->live, 1u);
  EXPECT_TRUE(budget.reserve(1).has_value());
  EXPECT_EQ(budget.counters()->bytes, 16u << 20);
  // A holder that throws leaves the budget broken for good.
  try {
    budget.with_counters(
        [](LightingBudget::Counters&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(budget.counters().has_value());
  EXPECT_EQ(budget.reserve(1).error(), "lighting.notEnoughMemory");
}

}  // namespace
}  // namespace orvo::engine::render_contract

// --- The shader against the CPU pass ------------------------------------------------

#include <chrono>
#include <cstring>
#include <memory>

#include "gpu/shader_source.h"
#include "gpu/testing.h"

ORVO_GPU_SHADER(lighting_comp_horizontal)
ORVO_GPU_SHADER(lighting_comp_vertical)
ORVO_GPU_SHADER(lighting_comp_shade)

namespace orvo::engine::render_contract {
namespace {

using namespace std::chrono_literals;
using geometry::PixelWindow;

TEST(LightingShader, MatchesTheCpuPassOnA512WindowWithRelief) {
  auto adapter = gpu::testing::adapter();
  ASSERT_NE(adapter, nullptr) << "no Vulkan adapter";
  gpu::testing::take_validation_messages();
  gpu::DeviceDescriptor dd;
  dd.label = "lighting-test";
  auto device_r = adapter->request_device(dd);
  ASSERT_TRUE(device_r.has_value()) << device_r.error().message;
  std::shared_ptr<gpu::Device> device = *device_r;

  // A 640 x 576 image with relief from a checker, a noisy ramp, a few
  // transparent pixels, two spots and a point light.
  const std::uint32_t W = 640, H = 576;
  std::vector<float> img = image(W, H);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-0.05f, 0.05f);
  for (std::size_t i = 0; i < img.size(); i += 4) img[i + 2] += d(rng);
  for (std::size_t i = 7; i < img.size(); i += 4 * 997) img[i] = 0;  // alpha 0
  LightingParams p;
  p.ambient_ev = -0.5f;
  p.relief = 0.8f;
  p.smoothness = 1;
  p.protect_highlights = 0.7f;
  LightParams a = light_with_id(1);
  a.kind = LightKind::spot;
  a.position = {0.2f, 0.1f};
  a.aim = {0.5f, 0.6f};
  a.reach = 1.2f;
  a.strength = 1.5f;
  a.cone_degrees = 40;
  a.colour = LightTemperature{3200, 10};
  LightParams b = light_with_id(2);
  b.position = {0.8f, 0.7f};
  b.reach = 0.6f;
  b.strength = 2.5f;
  b.colour = LightRgb{{0.3f, 0.6f, 1}};
  LightParams c = light_with_id(3);
  c.kind = LightKind::spot;
  c.position = {1.1f, -0.2f};
  c.aim = {0.3f, 0.9f};
  c.cone_softness = 0;
  c.reach = 2;
  p.lights = {a, b, c};
  const auto prepared = prepare_lighting(p, W, H);
  ASSERT_TRUE(prepared.has_value());
  ASSERT_TRUE(prepared->relief_path());
  ASSERT_GT(prepared->radius, 0u);

  const PixelWindow output{64, 32, 512, 512};
  const PixelWindow source = *lighting_source_window(output, *prepared);
  std::vector<float> src;
  for (std::uint32_t y = source.y; y < source.y + source.height; ++y) {
    const float* row = &img[(std::size_t{y} * W + source.x) * 4];
    src.insert(src.end(), row, row + std::size_t{source.width} * 4);
  }
  const LightingSourceWindow window{src, source.x, source.y, source.width, source.height, W, H};
  const auto cpu = render_lighting_cpu(window, output, *prepared, nullptr);
  ASSERT_TRUE(cpu.has_value()) << cpu.error();

  const std::vector<float> words = lighting_shader_words(*prepared, source, output);
  const std::uint64_t cols = output.width + 2;
  const std::uint64_t rows = output.height + 2 + 2 * prepared->radius;
  auto make = [&](std::uint64_t size, std::uint32_t usage, const char* label) {
    auto buf = device->create_buffer({label, size, usage});
    EXPECT_TRUE(buf.has_value());
    return *buf;
  };
  using gpu::BufferUsage::CopyDst;
  using gpu::BufferUsage::CopySrc;
  using gpu::BufferUsage::Storage;
  auto src_buf = make(src.size() * 4, Storage | CopyDst, "lighting-source");
  auto row_buf = make(cols * rows * 8, Storage, "lighting-rows");
  auto box_buf = make(cols * (output.height + 2) * 8, Storage, "lighting-boxes");
  const std::uint64_t out_bytes = std::uint64_t{output.width} * output.height * 16;
  auto out_buf = make(out_bytes, Storage | CopySrc, "lighting-output");
  auto param_buf = make(words.size() * 4, Storage | CopyDst, "lighting-params");
  auto status_buf = make(16, Storage | CopySrc, "lighting-status");
  auto readback = make(out_bytes, gpu::BufferUsage::MapRead | CopyDst, "lighting-readback");
  device->queue().write_buffer(src_buf, 0, std::as_bytes(std::span(src)));
  device->queue().write_buffer(param_buf, 0, std::as_bytes(std::span(words)));
  const std::shared_ptr<gpu::Buffer> by_binding[6] = {src_buf, row_buf,   box_buf,
                                                      out_buf, param_buf, status_buf};

  auto encoder = device->create_command_encoder("lighting");
  struct Pass {
    const gpu::ShaderSource* shader;
    std::uint64_t nx, ny;
  };
  const Pass passes[] = {{&gpu::shaders::lighting_comp_horizontal, cols, rows},
                         {&gpu::shaders::lighting_comp_vertical, cols, output.height + 2},
                         {&gpu::shaders::lighting_comp_shade, output.width, output.height}};
  for (const Pass& pass : passes) {
    auto module = device->create_shader_module(*pass.shader);
    ASSERT_TRUE(module.has_value());
    auto pipeline =
        device->create_compute_pipeline({pass.shader->name, nullptr, *module, pass.shader->entry});
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().message;
    std::vector<gpu::BindGroupEntry> entries;
    for (const gpu::ShaderBinding& b : pass.shader->bindings)
      entries.emplace_back(b.binding, by_binding[b.binding]);
    auto group =
        device->create_bind_group({"lighting", *(*pipeline)->get_bind_group_layout(0), entries});
    ASSERT_TRUE(group.has_value()) << group.error().message;
    auto cp = encoder->begin_compute_pass(pass.shader->name);
    cp.set_pipeline(*pipeline);
    cp.set_bind_group(0, *group);
    cp.dispatch(static_cast<std::uint32_t>((pass.nx + 7) / 8),
                static_cast<std::uint32_t>((pass.ny + 7) / 8));
    cp.end();
  }
  encoder->copy_buffer_to_buffer(out_buf, 0, readback, 0, out_bytes);
  auto commands = encoder->finish();
  ASSERT_TRUE(commands.has_value());
  auto index = device->queue().submit(*commands);
  ASSERT_TRUE(index.has_value());
  std::optional<gpu::MapStatus> mapped;
  readback->map_async(gpu::MapMode::Read, 0, out_bytes, [&](gpu::MapStatus s) { mapped = s; });
  for (int i = 0; i < 1000 && !mapped; ++i) {
    (void)device->wait(*index, 1s);
    (void)device->poll();
  }
  ASSERT_EQ(mapped, gpu::MapStatus::Success);
  std::vector<float> gpu_out(out_bytes / 4);
  auto range = readback->get_mapped_range(0, out_bytes);
  ASSERT_EQ(range.size(), out_bytes);
  std::memcpy(gpu_out.data(), range.data(), out_bytes);
  readback->unmap();

  float largest = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < gpu_out.size(); ++i) {
    largest = std::fmax(largest, std::fabs(gpu_out[i] - (*cpu)[i]));
    const std::size_t px = i / 4;
    const std::uint32_t ox = output.x + static_cast<std::uint32_t>(px % output.width);
    const std::uint32_t oy = output.y + static_cast<std::uint32_t>(px / output.width);
    changed += (*cpu)[i] != img[(std::size_t{oy} * W + ox) * 4 + i % 4];
  }
  RecordProperty("largest_difference", std::to_string(largest));
  std::printf("lighting shader against the CPU pass: largest difference %.3g\n", largest);
  EXPECT_LE(largest, 2e-4f);
  EXPECT_GT(changed, gpu_out.size() / 2);  // the lights really change the window
  device.reset();
  EXPECT_THAT(gpu::testing::take_validation_messages(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace orvo::engine::render_contract
