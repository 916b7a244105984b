#include "gpu/executor/layer_composite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include "engine/layers/blend.h"
#include "engine/layers/blend_reference.h"
#include "gpu/executor/executor_test_support.h"

ORVO_GPU_SHADER(exact_f32_probe_comp)

namespace orvo::engine::qor2 {
namespace {

using layers::BlendMode;
using layers::BlendReferenceCase;
using testing::bits;
using testing::from_bits;
using Px = std::array<float, 4>;

const float kSub = std::numeric_limits<float>::denorm_min();
const float kSubBig = from_bits(0x007fffffu);
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Xorshift {
  std::uint32_t state = 0x2545F491u;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  template <class T, std::size_t N>
  T pick(const std::array<T, N>& list) {
    return list[next() % N];
  }
};

Px cpu_blend(Px dst, const Px& src, BlendMode mode, float opacity) {
  layers::KeepSubnormals keep;
  layers::blend_pixel(std::span<float, 4>(dst), std::span<const float, 4>(src), mode, opacity);
  return dst;
}

std::string hex(const Px& p) {
  return fmt::format("{:08x} {:08x} {:08x} {:08x}", bits(p[0]), bits(p[1]), bits(p[2]), bits(p[3]));
}

// The reference table's cases plus a grid per mode over the values where
// blend modes turn: alpha 0, 1, 0.5, above 1 and subnormal, colours 0 and 1,
// equal channels and two equal maxima (set-sat ties), subnormals and -0.
// lavapipe keeps subnormals (the GPU layer's probe), so the legacy codes keep
// their subnormal inputs in the table too.
std::vector<BlendReferenceCase> exact_table() {
  std::vector<BlendReferenceCase> cases = layers::blend_reference_cases();
  const std::array<float, 9> levels = {0.0f, 1.0f, 0.5f, kSub, kSubBig, -0.0f, 0.3f, 0.7f, 0.25f};
  const std::array<float, 6> dst_alphas = {0.0f, 1.0f, 0.5f, kSub, 0.8f, 1.0f};
  const std::array<float, 7> src_alphas = {0.0f, 1.0f, 0.5f, 1.5f, kSub, 0.9f, 1.0f};
  const std::array<float, 6> src_extra = {1.5f, 4.0f, -0.25f, 0.2f, 0.9f, 0.6f};
  const std::array<float, 4> opacities = {1.0f, 0.5f, 0.3f, 1.0f};
  Xorshift rng;
  auto colour = [&](bool source) -> std::array<float, 3> {
    const float a = rng.next() % 2 && source ? rng.pick(src_extra) : rng.pick(levels);
    const float b = rng.pick(levels), c = rng.pick(levels);
    switch (rng.next() % 5) {
      case 0: return {a, a, a};  // grey
      case 1: return {a, a, b};  // two equal (maxima or minima)
      case 2: return {b, a, a};
      case 3: return {a, b, a};
      default: return {a, b, c};
    }
  };
  for (std::uint32_t code = 0; code < layers::kBlendModeCount; ++code) {
    for (int i = 0; i < 160; ++i) {
      BlendReferenceCase c;
      c.mode = *layers::blend_mode_from_code(code);
      const float ab = rng.pick(dst_alphas);
      const auto d = colour(false);
      for (int k = 0; k < 3; ++k) c.dst[k] = d[k] * ab;
      c.dst[3] = ab;
      const auto s = colour(true);
      c.src = {s[0], s[1], s[2], rng.pick(src_alphas)};
      c.opacity = rng.pick(opacities);
      c.result = cpu_blend(c.dst, c.src, c.mode, c.opacity);
      cases.push_back(c);
    }
  }
  return cases;
}

class LayerCompositeTest : public testing::GpuPassTest {
 protected:
  // Blends `src` into `acc` with one dispatch of "layer-blend" and returns
  // the accumulator.
  std::vector<float> blend(const LayerBlendParams& p, std::span<const float> src, std::span<const float> acc,
                           std::span<const float> mask = {}) {
    const std::vector<float> no_mask(4, 0.0f);
    auto s = upload(src, "test-src");
    auto m = upload(mask.empty() ? std::span<const float>(no_mask) : mask, "test-mask");
    auto a = upload(acc, "test-acc");
    auto enc = device().create_command_encoder("test-blend");
    auto recorded = record_layer_blend(*executor_, *enc, p, s, m, a);
    EXPECT_TRUE(recorded.has_value()) << (recorded ? "" : recorded.error().message);
    return submit_and_read(enc, a);
  }

