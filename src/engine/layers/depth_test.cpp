#include "engine/layers/depth.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace orvo::engine::layers {
namespace {

std::vector<std::byte> u16_bytes(const std::vector<std::uint16_t>& v) {
  std::vector<std::byte> out(v.size() * 2);
  for (std::size_t i = 0; i < v.size(); ++i) write_integer_sample(out.data(), SampleDepth::U16, i, v[i]);
  return out;
}
std::vector<std::byte> f32_bytes(const std::vector<float>& v) {
  std::vector<std::byte> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}
std::vector<std::byte> u8_bytes(const std::vector<std::uint8_t>& v) {
  std::vector<std::byte> out(v.size());
  std::memcpy(out.data(), v.data(), v.size());
  return out;
}

TEST(SampleDepth, LengthRule) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t length;
    std::optional<SampleDepth> depth;
  };
  const Case cases[] = {
      {2, 3, 24, SampleDepth::U8},  {2, 3, 48, SampleDepth::U16}, {2, 3, 96, SampleDepth::F32},
      {2, 3, 0, std::nullopt},      {2, 3, 25, std::nullopt},     {2, 3, 192, std::nullopt},
      {0, 5, 0, std::nullopt},      {5, 0, 0, std::nullopt},
      // Products that would overflow 64 bits never match.
      {0xFFFFFFFF, 0xFFFFFFFF, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " length " << c.length);
    EXPECT_EQ(depth_from_length(c.length, c.w, c.h), c.depth);
    auto r = rgba_depth_from_length(c.length, c.w, c.h, "layer raster");
    if (c.depth) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.depth);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(),
                EngineError::invalid_parameter("layer raster length differs from RGBA8/RGBA16/RGBA32f size"));
    }
  }
}

TEST(SampleDepth, NamesAndRecordText) {
  EXPECT_EQ(sample_depth_name(SampleDepth::U16), "U16");
  EXPECT_EQ(sample_depth_message_name(SampleDepth::F32), "RGBA32f");
  for (auto d : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
    EXPECT_EQ(sample_depth_from_record_text(sample_depth_record_text(d)), d);
  }
  EXPECT_EQ(sample_depth_from_record_text("U8").error(), "Unsupported retouch source depth");
  EXPECT_LT(SampleDepth::U8, SampleDepth::U16);
  EXPECT_LT(SampleDepth::U16, SampleDepth::F32);
}

TEST(SampleDepth, BayerMatrix) {
  const std::uint8_t first_row[8] = {0, 32, 8, 40, 2, 34, 10, 42};
  const std::uint8_t first_col[8] = {0, 48, 12, 60, 3, 51, 15, 63};
  std::vector<bool> seen(64, false);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kBayer8[0][i], first_row[i]);
    EXPECT_EQ(kBayer8[i][0], first_col[i]);
    for (int j = 0; j < 8; ++j) seen[kBayer8[i][j]] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 64) << "every index 0..63 exactly once";
}

// One sample converted between depths (no dither).
TEST(SampleDepth, ConvertOneSample) {
  struct Case {
    const char* name;
    SampleDepth from, to;
    std::vector<std::byte> in;  // one pixel
    std::vector<std::byte> out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"narrow 0/128/129/65535", SampleDepth::U16, SampleDepth::U8, u16_bytes({0, 128, 129, 65535}),
       u8_bytes({0, 0, 1, 255})},
      {"narrow 32767/32768", SampleDepth::U16, SampleDepth::U8, u16_bytes({32767, 32768, 1, 2}),
       u8_bytes({127, 128, 0, 0})},
      {"widen 0/1/255", SampleDepth::U8, SampleDepth::U16, u8_bytes({0, 1, 255, 128}),
       u16_bytes({0, 257, 65535, 32896})},
      {"float 1.5/-0.2/NaN, alpha 2", SampleDepth::F32, SampleDepth::U8, f32_bytes({1.5f, -0.2f, nan, 2.0f}),
       u8_bytes({255, 0, 0, 255})},
      {"float alpha 1.5 to 16-bit", SampleDepth::F32, SampleDepth::U16, f32_bytes({1.0f, 0.0f, 0.0f, 1.5f}),
       u16_bytes({65535, 0, 0, 65535})},
      {"float keeps alpha 2 and negatives", SampleDepth::F32, SampleDepth::F32, f32_bytes({-0.5f, 3.0f, 0, 2.0f}),
       f32_bytes({-0.5f, 3.0f, 0, 2.0f})},
      {"8-bit to float", SampleDepth::U8, SampleDepth::F32, u8_bytes({255, 0, 10, 10}),
       f32_bytes({1.0f, 0.0f, (10.0f / 255.0f) / 12.92f, 10.0f / 255.0f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_samples(c.in, c.from, c.to, 1, false), c.out);
  }
}

TEST(SampleDepth, RoundTripsAndPartialPixels) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const auto bytes = u8_bytes(all);
  EXPECT_EQ(convert_samples(convert_samples(bytes, SampleDepth::U8, SampleDepth::U16, 8, false), SampleDepth::U16,
                            SampleDepth::U8, 8, false),
            bytes);
  EXPECT_EQ(convert_samples(convert_samples(bytes, SampleDepth::U8, SampleDepth::F32, 8, false), SampleDepth::F32,
                            SampleDepth::U8, 8, false),
            bytes);
  // A trailing partial sample or pixel is dropped.
  std::vector<std::byte> f17(17);
  EXPECT_EQ(convert_samples(f17, SampleDepth::F32, SampleDepth::U8, 1, false).size(), 4u);
  std::vector<std::byte> u9(9);
  EXPECT_EQ(convert_samples(u9, SampleDepth::U16, SampleDepth::U8, 1, false).size(), 4u);
  EXPECT_TRUE(convert_samples({}, SampleDepth::U8, SampleDepth::F32, 1, true).empty());
}

