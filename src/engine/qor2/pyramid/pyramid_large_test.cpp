// Pyramids of large 16-bit PNG files: above 64,000,000 pixels the pyramid is
// built at 8 bits, at or below at 16 bits.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/qor2/pyramid/engine_pyramid.h"
#include "engine/qor2/pyramid/pyramid_test_files.h"

namespace orvo::engine::qor2 {
namespace {

struct Case {
  std::uint32_t w, h;
  layers::SampleDepth depth;
};

TEST(PyramidLargeFiles, SixteenBitPngDepthFollowsThePixelCount) {
  for (const Case c : {Case{9000, 8000, layers::SampleDepth::U8}, Case{8000, 8000, layers::SampleDepth::U16}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto file = (std::filesystem::path(testing::TempDir()) / "orvo_pyramid_large.png").string();
    ASSERT_TRUE(test_files::write_png(file, c.w, c.h, 4, 16, [](auto x, auto y, int ch) -> std::uint16_t {
      return ch == 3 ? 65535 : static_cast<std::uint16_t>((x * 8 + y * 3 + ch * 9000) & 0xFFFF);
    }));
    auto p = build_engine_pyramid_from_path(file, 512);
    std::filesystem::remove(file);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*p)->depth, c.depth);
    EXPECT_EQ((*p)->width, c.w);
    EXPECT_EQ((*p)->levels.back().width <= 512 && (*p)->levels.back().height <= 512, true);
    // One sample of the far corner, at the pyramid's depth.
    const std::uint32_t x = c.w - 1, y = c.h - 1;
    const std::uint16_t v16 = static_cast<std::uint16_t>((x * 8 + y * 3) & 0xFFFF);
    const std::size_t i = (static_cast<std::size_t>(y) * c.w + x) * 4;
    if (c.depth == layers::SampleDepth::U16) {
      std::uint16_t got;
      std::memcpy(&got, (*p)->levels[0].pixels->data() + i * 2, 2);
      EXPECT_EQ(got, v16);
    } else {
      EXPECT_EQ(static_cast<int>((*p)->levels[0].pixels->at(i)), (v16 * 255 + 32767) / 65535);
    }
  }
}

}  // namespace
}  // namespace orvo::engine::qor2