  // One row of pixels, one case a pixel, blended with one mode and opacity.
  std::vector<float> blend_row(BlendMode mode, float opacity, const std::vector<const BlendReferenceCase*>& row) {
    std::vector<float> src, acc;
    for (const auto* c : row) {
      src.insert(src.end(), c->src.begin(), c->src.end());
      acc.insert(acc.end(), c->dst.begin(), c->dst.end());
    }
    const auto n = static_cast<std::uint32_t>(row.size());
    LayerBlendParams p{n, 1, layers::blend_mode_code(mode), 0, opacity, 0, 0, n, 1};
    return blend(p, src, acc);
  }
};

TEST_F(LayerCompositeTest, ExecutorBuildsTheThreePipelinesAtCreation) {
  for (auto label : {kLayerBlendPipeline, kDocumentUnpremultiplyPipeline, kDocumentPremultiplyPipeline}) {
    EXPECT_NE(executor_->pipeline(label), nullptr) << label;
  }
}

// The integer binary32 operations against the CPU's, on the operands where
// hardware and integer paths part: zeros, subnormals, the normal boundary,
// overflow, infinities, NaN, and random bit patterns of small exponent.
TEST_F(LayerCompositeTest, IntegerArithmeticEqualsTheCpu) {
  const std::vector<float> special = {0.0f, -0.0f, kSub, -kSub, kSubBig, from_bits(0x00000003u), from_bits(0x00400001u),
                                      std::numeric_limits<float>::min(), from_bits(0x00800001u), 1.0f, -1.0f, 0.5f,
                                      3.0f, 0.1f, 1e-20f, 1e-30f, 1e30f, std::numeric_limits<float>::max(), kInf,
                                      -kInf, kNaN, 0.30f, 0.59f, 1.0000001f, 0.99999994f};
  std::vector<float> operands;
  for (float a : special) {
    for (float b : special) {
      operands.push_back(a);
      operands.push_back(b);
    }
  }
  Xorshift rng;
  for (int i = 0; i < 20000; ++i) {
    for (int k = 0; k < 2; ++k) {
      // Exponent fields 0..40 or anywhere, both signs.
      std::uint32_t u = rng.next();
      if (rng.next() % 4 != 0) u = (u & 0x807fffffu) | ((rng.next() % 41u) << 23);
      if (rng.next() % 8 == 0) u = (u & 0x807fffffu) | ((100u + rng.next() % 60u) << 23);
      operands.push_back(from_bits(u));
    }
  }
  const auto n = static_cast<std::uint32_t>(operands.size() / 2);
  const std::uint32_t params[2] = {n, 0};
  auto module = device().create_shader_module(gpu::shaders::exact_f32_probe_comp);
  ASSERT_TRUE(module.has_value());
  auto pipeline = device().create_compute_pipeline({"exact-f32-probe", nullptr, *module, ""});
  ASSERT_TRUE(pipeline.has_value());
  auto pb = device().create_buffer({"probe-params", 8, gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
  ASSERT_TRUE(pb.has_value());
  executor_->queue().write_buffer(*pb, 0, std::as_bytes(std::span(params)));
  auto in = upload(operands);
  auto out = upload(std::vector<float>(n * 5, 0.0f));
  auto layout = (*pipeline)->get_bind_group_layout(0);
  ASSERT_TRUE(layout.has_value());
  auto bg = device().create_bind_group({"probe", *layout, {{0, *pb}, {1, in}, {2, out}}});
  ASSERT_TRUE(bg.has_value());
  auto enc = device().create_command_encoder("probe");
  auto pass = enc->begin_compute_pass("probe");
  pass.set_pipeline(*pipeline);
  pass.set_bind_group(0, *bg);
  pass.dispatch((n + 63) / 64);
  pass.end();
  const auto got = submit_and_read(enc, out);
  ASSERT_EQ(got.size(), n * 5u);

  layers::KeepSubnormals keep;
  const char* names[5] = {"add", "sub", "mul", "div", "sqrt"};
  int failures = 0;
  for (std::uint32_t i = 0; i < n && failures < 20; ++i) {
    volatile float a = operands[2 * i], b = operands[2 * i + 1];
    const float want[5] = {a + b, a - b, a * b, a / b, std::sqrt(a)};
    for (int k = 0; k < 5; ++k) {
      const float g = got[5 * i + k];
      // NaN payloads of hardware operations are not part of the contract.
      const bool same = std::isnan(want[k]) ? std::isnan(g) : bits(g) == bits(want[k]);
      if (!same) {
        ++failures;
        ADD_FAILURE() << names[k] << "(" << fmt::format("{:08x}, {:08x}", bits(a), bits(b)) << ") gave "
                      << fmt::format("{:08x}", bits(g)) << ", CPU " << fmt::format("{:08x}", bits(want[k]));
      }
    }
  }
}

// Every case of the table through "layer-blend", memcmp-equal to the CPU
// kernel, for all 26 modes.
TEST_F(LayerCompositeTest, LayerBlendEqualsTheCpuKernelBitForBit) {
  const auto cases = exact_table();
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<const BlendReferenceCase*>> groups;
  for (const auto& c : cases) groups[{layers::blend_mode_code(c.mode), bits(c.opacity)}].push_back(&c);
  int failures = 0;
  for (const auto& [key, row] : groups) {
    const BlendMode mode = *layers::blend_mode_from_code(key.first);
    const auto got = blend_row(mode, from_bits(key.second), row);
    ASSERT_EQ(got.size(), row.size() * 4);
    for (std::size_t i = 0; i < row.size() && failures < 30; ++i) {
      const Px g{got[4 * i], got[4 * i + 1], got[4 * i + 2], got[4 * i + 3]};
      if (std::memcmp(g.data(), row[i]->result.data(), sizeof(Px)) != 0) {
        ++failures;
        ADD_FAILURE() << layers::blend_mode_wire_name(mode) << " dst " << hex(row[i]->dst) << " src "
                      << hex(row[i]->src) << " opacity " << fmt::format("{:08x}", key.second) << "\n  gpu " << hex(g)
                      << "\n  cpu " << hex(row[i]->result);
      }
    }
  }
}

// Surfaces whose sizes are not multiples of the workgroup, with the source
// placed inside the accumulator: every covered pixel is the CPU's, every
// other one keeps its bits.
TEST_F(LayerCompositeTest, SourceRectangleOnSurfacesOfEverySize) {
  struct Case {
    std::uint32_t width, height, src_w, src_h, off_x, off_y;
    BlendMode mode;
  };
  const Case table[] = {
      {1, 1, 1, 1, 0, 0, BlendMode::Multiply},        {7, 9, 5, 4, 2, 3, BlendMode::SoftLight},
      {2048, 8, 2000, 8, 48, 0, BlendMode::VividLight}, {513, 257, 300, 200, 213, 57, BlendMode::Hue},
      {513, 257, 513, 257, 0, 0, BlendMode::LinearLight},
  };
  const std::array<float, 8> values = {0.0f, 1.0f, 0.5f, 0.2f, 0.9f, kSub, 0.35f, 0.65f};
  for (const Case& c : table) {
    Xorshift rng;
    std::vector<float> acc(std::size_t{c.width} * c.height * 4), src(std::size_t{c.src_w} * c.src_h * 4);
    for (std::size_t p = 0; p < acc.size(); p += 4) {
      const float a = rng.pick(values);
      for (int k = 0; k < 3; ++k) acc[p + k] = rng.pick(values) * a;
      acc[p + 3] = a;
    }
    for (float& v : src) v = rng.pick(values);
    LayerBlendParams p{c.width, c.height, layers::blend_mode_code(c.mode), 0, 0.75f, c.off_x, c.off_y, c.src_w, c.src_h};
    const auto got = blend(p, src, acc);
    ASSERT_EQ(got.size(), acc.size());
    int failures = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width && failures < 10; ++x) {
        const std::size_t i = (std::size_t{y} * c.width + x) * 4;
        Px want{acc[i], acc[i + 1], acc[i + 2], acc[i + 3]};
        if (x >= c.off_x && y >= c.off_y && x - c.off_x < c.src_w && y - c.off_y < c.src_h) {
          const std::size_t s = (std::size_t{y - c.off_y} * c.src_w + (x - c.off_x)) * 4;
          want = cpu_blend(want, {src[s], src[s + 1], src[s + 2], src[s + 3]}, c.mode, 0.75f);
        }
        if (std::memcmp(&got[i], want.data(), sizeof(Px)) != 0) {
          ++failures;
          ADD_FAILURE() << c.width << "x" << c.height << " " << layers::blend_mode_wire_name(c.mode) << " at (" << x
                        << ", " << y << "): gpu " << hex({got[i], got[i + 1], got[i + 2], got[i + 3]}) << " cpu "
                        << hex(want);
        }
      }
    }
  }
}

TEST_F(LayerCompositeTest, MaskScalesCoverageOnlyWhenEnabled) {
  const std::vector<float> mask = {kNaN, 0.0f, 5.0f, 0.5f};
  const std::vector<float> src = {0.8f, 0.2f, 0.4f, 1.0f, 0.1f, 0.9f, 0.3f, 0.6f,
                                  0.5f, 0.5f, 0.5f, 1.0f, 0.7f, 0.3f, 0.9f, 0.8f};
  const std::vector<float> acc = {0.1f, 0.2f, 0.3f, 1.0f, 0.25f, 0.0f, 0.5f, 0.5f,
                                  0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.4f, 0.2f, 0.8f};
  for (BlendMode mode : {BlendMode::Normal, BlendMode::Screen, BlendMode::Subtract, BlendMode::Color}) {
    const std::uint32_t code = layers::blend_mode_code(mode);
    // has_mask 0: coverage 1 whatever the mask holds.
    auto off = blend({4, 1, code, 0, 1.0f, 0, 0, 4, 1}, src, acc, mask);
    // has_mask 1: coverage scales the effective alpha like an opacity.
    const std::vector<float> coverage = {1.0f, 0.0f, 0.25f, 0.5f};
    auto on = blend({4, 1, code, 1, 1.0f, 0, 0, 4, 1}, src, acc, coverage);
    for (std::size_t p = 0; p < 4; ++p) {
      const Px d{acc[4 * p], acc[4 * p + 1], acc[4 * p + 2], acc[4 * p + 3]};
      const Px s{src[4 * p], src[4 * p + 1], src[4 * p + 2], src[4 * p + 3]};
      const Px want_off = cpu_blend(d, s, mode, 1.0f);
      const Px want_on = cpu_blend(d, s, mode, coverage[p]);
      EXPECT_EQ(0, std::memcmp(&off[4 * p], want_off.data(), sizeof(Px))) << layers::blend_mode_wire_name(mode) << p;
      EXPECT_EQ(0, std::memcmp(&on[4 * p], want_on.data(), sizeof(Px))) << layers::blend_mode_wire_name(mode) << p;
    }
  }
}

// Codes 12 and up with no effective alpha keep the backdrop's bits (here a
// negative zero over alpha 0 and a colour above its alpha); code 0 rewrites
// them (-0 + 0 = +0).
TEST_F(LayerCompositeTest, ZeroEffectiveAlphaLeavesBitsFromCodeTwelveUp) {
  const std::vector<float> acc = {-0.0f, 0.7f, -0.0f, 0.0f, 0.9f, -0.0f, 0.3f, 0.5f};
  const std::vector<float> src = {0.6f, 0.6f, 0.6f, 0.0f, 0.2f, 0.4f, 0.8f, 1.0f};
  for (std::uint32_t code = 0; code < layers::kBlendModeCount; ++code) {
    // Pixel 0 has source alpha 0; pixel 1 has opacity 0 (both dispatches).
    auto got = blend({2, 1, code, 0, 0.0f, 0, 0, 2, 1}, src, acc);
    for (std::size_t i = 0; i < acc.size(); ++i) {
      if (code >= 12) {
        EXPECT_EQ(bits(got[i]), bits(acc[i])) << "code " << code << " sample " << i;
      }
    }
    if (code < 12) {
      EXPECT_EQ(bits(got[0]), 0u) << "code " << code << " rewrites -0 as +0";
    }
    const BlendMode mode = *layers::blend_mode_from_code(code);
    for (std::size_t p = 0; p < 2; ++p) {
      const Px want = cpu_blend({acc[4 * p], acc[4 * p + 1], acc[4 * p + 2], acc[4 * p + 3]},
                                {src[4 * p], src[4 * p + 1], src[4 * p + 2], src[4 * p + 3]}, mode, 0.0f);
      EXPECT_EQ(0, std::memcmp(&got[4 * p], want.data(), sizeof(Px))) << "code " << code;
    }
  }
}

TEST_F(LayerCompositeTest, UnpremultiplyReplicatesEdgesAndDividesExactly) {
  struct Case {
    UnpremultiplyParams p;
    const char* what;
  };
  // Canvas 6 x 5. The composite holds the window it names.
  const Case table[] = {
      {{6, 6, 2, 1, 4, 4, 6, 5, 4, 3, 2}, "bottom-right tile, window x 2..5, y 1..4"},
      {{5, 4, 0, 0, 3, 2, 6, 5, 0, 0, 2}, "top-left tile, window x 0..2, y 0..1"},
      {{3, 3, 0, 0, 6, 5, 6, 5, 2, 1, 0}, "no halo"},
  };
  const std::array<float, 7> alphas = {0.0f, 1.0f, 0.5f, 0.3f, kSub, 1e-9f, 0.7f};
  for (const Case& c : table) {
    const UnpremultiplyParams& p = c.p;
    Xorshift rng;
    std::vector<float> composite(std::size_t{p.expanded_width} * p.expanded_height * 4);
    for (std::size_t i = 0; i < composite.size(); i += 4) {
      const float a = rng.pick(alphas);
      for (int k = 0; k < 3; ++k) composite[i + k] = (static_cast<float>(rng.next() % 1000) / 999.0f) * a;
      composite[i + 3] = a;
    }
    auto comp = upload(composite, "test-composite");
    auto straight = upload(std::vector<float>(std::size_t{p.width} * p.height * 4, -1.0f), "test-straight");
    auto enc = device().create_command_encoder("test-unpremultiply");
    ASSERT_TRUE(record_unpremultiply(*executor_, *enc, p, comp, straight).has_value());
    const auto got = submit_and_read(enc, straight);
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const int cx = std::clamp(static_cast<int>(p.tile_x + x) - static_cast<int>(p.halo), 0,
                                  static_cast<int>(p.canvas_width) - 1);
        const int cy = std::clamp(static_cast<int>(p.tile_y + y) - static_cast<int>(p.halo), 0,
                                  static_cast<int>(p.canvas_height) - 1);
        const std::size_t s = ((cy - p.expanded_y) * p.expanded_width + (cx - p.expanded_x)) * 4;
        const std::size_t o = (std::size_t{y} * p.width + x) * 4;
        const float a = composite[s + 3];
        Px want{0, 0, 0, a};
        if (a > 0.0f) {
          layers::KeepSubnormals keep;
          for (int k = 0; k < 3; ++k) want[k] = composite[s + k] / std::max(a, 0.00000001f);
        }
        EXPECT_EQ(0, std::memcmp(&got[o], want.data(), sizeof(Px)))
            << c.what << " at (" << x << ", " << y << "): gpu " << hex({got[o], got[o + 1], got[o + 2], got[o + 3]})
            << " cpu " << hex(want);
      }
    }
  }
}