TEST(SampleDepth, CompositingReadKeepsSign) {
  const auto px = f32_bytes({-0.5f, 0.5f, 2.0f, 1.5f});
  const auto p = load_rgba_pixel(SampleDepth::F32, px.data(), 0);
  EXPECT_EQ(p[0], -srgb_encode(0.5f));
  EXPECT_EQ(p[1], srgb_encode(0.5f));
  EXPECT_GT(p[2], 1.0f) << "values above 1 are not clamped";
  EXPECT_EQ(p[3], 1.5f) << "alpha passes no curve";
  const auto q = u16_bytes({65535, 0, 32768, 257});
  EXPECT_EQ(load_rgba_pixel(SampleDepth::U16, q.data(), 0),
            (std::array<float, 4>{1.0f, 0.0f, 32768.0f / 65535.0f, 257.0f / 65535.0f}));
  EXPECT_EQ(sample_channel_value(SampleDepth::U16, q, 3), 257.0f / 65535.0f);
  EXPECT_EQ(sample_channel_value(SampleDepth::U16, q, 4), std::nullopt) << "reads are bounds-tested";
}

TEST(SampleDepth, WritesAndDisplayValues) {
  std::vector<std::byte> u8(4), u16(8), f32(16);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  write_float_sample(SampleDepth::U8, u8.data(), 0, 0.5f);   // 127.5 -> 128
  write_float_sample(SampleDepth::U8, u8.data(), 1, nan);    // 0
  write_float_sample(SampleDepth::U8, u8.data(), 2, 7.0f);   // 255
  write_float_sample(SampleDepth::U8, u8.data(), 3, -1.0f);  // 0
  EXPECT_EQ(u8, u8_bytes({128, 0, 255, 0}));
  write_float_sample(SampleDepth::U16, u16.data(), 0, 0.5f);  // 32767.5 -> 32768
  EXPECT_EQ(read_integer_sample(u16.data(), SampleDepth::U16, 0), 32768u);
  write_float_sample(SampleDepth::F32, f32.data(), 2, -3.25f);
  EXPECT_EQ(read_f32_sample(f32.data(), 2), -3.25f);

  const auto w = u16_bytes({257 * 200, 32896, 128, 129});
  EXPECT_EQ(sample_to_u8(SampleDepth::U16, w.data(), 0), 200);
  EXPECT_EQ(sample_to_u8(SampleDepth::U16, w.data(), 1), 128);
  EXPECT_EQ(sample_to_u8(SampleDepth::U16, w.data(), 3), 1);
  const auto f = f32_bytes({1.0f, 0.5f, -1.0f, 0.5f});
  EXPECT_EQ(sample_to_u8(SampleDepth::F32, f.data(), 0), 255);
  EXPECT_EQ(sample_to_u8(SampleDepth::F32, f.data(), 1), 188) << "colour is encoded";
  EXPECT_EQ(sample_to_u8(SampleDepth::F32, f.data(), 2), 0);
  EXPECT_EQ(sample_to_u8(SampleDepth::F32, f.data(), 3), 128) << "alpha is not encoded";

  auto c = u8_bytes({200, 255, 1, 0});
  scale_sample_by_coverage(SampleDepth::U8, c.data(), 0, 128);  // (128*200+127)/255 = 100
  scale_sample_by_coverage(SampleDepth::U8, c.data(), 1, 0);
  EXPECT_EQ(c, u8_bytes({100, 0, 1, 0}));
  auto cf = f32_bytes({2.0f, 0, 0, 0});
  scale_sample_by_coverage(SampleDepth::F32, cf.data(), 0, 51);
  EXPECT_EQ(read_f32_sample(cf.data(), 0), 2.0f * 51.0f / 255.0f);
}

