#include "native/engine/raw_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace orvo::pipeline {
namespace {

RawSizes sizes_with(std::array<RawInsetCrop, 2> crops, double aspect = 1.0) {
  RawSizes s;
  s.raw_width = 1100;
  s.raw_height = 800;
  s.left_margin = 50;
  s.top_margin = 40;
  s.width = 1000;
  s.height = 700;
  s.pixel_aspect = aspect;
  s.raw_inset_crops = crops;
  return s;
}

TEST(PreferredRawCrop, TakesTheFirstSensibleInsetCrop) {
  const RawRect active{50, 40, 1000, 700};
  const RawInsetCrop good0{100, 60, 800, 600};
  const RawInsetCrop good1{60, 50, 900, 650};
  const RawInsetCrop narrow{100, 60, 540, 600};    // 54% of the width
  const RawInsetCrop outside{40, 60, 800, 600};    // left of the active area
  const RawInsetCrop too_far{300, 60, 800, 600};   // past the right edge
  struct Case {
    std::array<RawInsetCrop, 2> crops;
    double aspect;
    RawRect want;
  };
  const Case cases[] = {
      {{RawInsetCrop{}, RawInsetCrop{}}, 1.0, active},
      {{good0, RawInsetCrop{}}, 1.0, RawRect{100, 60, 800, 600}},
      {{good0, good1}, 1.0, RawRect{60, 50, 900, 650}},
      {{good0, narrow}, 1.0, RawRect{100, 60, 800, 600}},
      {{narrow, RawInsetCrop{}}, 1.0, active},
      {{outside, too_far}, 1.0, active},
      {{good0, good1}, 2.0, active},
      {{RawInsetCrop{100, 60, 550, 385}, RawInsetCrop{}}, 1.0, RawRect{100, 60, 550, 385}},
  };
  for (const Case& c : cases) EXPECT_EQ(preferred_raw_crop(sizes_with(c.crops, c.aspect)), c.want);

  RawSizes bad = sizes_with({good0, good1});
  bad.raw_width = 1000;  // margins + active width beyond the readout
  EXPECT_EQ(preferred_raw_crop(bad), active);
}

TEST(MapCropToOutput, MirrorsThenSwapsAxes) {
  const RawSizes s = sizes_with({RawInsetCrop{100, 60, 800, 600}, RawInsetCrop{}});
  // Crop in active coordinates: x 50, y 20, 800 x 600 of 1000 x 700.
  struct Case {
    int shrink;
    uint32_t ow, oh;
    int flip;
    RawRect want;
  };
  const Case cases[] = {
      {0, 1000, 700, 0, {50, 20, 800, 600}},
      {0, 1000, 700, -1, {50, 20, 800, 600}},
      {0, 1000, 700, 65535, {50, 20, 800, 600}},
      {0, 1000, 700, 1, {150, 20, 800, 600}},
      {0, 1000, 700, 3, {150, 80, 800, 600}},
      {0, 700, 1000, 6, {80, 50, 600, 800}},
      {0, 700, 1000, 5, {20, 150, 600, 800}},
      {1, 500, 350, 0, {25, 10, 400, 300}},
      {0, 999, 700, 0, {0, 0, 999, 700}},    // unexpected output size: whole output
      {0, 1000, 700, 9, {0, 0, 1000, 700}},  // unknown flip: whole output
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_crop_to_output(s, c.shrink, c.ow, c.oh, c.flip), c.want) << "flip " << c.flip;
  }
}

TEST(ExifOrientation, FromLibRawFlip) {
  const int want[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(exif_orientation_from_flip(f), want[f]);
  EXPECT_EQ(exif_orientation_from_flip(-1), 1);
  EXPECT_EQ(exif_orientation_from_flip(65535), 1);
  try {
    exif_orientation_from_flip(9);
    ADD_FAILURE() << "flip 9 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unsupported RAW thumbnail orientation");
  }
}

struct ImageFree {
  void operator()(libraw_processed_image_t* p) const { std::free(p); }
};

std::unique_ptr<libraw_processed_image_t, ImageFree> bitmap(uint16_t w, uint16_t h) {
  const size_t bytes = size_t(w) * h * 3;
  auto* img = static_cast<libraw_processed_image_t*>(std::calloc(1, sizeof(libraw_processed_image_t) + bytes));
  img->type = LIBRAW_IMAGE_BITMAP;
  img->width = w;
  img->height = h;
  img->colors = 3;
  img->bits = 8;
  img->data_size = static_cast<unsigned>(bytes);
  for (size_t i = 0; i < bytes; ++i) img->data[i] = static_cast<unsigned char>(i / 3);
  return std::unique_ptr<libraw_processed_image_t, ImageFree>(img);
}

TEST(CropProcessedImage, CutsTheBitmapInPlace) {
  auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.user_flip = -1;
  raw->imgdata.params.half_size = 0;
  RawSizes s;
  s.raw_width = 8;
  s.raw_height = 6;
  s.width = 8;
  s.height = 6;
  s.raw_inset_crops[0] = RawInsetCrop{2, 1, 5, 4};
  s.flip = 0;
  auto img = bitmap(8, 6);
  crop_processed_image(*raw, s, img.get());
  ASSERT_EQ(img->width, 5);
  ASSERT_EQ(img->height, 4);
  EXPECT_EQ(img->data_size, 5u * 4 * 3);
  // Pixel (0, 0) of the crop is source pixel (2, 1) = index 10.
  EXPECT_EQ(img->data[0], 10);
  EXPECT_EQ(img->data[5 * 3], 18);  // row 1: source (2, 2)

  // A processed size other than the expected one leaves the bitmap whole.
  auto other = bitmap(7, 6);
  crop_processed_image(*raw, s, other.get());
  EXPECT_EQ(other->width, 7);
  // A short buffer is left alone.
  auto shortened = bitmap(8, 6);
  shortened->data_size = 10;
  crop_processed_image(*raw, s, shortened.get());
  EXPECT_EQ(shortened->width, 8);
}

}  // namespace
}  // namespace orvo::pipeline
