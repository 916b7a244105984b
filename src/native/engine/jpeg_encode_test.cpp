#include "native/engine/jpeg_encode.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>

namespace orvo::pipeline {
namespace {

std::vector<uint16_t> gradient16(uint32_t w, uint32_t h) {
  std::vector<uint16_t> s(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint16_t* p = &s[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint16_t>(x * 65535 / (w - 1));
      p[1] = static_cast<uint16_t>(y * 65535 / (h - 1));
      p[2] = 32895;
    }
  return s;
}

TEST(JpegEncode, RoundTripsWithinJpegError) {
  constexpr uint32_t kW = 96, kH = 64;
  const auto src = gradient16(kW, kH);
  const auto jpeg = encode_rgb16_to_jpeg(src.data(), kW, kH, 95);
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  int w = 0, h = 0, c = 0;
  unsigned char* px = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &c, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, int(kW));
  EXPECT_EQ(h, int(kH));
  int worst = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    worst = std::max(worst, std::abs(int(px[i]) - int((src[i] + 128) / 257)));
  }
  stbi_image_free(px);
  EXPECT_LE(worst, 8);
}

TEST(JpegEncode, SizeLimitsAndQualityClamp) {
  const std::vector<uint16_t> row(size_t(65536) * 3, 30000);
  EXPECT_TRUE(encode_rgb16_to_jpeg(row.data(), 65536, 1, 90).empty());
  EXPECT_FALSE(encode_rgb16_to_jpeg(row.data(), 65535, 1, 90).empty());
  EXPECT_TRUE(encode_rgb16_to_jpeg(nullptr, 1, 1, 90).empty());
  EXPECT_TRUE(encode_rgb16_to_jpeg(row.data(), 0, 1, 90).empty());

  const auto img = gradient16(16, 16);
  EXPECT_EQ(encode_rgb16_to_jpeg(img.data(), 16, 16, 0), encode_rgb16_to_jpeg(img.data(), 16, 16, 1));
  EXPECT_EQ(encode_rgb16_to_jpeg(img.data(), 16, 16, 150),
            encode_rgb16_to_jpeg(img.data(), 16, 16, 100));
  EXPECT_NE(encode_rgb16_to_jpeg(img.data(), 16, 16, 1), encode_rgb16_to_jpeg(img.data(), 16, 16, 100));
}

TEST(JpegEncode, EightBitConversionRoundsToNearest) {
  // A flat image decodes (near-)exactly, so the 8-bit value shows through.
  for (auto [v, want] : {std::pair{32895, 128}, std::pair{32767, 127}, std::pair{65535, 255}}) {
    const std::vector<uint16_t> flat(8 * 8 * 3, static_cast<uint16_t>(v));
    const auto jpeg = encode_rgb16_to_jpeg(flat.data(), 8, 8, 100);
    int w = 0, h = 0, c = 0;
    unsigned char* px = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &c, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_NEAR(px[0], want, 0) << v;
    stbi_image_free(px);
  }
}

TEST(JpegEncode, BridgeFormRefusesAShortSlice) {
  const auto img = gradient16(4, 4);
  EXPECT_TRUE(encode_rgb16_jpeg_bytes(std::span(img).first(img.size() - 1), 4, 4, 90)->empty());
  EXPECT_FALSE(encode_rgb16_jpeg_bytes(img, 4, 4, 90)->empty());
}

}  // namespace
}  // namespace orvo::pipeline
