// Files written by ImageMagick's convert, read back. Skipped when convert is
// not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "psd/reader.h"

namespace orvo::psd {
namespace {

namespace fs = std::filesystem;

class ImageMagickFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert is not installed";
    dir_ = fs::temp_directory_path() / ("orvo_psd_im_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs convert with fixed arguments and returns the written file's bytes.
  std::vector<std::uint8_t> make(const std::string& args, const std::string& name) {
    const fs::path out = dir_ / name;
    const std::string cmd = "convert " + args + " '" + (name.ends_with(".psb") ? "PSB:" : "") + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

void expect_all_pixels(const RgbaImage& img, std::array<int, 4> px, int tolerance = 0) {
  ASSERT_EQ(img.data.size(), static_cast<std::size_t>(img.width) * img.height * 4);
  for (std::size_t i = 0; i < img.data.size(); i += 4)
    for (int c = 0; c < 4; ++c)
      ASSERT_NEAR(img.data[i + static_cast<std::size_t>(c)], px[static_cast<std::size_t>(c)], tolerance)
          << "pixel " << i / 4 << " channel " << c;
}

TEST_F(ImageMagickFiles, FlatRgbAtEightAndSixteenBits) {
  for (int depth : {8, 16}) {
    auto bytes = make("-size 8x6 xc:red -depth " + std::to_string(depth), "flat" + std::to_string(depth) + ".psd");
    auto doc = read_psd(bytes);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->width, 8);
    EXPECT_EQ(doc->height, 6);
    EXPECT_EQ(doc->bits_per_channel, depth);
    EXPECT_EQ(doc->color_mode, ColorMode::Rgb);
    ASSERT_TRUE(doc->canvas);
    expect_all_pixels(*doc->canvas, {255, 0, 0, 255});
    ASSERT_TRUE(doc->children);
    for (const auto& layer : *doc->children) {
      ASSERT_TRUE(layer.canvas);
      expect_all_pixels(*layer.canvas, {255, 0, 0, 255});
      EXPECT_EQ(layer.raw_channels->depth, depth);
    }
  }
}

TEST_F(ImageMagickFiles, Greyscale) {
  auto doc = read_psd(make("-size 5x5 xc:gray50 -colorspace gray -depth 8", "gray.psd"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->color_mode, ColorMode::Grayscale);
  expect_all_pixels(*doc->canvas, {128, 128, 128, 255}, 1);
}

TEST_F(ImageMagickFiles, Indexed) {
  auto doc = read_psd(make("-size 6x4 xc:red -type palette -depth 8", "indexed.psd"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->color_mode, ColorMode::Indexed);
  ASSERT_TRUE(doc->palette);
  EXPECT_EQ(doc->palette->size(), 256u);
  EXPECT_EQ(doc->width, 6);
  expect_all_pixels(*doc->canvas, {255, 0, 0, 255});
}

TEST_F(ImageMagickFiles, Bitmap) {
  auto doc = read_psd(make("-size 8x8 pattern:checkerboard -monochrome -depth 1", "bitmap.psd"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->color_mode, ColorMode::Bitmap);
  EXPECT_EQ(doc->bits_per_channel, 1);
  ASSERT_TRUE(doc->canvas);
  for (std::size_t i = 0; i < doc->canvas->data.size(); i += 4) {
    const auto v = doc->canvas->data[i];
    EXPECT_TRUE(v == 0 || v == 255);
    EXPECT_EQ(doc->canvas->data[i + 3], 255);
  }
}

TEST_F(ImageMagickFiles, LayeredPsdAndPsb) {
  for (const std::string name : {"layered.psd", "layered.psb", "layered16.psd"}) {
    const std::string depth = name == "layered16.psd" ? "16" : "8";
    auto bytes = make("-size 8x8 xc:'#ff8000' \\( -size 4x4 xc:red -page +1+2 \\) \\( -size 2x3 xc:blue \\) -depth " + depth,
                      name);
    ASSERT_FALSE(bytes.empty());
    auto doc = read_psd(bytes, PsdReadOptions{.memory_limit = 2147483648ull});
    ASSERT_TRUE(doc) << name << ": " << doc.error();
    EXPECT_EQ(doc->width, 8);
    expect_all_pixels(*doc->canvas, {255, 128, 0, 255}, 1);
    ASSERT_TRUE(doc->children);
    ASSERT_EQ(doc->children->size(), 2u) << name;
    const PsdLayer& red = (*doc->children)[0];
    const PsdLayer& blue = (*doc->children)[1];
    // -page is a setting: it places the image read after it.
    EXPECT_EQ(red.left, 0);
    EXPECT_EQ(red.right, 4);
    EXPECT_EQ(red.bottom, 4);
    EXPECT_EQ(blue.left, 1);
    EXPECT_EQ(blue.top, 2);
    EXPECT_EQ(blue.right.value_or(0) - blue.left.value_or(0), 2);
    EXPECT_EQ(blue.bottom.value_or(0) - blue.top.value_or(0), 3);
    EXPECT_EQ(red.blend_mode, PsdBlendMode::Normal);
    expect_all_pixels(*red.canvas, {255, 0, 0, 255});
    expect_all_pixels(*blue.canvas, {0, 0, 255, 255});
    EXPECT_TRUE(red.info.name.has_value());
  }
}

}  // namespace
}  // namespace orvo::psd
