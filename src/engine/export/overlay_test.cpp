#include "engine/export/overlay.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "engine/export/png_codec.h"
#include "engine/export/test_util.h"

namespace orvo::engine::export_::overlay {
namespace {

using namespace export_::testing;

std::string data_url(const Bytes& png) { return "data:image/png;base64," + core::base64_encode(png); }

TEST(OverlayDecode, RefusalsAndTheirTexts) {
  const std::uint8_t px[4] = {1, 2, 3, 4};
  const Bytes png = *encode_png(px, 1, 1, 4, 8);
  const std::string b64 = core::base64_encode(png);
  struct Case {
    std::string url;
    std::string text;  // a prefix
  };
  const Case cases[] = {
      {"data:image/jpeg;base64," + b64, "invalid overlay data url: expected PNG base64"},
      {"data:image/PNG;base64," + b64, "invalid overlay data url: expected PNG base64"},
      {"data:image/png;base64", "invalid overlay data url: expected PNG base64"},
      {"data:image/png;base64,", "overlay decode: "},
      {"data:image/png;base64," + b64.substr(0, b64.size() - 1), "overlay decode: invalid base64"},
      {"data:image/png;base64,AAAA", "overlay decode: "},
  };
  for (const auto& c : cases) {
    auto got = decode_png_data_url(c.url);
    ASSERT_FALSE(got.has_value()) << c.url.substr(0, 30);
    EXPECT_TRUE(got.error().starts_with(c.text)) << got.error();
  }
}

TEST(OverlayDecode, DecoderLimitsRefuseOversizedImages) {
  std::vector<std::uint8_t> wide(40000 * 10 * 4, 9);
  auto got = decode_png_data_url(data_url(*encode_png(wide.data(), 40000, 10, 4, 8)));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("overlay decode: ")) << got.error();

  // A decode budget smaller than the stated image is refused before reading.
  std::vector<std::uint8_t> px(100 * 100 * 4, 1);
  PngDecodeLimits tight;
  tight.max_alloc = 100 * 100 * 4 - 1;
  EXPECT_FALSE(decode_png_rgba8(*encode_png(px.data(), 100, 100, 4, 8), tight).has_value());
}

TEST(OverlayDecode, PngKindsBecomeRgba8) {
  const std::uint16_t rgb16[3] = {0xFFFF, 0x8000, 0x0000};
  auto a = decode_png_data_url(data_url(*encode_png(rgb16, 1, 1, 3, 16)));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->samples, (Bytes{255, 128, 0, 255}));
  const std::uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto b = decode_png_data_url(data_url(*encode_png(rgba, 2, 1, 4, 8)));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->width, 2u);
  EXPECT_EQ(b->samples, Bytes(rgba, rgba + 8));
}

OverlayImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  OverlayImage o{Bytes(std::size_t(w) * h * 4), w, h};
  for (std::size_t i = 0; i < o.samples.size(); i += 4) std::copy(px.begin(), px.end(), o.samples.begin() + i);
  return o;
}

TEST(OverlayComposite, PixelRules) {
  struct Case {
    std::array<std::uint8_t, 4> over;
    std::array<std::uint16_t, 4> target, expect;
  };
  const Case cases[] = {
      {{10, 20, 30, 255}, {1000, 2000, 3000, 4000}, {2570, 5140, 7710, 65535}},
      {{200, 100, 50, 128}, {0, 0, 0, 0}, {51400, 25700, 12850, 32896}},
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // Half over opaque black: the colour is halved, alpha stays opaque.
      {{255, 255, 255, 128}, {0, 0, 0, 65535}, {32896, 32896, 32896, 65535}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> t(c.target.begin(), c.target.end());
    ASSERT_TRUE(composite_overlay(t, 1, 1, solid(1, 1, c.over)));
    EXPECT_EQ(t, std::vector<std::uint16_t>(c.expect.begin(), c.expect.end()));
  }
  std::vector<std::uint16_t> short_target(7);
  EXPECT_EQ(composite_overlay(short_target, 1, 2, solid(1, 1, {})).error(),
            "overlay RGBA16 buffer shape");
}

TEST(OverlayComposite, ATransparentOverlayChangesNothing) {
  std::vector<std::uint16_t> t(32 * 16 * 4);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint16_t>(i * 977);
  const auto before = t;
  ASSERT_TRUE(composite_overlay(t, 32, 16, solid(5, 3, {255, 255, 255, 0})));
  EXPECT_EQ(t, before);
}

TEST(OverlayComposite, ASmallOverlayStretchesOverTheWholeImage) {
  // 100 x 100: left half opaque red, right half opaque blue, over 4000 x 3000.
  OverlayImage o = solid(100, 100, {255, 0, 0, 255});
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 50; x < 100; ++x) {
      auto* p = o.samples.data() + (std::size_t(y) * 100 + x) * 4;
      p[0] = 0, p[2] = 255;
    }
  }
  const std::uint32_t w = 4000, h = 3000;
  std::vector<std::uint16_t> t(std::size_t(w) * h * 4, 0);
  ASSERT_TRUE(composite_overlay(t, w, h, o));
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = t.data() + (std::size_t(y) * w + x) * 4;
    return std::array<std::uint16_t, 4>{p[0], p[1], p[2], p[3]};
  };
  using P = std::array<std::uint16_t, 4>;
  EXPECT_EQ(px(0, 0), (P{65535, 0, 0, 65535}));
  EXPECT_EQ(px(1900, 2999), (P{65535, 0, 0, 65535}));
  EXPECT_EQ(px(2100, 0), (P{0, 0, 65535, 65535}));
  EXPECT_EQ(px(3999, 2999), (P{0, 0, 65535, 65535}));
  for (std::size_t i = 3; i < t.size(); i += 4) ASSERT_EQ(t[i], 65535) << i / 4;
}

}  // namespace
}  // namespace orvo::engine::export_::overlay
