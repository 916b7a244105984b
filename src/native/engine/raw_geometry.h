#pragma once
// RAW visible crop and orientation: choosing the visible rectangle, mapping it
// into LibRaw's processed output, cropping a processed bitmap and turning
// LibRaw's flip value into an EXIF orientation.

#include <libraw.h>

#include <array>
#include <cstdint>

namespace orvo::pipeline {

struct RawInsetCrop {
  uint16_t cleft = 0;
  uint16_t ctop = 0;
  uint16_t cwidth = 0;
  uint16_t cheight = 0;
};

// The processor's sizes, copied right after opening (before unpacking).
struct RawSizes {
  uint32_t raw_width = 0;
  uint32_t raw_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t left_margin = 0;
  uint32_t top_margin = 0;
  uint32_t iwidth = 0;
  uint32_t iheight = 0;
  double pixel_aspect = 1.0;
  int flip = 0;
  std::array<RawInsetCrop, 2> raw_inset_crops{};
};

struct RawRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const RawRect&, const RawRect&) = default;
};

RawSizes copy_raw_sizes(const LibRaw& raw);

RawRect preferred_raw_crop(const RawSizes& sizes);
RawRect map_crop_to_output(const RawSizes& sizes, int shrink, uint32_t output_width,
                           uint32_t output_height, int flip);
void crop_processed_image(const LibRaw& raw, const RawSizes& sizes,
                          libraw_processed_image_t* image);
// 1..8; throws std::runtime_error("unsupported RAW thumbnail orientation").
int exif_orientation_from_flip(int flip);

}  // namespace orvo::pipeline
