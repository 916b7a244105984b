#include "engine/export/watermark.h"

#include <gtest/gtest.h>

#include "engine/export/png_codec.h"
#include "engine/export/test_util.h"
#include "engine/export/test_util_host.h"

namespace orvo::engine::export_ {
namespace {

using namespace export_::testing;

struct Target {
  std::vector<std::uint16_t> s;
  std::uint32_t w, h;
  Target(std::uint32_t width, std::uint32_t height, std::array<std::uint16_t, 4> px)
      : s(std::size_t(width) * height * 4), w(width), h(height) {
    for (std::size_t i = 0; i < s.size(); i += 4) std::copy(px.begin(), px.end(), s.begin() + i);
  }
  const std::uint16_t* at(std::uint32_t x, std::uint32_t y) const {
    return s.data() + (std::size_t(y) * w + x) * 4;
  }
  // The bounding box of the pixels that differ from `base`.
  std::array<std::uint32_t, 4> changed(std::array<std::uint16_t, 4> base) const {
    std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (!std::equal(base.begin(), base.end(), at(x, y))) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
      }
    }
    return {x0, y0, x1, y1};
  }
};

ExportOptions text_mark(std::string text, WatermarkPosition pos, float opacity = 1.0f) {
  ExportOptions o;
  o.watermark.enabled = true;
  o.watermark.text = std::move(text);
  o.watermark.position = pos;
  o.watermark.opacity = opacity;
  return o;
}

TEST(WatermarkText, SizesAndGlyphBits) {
  struct Case {
    std::string text;
    std::uint32_t out_w;
    float scale;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"OK", 1600, 15, 240, 120},
      {std::string(256, 'x'), 2000, 15, 2048, 8},
      {"", 1600, 15, 192, 192},  // n counts as 1; M = 30 clamps to 24
      {"abc", 100000, 100, 3 * 8 * 24, 8 * 24},
      {"\xC3\xA9\xC3\xA9", 160, 100, 160, 80},
  };
  for (const auto& c : cases) {
    const Rgba8Image img = render_watermark_text(c.text, c.out_w, c.scale);
    EXPECT_EQ(img.width, c.w) << c.text.size();
    EXPECT_EQ(img.height, c.h) << c.text.size();
  }
  // Characters from U+0080 up draw nothing.
  for (auto v : render_watermark_text("\xC3\xA9\xE2\x82\xAC", 160, 100).samples) ASSERT_EQ(v, 0);
  // "!" at M = 1: row 0 is 0x18, bit 0 leftmost -> pixels 3 and 4 set.
  const Rgba8Image bang = render_watermark_text("!", 8, 100);
  ASSERT_EQ(bang.width, 8u);
  for (std::uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(bang.samples[x * 4 + 3], (x == 3 || x == 4) ? 255 : 0) << x;
  }
  // Row 5 of "!" is empty, row 6 is 0x18 again.
  EXPECT_EQ(bang.samples[(5 * 8 + 3) * 4 + 3], 0);
  EXPECT_EQ(bang.samples[(6 * 8 + 4) * 4 + 3], 255);
}

TEST(Watermark, OkAtFifteenPercentMatchesTheGolden) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  Target t(1600, 400, {8000, 16000, 24000, 65535});
  ASSERT_TRUE(apply_watermark(t.s, t.w, t.h, text_mark("OK", WatermarkPosition::BottomRight, 0.65f)));
  // 240 x 120 at bottom_right with the 32-pixel margin.
  const auto box = t.changed({8000, 16000, 24000, 65535});
  EXPECT_GE(box[0], 1600u - 32 - 240);
  EXPECT_GE(box[1], 400u - 32 - 120);
  EXPECT_LE(box[2], 1600u - 32);
  EXPECT_LE(box[3], 400u - 32);

  std::vector<std::uint8_t> eight(t.s.size());
  for (std::size_t i = 0; i < t.s.size(); ++i) eight[i] = std::uint8_t((t.s[i] * 255u + 32767) / 65535);
  const std::string golden = ORVO_SOURCE_DIR "/testdata/export/watermark_ok_1600x400.png";
  auto want = decode_png_rgba8(read_file(golden), {});
  if (!want || want->samples != eight) {
    const std::string fresh = temp_path("watermark_ok_1600x400.png");
    write_file(fresh, *encode_png(eight.data(), t.w, t.h, 4, 8));
    FAIL() << "the watermark differs from " << golden << "; this run's image is " << fresh;
  }
}

TEST(Watermark, AnchorsMarginsAndEdges) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  // "OK" at scale 100 on 400 px: M = floor(400 / 16) = 24 -> 384 x 192.
  struct Case {
    WatermarkPosition pos;
    std::uint32_t margin;
    std::uint32_t x, y;
  };
  // 400 x 300 target: free room 16 x 108.
  const Case cases[] = {
      {WatermarkPosition::TopLeft, 4, 4, 4},      {WatermarkPosition::Top, 4, 8, 4},
      {WatermarkPosition::TopRight, 4, 12, 4},    {WatermarkPosition::Left, 4, 4, 54},
      {WatermarkPosition::Center, 4, 8, 54},      {WatermarkPosition::Right, 4, 12, 54},
      {WatermarkPosition::BottomLeft, 4, 4, 104}, {WatermarkPosition::Bottom, 4, 8, 104},
      {WatermarkPosition::BottomRight, 4, 12, 104},
      // A margin beyond the free room: left/top take the room, right/bottom 0.
      {WatermarkPosition::TopLeft, 200, 16, 108}, {WatermarkPosition::BottomRight, 200, 0, 0},
  };
  for (const auto& c : cases) {
    Target t(400, 300, {0, 0, 0, 65535});
    ExportOptions o = text_mark("OK", c.pos);
    o.watermark.scale_percent = 100;
    o.watermark.margin = c.margin;
    ASSERT_TRUE(apply_watermark(t.s, t.w, t.h, o));
    // The top-left glyph pixel of "O" (row 0 is 0x1C: bits 2..4) sits at
    // (x + 2 * 24, y).
    const auto* p = t.at(c.x + 2 * 24, c.y);
    EXPECT_EQ(p[0], 65535) << int(c.pos) << " margin " << c.margin;
    EXPECT_EQ(t.at(c.x + 2 * 24 - 1, c.y)[0], 0) << int(c.pos);
  }
}