TEST_F(LayerCompositeTest, PremultiplyMultipliesColourByAlpha) {
  const std::uint32_t w = 9, h = 3;
  std::vector<float> toned(w * h * 4);
  Xorshift rng;
  for (float& v : toned) v = static_cast<float>(rng.next() % 4096) / 4095.0f;
  for (int k = 0; k < 4; ++k) toned[k] = 0.5f;
  auto in = upload(toned, "test-toned");
  auto out = upload(std::vector<float>(toned.size(), -1.0f), "test-final");
  auto enc = device().create_command_encoder("test-premultiply");
  ASSERT_TRUE(record_premultiply(*executor_, *enc, w, h, in, out).has_value());
  const auto got = submit_and_read(enc, out);
  EXPECT_EQ((Px{got[0], got[1], got[2], got[3]}), (Px{0.25f, 0.25f, 0.25f, 0.5f}));
  for (std::size_t i = 0; i < toned.size(); i += 4) {
    const float a = toned[i + 3];
    const Px want{toned[i] * a, toned[i + 1] * a, toned[i + 2] * a, a};
    EXPECT_EQ(0, std::memcmp(&got[i], want.data(), sizeof(Px))) << "pixel " << i / 4;
  }
}

// The 26 modes blended on the GPU over a gradient backdrop with a colour-ramp
// source, equal to the CPU, saved as a PNG swatch to look at.
TEST_F(LayerCompositeTest, GpuSwatchOfTheTwentySixModes) {
  constexpr std::uint32_t cw = 128, ch = 96, cols = 6, rows = 5, W = cw * cols, H = ch * rows;
  std::vector<float> backdrop(cw * ch * 4), source(cw * ch * 4);
  for (std::uint32_t y = 0; y < ch; ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      const float u = static_cast<float>(x) / (cw - 1), v = static_cast<float>(y) / (ch - 1);
      float* b = &backdrop[(y * cw + x) * 4];
      b[0] = u, b[1] = 0.25f + 0.5f * v, b[2] = 1.0f - u, b[3] = 1.0f;
      const float hue = static_cast<float>(y) / ch * 6.0f;
      const float f = hue - std::floor(hue);
      const int i = static_cast<int>(hue);
      const float c[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
      float* s = &source[(y * cw + x) * 4];
      s[0] = c[i][0], s[1] = c[i][1], s[2] = c[i][2];
      s[3] = x < cw * 3 / 4 ? 1.0f : 1.0f - static_cast<float>(x - cw * 3 / 4) / (cw / 4);
    }
  }
  std::vector<std::uint8_t> png(W * H * 3, 40);
  for (std::uint32_t code = 0; code < layers::kBlendModeCount; ++code) {
    const auto got = blend({cw, ch, code, 0, 1.0f, 0, 0, cw, ch}, source, backdrop);
    const std::uint32_t ox = (code % cols) * cw, oy = (code / cols) * ch;
    for (std::uint32_t y = 0; y < ch; ++y) {
      for (std::uint32_t x = 0; x < cw; ++x) {
        const std::size_t i = (y * cw + x) * 4;
        const Px want = cpu_blend({backdrop[i], backdrop[i + 1], backdrop[i + 2], backdrop[i + 3]},
                                  {source[i], source[i + 1], source[i + 2], source[i + 3]},
                                  *layers::blend_mode_from_code(code), 1.0f);
        ASSERT_EQ(0, std::memcmp(&got[i], want.data(), sizeof(Px))) << "code " << code << " (" << x << ", " << y << ")";
        if (x < 4 || y < 4 || x >= cw - 4 || y >= ch - 4) continue;
        for (int c = 0; c < 3; ++c) {
          png[((oy + y) * W + ox + x) * 3 + c] =
              static_cast<std::uint8_t>(std::lround(std::clamp(got[i + c], 0.0f, 1.0f) * 255.0f));
        }
      }
    }
  }
  const std::string path = ::testing::TempDir() + "orvo_gpu_blend_modes_swatch.png";
  ASSERT_NE(stbi_write_png(path.c_str(), W, H, 3, png.data(), W * 3), 0);
  std::cout << "swatch: " << path << "\n";
}

}  // namespace
}  // namespace orvo::engine::qor2