// Uniform 16-bit colour narrowed with and without the ordered dither.
TEST(SampleDepth, DitherPattern) {
  constexpr std::uint32_t w = 16, h = 16;
  for (std::uint16_t value : {std::uint16_t{33024}, std::uint16_t{32896}}) {
    SCOPED_TRACE(value);
    std::vector<std::uint16_t> samples(w * h * 4, value);
    const auto in = u16_bytes(samples);
    const auto plain = convert_samples(in, SampleDepth::U16, SampleDepth::U8, w, false);
    const auto dithered = convert_samples(in, SampleDepth::U16, SampleDepth::U8, w, true);
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(static_cast<int>(plain[i]), 128);
    for (std::uint32_t by = 0; by < h; by += 8) {
      for (std::uint32_t bx = 0; bx < w; bx += 8) {
        int low = 0, high = 0;
        for (std::uint32_t y = by; y < by + 8; ++y) {
          for (std::uint32_t x = bx; x < bx + 8; ++x) {
            const std::size_t p = (y * w + x) * 4;
            const int r = static_cast<int>(dithered[p]);
            EXPECT_EQ(static_cast<int>(dithered[p + 1]), r);
            EXPECT_EQ(static_cast<int>(dithered[p + 3]), 128) << "alpha is never dithered";
            if (value == 32896) {
              EXPECT_EQ(r, 128);
            } else {
              // 33024 is 128.498 steps: indices below 32 stay at 128.
              EXPECT_EQ(r, kBayer8[y % 8][x % 8] < 32 ? 128 : 129) << x << "," << y;
            }
            (r == 128 ? low : high) += 1;
          }
        }
        if (value == 33024) {
          EXPECT_EQ(low, 32);
          EXPECT_EQ(high, 32);
        }
      }
    }
  }
}

TEST(SampleDepth, DitherWidthOneRunsDownTheFirstColumn) {
  // 128.49 steps: a pixel rounds up exactly when its offset is at least 0.0019.
  std::vector<std::uint16_t> samples(8 * 4, 33024);
  const auto out = convert_samples(u16_bytes(samples), SampleDepth::U16, SampleDepth::U8, 0, true);
  const int first_column[8] = {0, 48, 12, 60, 3, 51, 15, 63};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(static_cast<int>(out[p * 4]), first_column[p] < 32 ? 128 : 129) << p;
  // A shifted pattern starts elsewhere in the matrix.
  const auto shifted = dither_u16_to_u8(u16_bytes(samples), 1, 1, 0);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(static_cast<int>(shifted[p * 4]), kBayer8[p][1] < 32 ? 128 : 129) << p;
}

TEST(SampleDepth, FloatNarrowingWithDither) {
  // Linear 0.2140 encodes to about 128.5 steps; the dither splits it like a
  // 16-bit 128.5.
  constexpr std::uint32_t w = 8;
  std::vector<float> px;
  const float v = srgb_decode(128.5f / 255.0f);
  for (int i = 0; i < 64; ++i) px.insert(px.end(), {v, v, v, 0.5f});
  const auto out = convert_samples(f32_bytes(px), SampleDepth::F32, SampleDepth::U8, w, true);
  int low = 0;
  for (int i = 0; i < 64; ++i) {
    const int r = static_cast<int>(out[i * 4]);
    EXPECT_TRUE(r == 128 || r == 129);
    low += r == 128;
    EXPECT_EQ(static_cast<int>(out[i * 4 + 3]), 128) << "alpha 0.5 rounds half away from zero, undithered";
  }
  EXPECT_GT(low, 16);
  EXPECT_LT(low, 48);
}

}  // namespace
}  // namespace orvo::engine::layers