TEST(Watermark, WideTextIsReducedToTheTargetWidth) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  // 256 characters on 2000 px at 15 %: 2048 x 8 reduced to 300 x 1.
  Target t(2000, 100, {0, 0, 0, 65535});
  ASSERT_TRUE(apply_watermark(t.s, t.w, t.h, text_mark(std::string(256, 'H'), WatermarkPosition::TopLeft)));
  const auto box = t.changed({0, 0, 0, 65535});
  EXPECT_EQ(box[1], 32u);
  EXPECT_EQ(box[3], 33u);  // one row
  EXPECT_GE(box[0], 32u);
  EXPECT_LE(box[2], 332u);
}

TEST(Watermark, BlendingEdges) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  // Opacity 0: an opaque pixel keeps its colour, a transparent one inside the
  // rectangle loses its colour.
  Target opaque(64, 64, {1000, 2000, 3000, 65535});
  ASSERT_TRUE(apply_watermark(opaque.s, 64, 64, text_mark("#", WatermarkPosition::Center, 0)));
  EXPECT_EQ(opaque.changed({1000, 2000, 3000, 65535})[0], 64u);  // nothing changed
  Target clear(64, 64, {1000, 2000, 3000, 0});
  ExportOptions transparent = text_mark("#", WatermarkPosition::TopLeft, 0);
  transparent.watermark.margin = 0;
  ASSERT_TRUE(apply_watermark(clear.s, 64, 64, transparent));
  EXPECT_EQ(std::vector<std::uint16_t>(clear.at(0, 0), clear.at(0, 0) + 4),
            (std::vector<std::uint16_t>{0, 0, 0, 0}));
  // Opacity 1 over transparent: white glyph pixels become opaque white.
  Target white(64, 64, {0, 0, 0, 0});
  ExportOptions o = text_mark("#", WatermarkPosition::TopLeft, 1);
  o.watermark.margin = 0;
  o.watermark.scale_percent = 100;  // M = 8
  ASSERT_TRUE(apply_watermark(white.s, 64, 64, o));
  // "#" row 0 is 0x36: bit 1 set -> x 8..15 at M = 8.
  EXPECT_EQ(std::vector<std::uint16_t>(white.at(8, 0), white.at(8, 0) + 4),
            (std::vector<std::uint16_t>{65535, 65535, 65535, 65535}));
  EXPECT_EQ(white.at(0, 0)[3], 0);
  // Enabled with neither text nor logo: nothing happens.
  Target same(8, 8, {5, 6, 7, 8});
  ASSERT_TRUE(apply_watermark(same.s, 8, 8, text_mark("", WatermarkPosition::Center)));
  EXPECT_EQ(same.changed({5, 6, 7, 8})[0], 8u);
}

TEST(Watermark, Logos) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  // A 10 x 10 opaque red logo, stored without a PNG extension: recognised by
  // its bytes.
  std::vector<std::uint8_t> red(10 * 10 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  const std::string logo = temp_path("logo.dat");
  write_file(logo, *encode_png(red.data(), 10, 10, 4, 8));
  ExportOptions o;
  o.watermark.enabled = true;
  o.watermark.text = "ignored when a logo is given";
  o.watermark.logo_path = logo;
  o.watermark.position = WatermarkPosition::TopLeft;
  o.watermark.margin = 2;
  o.watermark.scale_percent = 100;
  o.watermark.opacity = 1;
  Target t(20, 20, {0, 0, 65535, 65535});
  ASSERT_TRUE(apply_watermark(t.s, 20, 20, o));
  EXPECT_EQ(t.changed({0, 0, 65535, 65535}), (std::array<std::uint32_t, 4>{2, 2, 12, 12}));
  EXPECT_EQ(t.at(2, 2)[0], 65535);
  EXPECT_EQ(t.at(2, 2)[2], 0);

  // Wider than its target at 50 % of 12 px: reduced to 6 x 6 at the corner.
  o.watermark.scale_percent = 50;
  o.watermark.margin = 0;
  Target small(12, 12, {0, 0, 65535, 65535});
  ASSERT_TRUE(apply_watermark(small.s, 12, 12, o));
  EXPECT_EQ(small.changed({0, 0, 65535, 65535}), (std::array<std::uint32_t, 4>{0, 0, 6, 6}));

  // An undecodable logo fails and leaves the image as it was.
  const std::string junk = temp_path("junk.png");
  write_file(junk, Bytes(100, 7));
  o.watermark.logo_path = junk;
  Target untouched(12, 12, {1, 2, 3, 4});
  auto bad = apply_watermark(untouched.s, 12, 12, o);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("open watermark logo: ")) << bad.error();
  EXPECT_EQ(untouched.changed({1, 2, 3, 4})[0], 12u);

  o.watermark.logo_path = temp_path("missing.png");
  auto missing = apply_watermark(untouched.s, 12, 12, o);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("watermark logo path: ")) << missing.error();
}

}  // namespace
}  // namespace orvo::engine::export_
