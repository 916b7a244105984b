#include "engine/render_contract/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
      {record("1", light("1", R"({"mode":"temperature","kelvin":1600,"tint":0})")), "lighting.invalidValue"},
      {record("2", light("1", R"({"mode":"rgb","rgb":[1,2,0]})")), "lighting.invalidValue"},
  };
  for (const Row& r : rows) {
    auto read = json::read_text<LightingParams>(r.text);
    if (r.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value()) << r.text;
      EXPECT_NE(read.error().to_string().find(r.error), std::string::npos) << read.error().to_string();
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
  px[0 * 4 + 3] = 0;                                          // alpha 0
  px[1 * 4 + 1] = std::numeric_limits<float>::quiet_NaN();    // a NaN channel
  px[2 * 4 + 3] = 1.5f;                                       // alpha above 1
  px[3 * 4 + 0] = 1.5f;                                       // above white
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
  p.lights.push_back([] { LightParams l = light_with_id(1); l.position = {0.3f, 0.4f}; l.reach = 1.5f; l.strength = 2; return l; }());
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
  const LightingSourceWindow partial{std::span<const float>(px).first(std::size_t{W} * 20 * 4), 0, 0, W, 20, W, H};
  ASSERT_FALSE(render_lighting_cpu(partial, {8, 12, 20, 10}, *prepared, nullptr).has_value());
  EXPECT_EQ(render_lighting_cpu(partial, {8, 12, 20, 10}, *prepared, nullptr).error(), "lighting.incompleteImage");
  EXPECT_TRUE(render_lighting_cpu(partial, {8, 8, 20, 10}, *prepared, nullptr).has_value());
  EXPECT_EQ(render_lighting_cpu(src, {8, 8, 20, 20}, *prepared, [] { return true; }).error(), "lighting.cancelled");
  EXPECT_EQ(render_lighting_cpu(src, {50, 8, 20, 20}, *prepared, nullptr).error(), "lighting.invalidValue");
}

TEST(Lighting, Budget) {
  LightingParams p;
  p.lights.push_back(light_with_id(1));
  auto prepared = prepare_lighting(p, 4096, 4096);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(lighting_work_bytes(1024, 1024, *prepared), std::optional<std::uint64_t>((1024u * 1024u * 16u) +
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
  {
    auto gone = std::move(*b);
  }
  EXPECT_EQ(budget.counters()->live, 1u);
  EXPECT_TRUE(budget.reserve(1).has_value());
  EXPECT_EQ(budget.counters()->bytes, 16u << 20);
  // A holder that throws leaves the budget broken for good.
  try {
    budget.with_counters([](LightingBudget::Counters&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(budget.counters().has_value());
  EXPECT_EQ(budget.reserve(1).error(), "lighting.notEnoughMemory");
}

}  // namespace
}  // namespace orvo::engine::render_contract
