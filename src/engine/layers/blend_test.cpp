#include "engine/layers/blend.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include "core/json/record.h"
#include "engine/layers/blend_reference.h"

namespace orvo::engine::layers {
namespace {

namespace json = core::json;
using Px = std::array<float, 4>;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
const float kSub = std::numeric_limits<float>::denorm_min();
const float kSubBig = std::bit_cast<float>(std::uint32_t{0x007fffff});

Px blended(Px dst, Px src, BlendMode mode, float opacity = 1.0f) {
  blend_pixel(dst, src, mode, opacity);
  return dst;
}

TEST(BlendMode, CodesWireNamesAndEnumerators) {
  const char* wire[] = {"source-over", "multiply",     "screen",      "overlay",      "darken",     "lighten",
                        "color-dodge", "color-burn",   "hard-light",  "soft-light",   "difference", "exclusion",
                        "linear-light", "linear-burn", "linear-dodge", "subtract",    "pin-light",  "vivid-light",
                        "hard-mix",    "divide",       "hue",         "saturation",   "color",      "luminosity",
                        "darker-color", "lighter-color"};
  for (std::uint32_t code = 0; code < kBlendModeCount; ++code) {
    const BlendMode m = *blend_mode_from_code(code);
    EXPECT_EQ(blend_mode_code(m), code);
    EXPECT_EQ(blend_mode_wire_name(m), wire[code]);
    EXPECT_EQ(blend_mode_from_wire_name(wire[code]), m);
    EXPECT_EQ(json::write_text(m), fmt::format("\"{}\"", wire[code]));
    EXPECT_EQ(json::read_text<BlendMode>(fmt::format("\"{}\"", wire[code])), m);
    EXPECT_EQ(from_psd_blend_mode(to_psd_blend_mode(m)), m);
  }
  EXPECT_EQ(blend_mode_from_code(26), std::nullopt);
  EXPECT_EQ(blend_mode_enumerator_name(BlendMode::Normal), "Normal");
  EXPECT_EQ(blend_mode_enumerator_name(BlendMode::ColorDodge), "ColorDodge");
  EXPECT_EQ(blend_mode_enumerator_name(BlendMode::LighterColor), "LighterColor");
  EXPECT_EQ(to_psd_blend_mode(BlendMode::LinearDodge), psd::PsdBlendMode::LinearDodge);
  EXPECT_EQ(psd::blend_mode_key(to_psd_blend_mode(BlendMode::Normal)), "norm");
  EXPECT_EQ(from_psd_blend_mode(psd::PsdBlendMode::PassThrough), std::nullopt);
  EXPECT_EQ(from_psd_blend_mode(psd::PsdBlendMode::Dissolve), std::nullopt);
}

TEST(BlendMode, ReaderRefusesNormal) {
  auto r = json::read_value<BlendMode>(json::Value(std::string("normal")));
  ASSERT_FALSE(r.has_value());
  std::string expected = "unknown variant `normal`, expected one of ";
  for (std::size_t i = 0; i < kBlendModeCount; ++i) {
    expected += (i ? ", `" : "`") + std::string(kBlendModeWireNames[i]) + "`";
  }
  EXPECT_EQ(r.error().message, expected);
}

// B(cb, cs) at the edges of every separable mode, values computed by hand.
TEST(BlendKernel, ChannelEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    BlendMode mode;
    float cb, cs, expected;
  };
  using M = BlendMode;
  const Case cases[] = {
      {M::Normal, 0.3f, 4.0f, 4.0f},
      {M::Multiply, 0.5f, 4.0f, 2.0f},  // float highlights are not clamped
      {M::Screen, 0.5f, 0.5f, 0.75f},
      {M::Overlay, 0.25f, 0.5f, 0.25f},
      {M::Overlay, 0.75f, 0.5f, 0.75f},
      {M::Darken, nan, 0.3f, 0.3f},
      {M::Darken, 0.2f, 0.3f, 0.2f},
      {M::Lighten, 0.3f, nan, 0.3f},
      {M::ColorDodge, 0.0f, 1.0f, 1.0f},  // cs >= 1 gives 1 even for cb = 0
      {M::ColorDodge, 0.25f, 0.5f, 0.5f},
      {M::ColorDodge, 0.75f, 0.5f, 1.0f},
      {M::ColorBurn, 1.0f, 0.0f, 0.0f},  // cs <= 0 gives 0 even for cb = 1
      {M::ColorBurn, 0.75f, 0.5f, 0.5f},
      {M::HardLight, 0.25f, 0.5f, 0.25f},
      {M::HardLight, 0.25f, 0.75f, 0.625f},
      {M::SoftLight, 0.25f, 0.75f, 0.375f},     // D = ((16 cb - 12) cb + 4) cb = 0.5
      {M::SoftLight, 0.5625f, 0.75f, 0.65625f},  // D = sqrt(cb) = 0.75
      {M::SoftLight, 0.5f, 0.25f, 0.375f},
      {M::Difference, 0.25f, 0.75f, 0.5f},
      {M::Exclusion, 0.5f, 0.5f, 0.5f},
      {M::LinearLight, 0.5f, 0.75f, 1.0f},
      {M::LinearLight, 0.25f, 0.25f, 0.0f},
      {M::LinearBurn, 0.75f, 0.5f, 0.25f},
      {M::LinearDodge, 0.5f, 4.0f, 1.0f},
      {M::Subtract, 0.25f, 0.5f, 0.0f},
      {M::PinLight, 0.75f, 0.25f, 0.5f},
      {M::PinLight, 0.25f, 0.75f, 0.5f},
      {M::VividLight, 0.5f, 0.5f, 0.5f},  // s = 0.5 takes the first branch (t = 1)
      {M::VividLight, 0.75f, 0.25f, 0.5f},
      {M::VividLight, 0.25f, 0.75f, 0.5f},
      {M::VividLight, 0.0f, 0.25f, 0.0f},
      {M::VividLight, 0.9f, 1.0f, 1.0f},
      {M::HardMix, 0.5f, 0.5f, 1.0f},  // v exactly 0.5 gives 1
      {M::HardMix, 0.25f, 0.25f, 0.0f},
      {M::Divide, 0.0f, 0.0f, 1.0f},  // s = 0 gives 1 for any b
      {M::Divide, 0.3f, 0.0f, 1.0f},
      {M::Divide, 1.0f, 0.0f, 1.0f},
      {M::Divide, 0.25f, 0.5f, 0.5f},
      {M::Divide, 0.75f, 0.5f, 1.0f},
      {M::Divide, 0.0f, 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << blend_mode_wire_name(c.mode) << " cb " << c.cb << " cs " << c.cs);
    EXPECT_EQ(bits(blend_channel(c.mode, c.cb, c.cs)), bits(c.expected));
  }
}

TEST(BlendKernel, ExactModesNeverGiveNegativeZero) {
  // A -0 backdrop passes clamp01 unchanged; the exact modes still answer +0.
  EXPECT_EQ(bits(blend_channel(BlendMode::VividLight, -0.0f, 0.75f)), 0u);
  EXPECT_EQ(bits(blend_channel(BlendMode::Divide, -0.0f, 0.5f)), 0u);
  EXPECT_EQ(bits(blend_channel(BlendMode::HardMix, -0.0f, 0.25f)), 0u);
  EXPECT_EQ(bits(blend_channel(BlendMode::VividLight, 0.0f, 0.25f)), 0u);
}

TEST(BlendKernel, PixelEdges) {
  using M = BlendMode;
  // Empty destination, source-over: colour 1 x cs, alpha 1.
  EXPECT_EQ(blended({0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 1}, M::Normal), (Px{0.2f, 0.4f, 0.6f, 1}));
  // Source alpha 0 with multiply: colour recomputed as 1 x destination (a -0
  // becomes +0), alpha rewritten as ab; with linear burn nothing is touched.
  const Px dst{-0.0f, 0.15f, 0.05f, 0.5f};
  const Px m = blended(dst, {0.9f, 0.9f, 0.9f, 0}, M::Multiply);
  EXPECT_EQ(bits(m[0]), 0u);
  EXPECT_EQ(m[1], 0.15f);
  EXPECT_EQ(m[3], 0.5f);
  for (std::uint32_t code = 12; code < kBlendModeCount; ++code) {
    const Px untouched = blended(dst, {0.9f, 0.9f, 0.9f, 0}, *blend_mode_from_code(code));
    EXPECT_EQ(bits(untouched[0]), 0x80000000u) << code;
    // Opacity 0 leaves it untouched as well.
    EXPECT_EQ(bits(blended(dst, {0.9f, 0.9f, 0.9f, 1}, *blend_mode_from_code(code), 0.0f)[0]), 0x80000000u);
  }
  // A float highlight with multiply over cb = 0.5 stays at 2; linear dodge clamps.
  EXPECT_EQ(blended({0.5f, 0.5f, 0.5f, 1}, {4, 4, 4, 1}, M::Multiply), (Px{2, 2, 2, 1}));
  EXPECT_EQ(blended({0.5f, 0.5f, 0.5f, 1}, {4, 4, 4, 1}, M::LinearDodge), (Px{1, 1, 1, 1}));
  // Half opacity normal over an opaque backdrop.
  EXPECT_EQ(blended({0.25f, 0.5f, 1, 1}, {0.75f, 0.5f, 0, 1}, M::Normal, 0.5f), (Px{0.5f, 0.5f, 0.5f, 1}));
  // A NaN source colour counts as 0; a NaN source alpha makes the result NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(blended({0.5f, 0.5f, 0.5f, 1}, {nan, 0.5f, 0.5f, 1}, M::Normal)[0], 0.0f);
  EXPECT_TRUE(std::isnan(blended({0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, nan}, M::Normal)[3]));
  EXPECT_TRUE(std::isnan(blended({0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, nan}, M::Hue)[0]));
}

TEST(BlendKernel, NonSeparableModes) {
  using blend_detail::Rgb;
  // SetSat of (0.5, 0.5, 0.2) with t = 0.3: lo is B, mid is R, hi is G.
  const Rgb s = blend_detail::set_sat({0.5f, 0.5f, 0.2f}, 0.3f);
  EXPECT_EQ(s.r, ((0.5f - 0.2f) * 0.3f) / (0.5f - 0.2f));
  EXPECT_EQ(s.g, 0.3f);
  EXPECT_EQ(s.b, 0.0f);
  const Rgb flat = blend_detail::set_sat({0.4f, 0.4f, 0.4f}, 0.3f);
  EXPECT_EQ((std::array{flat.r, flat.g, flat.b}), (std::array{0.0f, 0.0f, 0.0f}));

  // Hue with a grey source: the backdrop's luminance as grey.
  const Px hue = blended({0.8f, 0.2f, 0.1f, 1}, {0.3f, 0.3f, 0.3f, 1}, BlendMode::Hue);
  const float l = blend_detail::lum({0.8f, 0.2f, 0.1f});
  EXPECT_EQ(hue, (Px{l, l, l, 1}));

  // set_lum_clip where the shifted colour has n < 0 and L = n: clamp01(L).
  ASSERT_EQ(blend_detail::lum({-1.0f, -1.0f, -1.0f}), -1.0f);
  EXPECT_EQ(set_lum_clip({-1.0f, -1.0f, -1.0f}, -1.0f), (std::array{0.0f, 0.0f, 0.0f}));
  // Above 1 with x = L: clamp01(L) = 1.
  EXPECT_EQ(set_lum_clip({2.0f, 2.0f, 2.0f}, 2.0f), (std::array{1.0f, 1.0f, 1.0f}));
  // A colour inside 0..1 moved to its own luminance is unchanged.
  EXPECT_EQ(set_lum_clip({0.25f, 0.5f, 0.75f}, blend_detail::lum({0.25f, 0.5f, 0.75f})),
            (std::array{0.25f, 0.5f, 0.75f}));

  // Darker and lighter colour with equal luminances give the backdrop (told
  // apart here by the sign of a zero).
  const Rgb backdrop{0.5f, 0.25f, -0.0f}, source{0.5f, 0.25f, 0.0f};
  EXPECT_EQ(bits(non_separable_of<BlendMode::DarkerColor>(backdrop, source)[2]), 0x80000000u);
  EXPECT_EQ(bits(non_separable_of<BlendMode::LighterColor>(backdrop, source)[2]), 0x80000000u);
  EXPECT_EQ(non_separable_of<BlendMode::LighterColor>({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}),
            (std::array{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(non_separable_of<BlendMode::DarkerColor>({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}),
            (std::array{0.1f, 0.1f, 0.1f}));
  // Luminosity of a white source over a colour: that colour lifted and clipped.
  const Px lumi = blended({0.5f, 0.25f, 0.0f, 1}, {1, 1, 1, 1}, BlendMode::Luminosity);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(lumi[c], 1.0f, 1e-6f);
  EXPECT_EQ(lumi[3], 1.0f);
}

// The row loop (vectorised across pixels) gives the per-pixel kernel's bits.
TEST(BlendKernel, RowLoopMatchesPixelKernel) {
  const auto cases = blend_reference_cases();
  for (std::uint32_t code = 0; code < kBlendModeCount; ++code) {
    const BlendMode mode = *blend_mode_from_code(code);
    for (float opacity : {1.0f, 0.5f}) {
      std::vector<float> dst, src, expected;
      for (const auto& c : cases) {
        if (c.mode != mode) continue;
        dst.insert(dst.end(), c.dst.begin(), c.dst.end());
        src.insert(src.end(), c.src.begin(), c.src.end());
        Px e = c.dst;
        KeepSubnormals keep;
        blend_pixel(e, c.src, mode, opacity);
        expected.insert(expected.end(), e.begin(), e.end());
      }
      KeepSubnormals keep;
      blend_row(dst.data(), src.data(), dst.size() / 4, mode, opacity);
      for (std::size_t i = 0; i < dst.size(); ++i) {
        ASSERT_EQ(bits(dst[i]), bits(expected[i])) << blend_mode_wire_name(mode) << " value " << i;
      }
    }
  }
}

#if defined(__SSE__)
// Subnormal inputs stay subnormal on oneTBB workers, even when the calling
// thread flushes to zero (as some libraries leave it).
TEST(BlendKernel, SubnormalsSurviveOnPoolThreads) {
  constexpr std::uint32_t rows = 64, cols = 256;
  std::vector<float> acc(rows * cols * 4), src(rows * cols * 4);
  for (std::size_t p = 0; p < rows * cols; ++p) {
    const float d[4] = {kSubBig, kSub, 0.25f, 1.0f};
    const float s[4] = {kSub, kSubBig, kSub, 1.0f};
    std::copy(d, d + 4, acc.begin() + 4 * p);
    std::copy(s, s + 4, src.begin() + 4 * p);
  }
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // flush-to-zero and denormals-are-zero
  for_each_row_band(rows, 4, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      blend_row(acc.data() + y * cols * 4, src.data() + y * cols * 4, cols, BlendMode::Multiply, 1.0f);
      blend_row(acc.data() + y * cols * 4, src.data() + y * cols * 4, cols, BlendMode::Lighten, 1.0f);
    }
  });
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(after & 0x8040, 0x8040u) << "the caller's setting is restored";
  // Multiply of two subnormals underflows to 0 either way; lighten then takes
  // the subnormal source, which a flushing thread would turn into 0.
  for (std::size_t p = 0; p < rows * cols; ++p) {
    ASSERT_EQ(bits(acc[4 * p + 0]), bits(kSub)) << p;
    ASSERT_EQ(bits(acc[4 * p + 1]), bits(kSubBig)) << p;
  }
}
#endif

TEST(BlendReference, TableFileMatchesTheKernel) {
  const std::string generated = blend_reference_text();
  const std::string path = std::string(ORVO_SOURCE_DIR) + "/testdata/layers/blend_reference.txt";
  std::ifstream in(path, std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  if (stored.str() != generated) {
    const std::string fresh = testing::TempDir() + "blend_reference.txt";
    std::ofstream(fresh, std::ios::binary) << generated;
    FAIL() << path << " differs from the kernel's results; the generated table is in " << fresh;
  }
}

// Rows of the table checked against values worked out by hand.
TEST(BlendReference, HandComputedRows) {
  const auto cases = blend_reference_cases();
  auto find = [&](BlendMode mode, Px dst, Px src) -> const BlendReferenceCase* {
    for (const auto& c : cases) {
      if (c.mode == mode && std::bit_cast<std::array<std::uint32_t, 4>>(c.dst) ==
                                std::bit_cast<std::array<std::uint32_t, 4>>(dst) &&
          std::bit_cast<std::array<std::uint32_t, 4>>(c.src) == std::bit_cast<std::array<std::uint32_t, 4>>(src)) {
        return &c;
      }
    }
    return nullptr;
  };
  using Bits = std::array<std::uint32_t, 4>;
  struct Row {
    BlendMode mode;
    Px dst, src, result;
  };
  const Row rows[] = {
      {BlendMode::HardMix, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}},
      {BlendMode::VividLight, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}},
      {BlendMode::Divide, {0.3f, 0.6f, 0.9f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}},
      {BlendMode::ColorDodge, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {BlendMode::ColorBurn, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {BlendMode::Normal, {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}},
      {BlendMode::Multiply, {0.5f, 0.5f, 0.5f, 1}, {4, 4, 4, 1}, {2, 2, 2, 1}},
      {BlendMode::Lighten, {kSub, kSub, kSubBig, 1}, {kSub, 0, kSubBig, 1}, {kSub, kSub, kSubBig, 1}},
      {BlendMode::Darken, {kSub, kSub, kSubBig, 1}, {kSub, 0, kSubBig, 1}, {kSub, 0, kSubBig, 1}},
      {BlendMode::DarkerColor, {0.2f, 0.2f, 0.2f, 1}, {0.7f, 0.7f, 0.7f, 1}, {0.2f, 0.2f, 0.2f, 1}},
      {BlendMode::LighterColor, {0.2f, 0.2f, 0.2f, 1}, {0.7f, 0.7f, 0.7f, 1}, {0.7f, 0.7f, 0.7f, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(blend_mode_wire_name(r.mode));
    const auto* c = find(r.mode, r.dst, r.src);
    ASSERT_NE(c, nullptr) << "the table holds this case";
    EXPECT_EQ(std::bit_cast<Bits>(c->result), std::bit_cast<Bits>(r.result));
  }
  bool found_lum_tie = false;
  for (const auto& c : set_lum_clip_reference_cases()) {
    if (c.colour[0] < 0 && c.colour[0] == c.colour[1] && c.colour[1] == c.colour[2] &&
        blend_detail::lum({c.colour[0], c.colour[1], c.colour[2]}) == c.colour[0] && c.l == c.colour[0]) {
      found_lum_tie = true;
      EXPECT_EQ(c.result, (std::array{0.0f, 0.0f, 0.0f}));
    }
  }
  EXPECT_TRUE(found_lum_tie) << "the table holds a set_lum_clip case with n < 0 and L = n";
}

// All 26 modes over a gradient backdrop with a colour-ramp source, saved as a
// PNG swatch to look at.
TEST(BlendSwatch, TwentySixModes) {
  constexpr int cw = 128, ch = 96, cols = 6, rows = 5;
  constexpr int W = cw * cols, H = ch * rows;
  std::vector<std::uint8_t> png(W * H * 3, 40);
  auto backdrop = [](int x, int y) -> Px {
    const float u = static_cast<float>(x) / (cw - 1), v = static_cast<float>(y) / (ch - 1);
    return {u, 0.25f + 0.5f * v, 1.0f - u, 1.0f};
  };
  auto source = [](int x, int y) -> Px {
    // Hue ramp down the cell; the right quarter fades out.
    const float h = static_cast<float>(y) / ch * 6.0f;
    const float f = h - std::floor(h);
    const int i = static_cast<int>(h);
    const float c[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
    const float a = x < cw * 3 / 4 ? 1.0f : 1.0f - static_cast<float>(x - cw * 3 / 4) / (cw / 4);
    return {c[i][0], c[i][1], c[i][2], a};
  };
  for (std::uint32_t code = 0; code < kBlendModeCount; ++code) {
    const BlendMode mode = *blend_mode_from_code(code);
    const int ox = static_cast<int>(code % cols) * cw, oy = static_cast<int>(code / cols) * ch;
    for (int y = 4; y < ch - 4; ++y) {
      for (int x = 4; x < cw - 4; ++x) {
        const Px b = backdrop(x, y), s = source(x, y);
        const Px out = blended(b, s, mode);  // opaque backdrop: premultiplied equals straight
        if (x < cw * 3 / 4) {
          // Opaque source: spot-check modes whose result is plain per channel.
          for (int c = 0; c < 3; ++c) {
            if (mode == BlendMode::Normal) {
              ASSERT_EQ(out[c], s[c]);
            }
            if (mode == BlendMode::Darken) {
              ASSERT_EQ(out[c], std::min(b[c], s[c]));
            }
            if (mode == BlendMode::Lighten) {
              ASSERT_EQ(out[c], std::max(b[c], s[c]));
            }
            if (mode == BlendMode::Difference) {
              ASSERT_EQ(out[c], std::fabs(b[c] - s[c]));
            }
          }
        }
        ASSERT_EQ(out[3], 1.0f);
        for (int c = 0; c < 3; ++c) {
          ASSERT_GE(out[c], 0.0f) << blend_mode_wire_name(mode);
          ASSERT_LE(out[c], 1.0f) << blend_mode_wire_name(mode);
          png[((oy + y) * W + ox + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(out[c] * 255.0f));
        }
      }
    }
  }
  const std::string path = testing::TempDir() + "orvo_blend_modes_swatch.png";
  ASSERT_NE(stbi_write_png(path.c_str(), W, H, 3, png.data(), W * 3), 0);
  std::cout << "swatch: " << path << "\n";
}

}  // namespace
}  // namespace orvo::engine::layers
