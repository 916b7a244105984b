#include "engine/limits/image_size.h"

#include <gtest/gtest.h>

namespace orvo::engine::limits {
namespace {

TEST(CheckedImageByteLen, LimitsInOrder) {
  struct Case {
    std::uint32_t w, h, units;
    const char* error;  // nullptr when the size passes
    std::uint64_t len;
  };
  const Case cases[] = {
      {0, 10, 4, "Image dimensions and channels must be non-zero", 0},
      {10, 0, 4, "Image dimensions and channels must be non-zero", 0},
      {10, 10, 0, "Image dimensions and channels must be non-zero", 0},
      // The zero test comes before the edge test.
      {0, 40000, 4, "Image dimensions and channels must be non-zero", 0},
      {32769, 1, 4, "Image edge exceeds the 32768 pixel limit", 0},
      {1, 32769, 4, "Image edge exceeds the 32768 pixel limit", 0},
      // The edge test comes before the pixel count.
      {32769, 32769, 1, "Image edge exceeds the 32768 pixel limit", 0},
      {32768, 4577, 4, nullptr, 599'916'544},
      {32768, 4578, 4, "Image exceeds the 150 megapixel limit", 0},
      {32768, 32768, 1, "Image exceeds the 150 megapixel limit", 0},
      {15000, 10000, 1, nullptr, 150'000'000},
      {15001, 10000, 1, "Image exceeds the 150 megapixel limit", 0},
      // Bytes per pixel as the unit: the product leaves 32 bits.
      {15000, 10000, 16, nullptr, 2'400'000'000},
      {32768, 4577, 0xFFFFFFFFu, nullptr, std::uint64_t{32768} * 4577 * 0xFFFFFFFFu},
      {1, 1, 3, nullptr, 3},
  };
  for (const Case& c : cases) {
    const auto r = checked_image_byte_len(c.w, c.h, c.units);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.w << "x" << c.h << ": " << r.error();
      EXPECT_EQ(*r, c.len);
    } else {
      ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace orvo::engine::limits
