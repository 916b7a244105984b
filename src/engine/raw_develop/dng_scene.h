#pragma once
// Test and benchmark helper: the RawSensorFrame of the scene that the DNG
// test writer stores, so that a develop can be compared with LibRaw's decode
// of the written file.

#include "engine/raw_develop/raw_develop.h"
#include "native/test_support/dng_writer.h"

namespace orvo::engine::raw_develop::testing {

inline RawSensorFrame frame_from_dng_spec(const native::testing::DngSpec& desc) {
  using native::testing::DngLayout;
  RawSensorFrame f;
  f.width = desc.width;
  f.height = desc.height;
  f.active_area = {0, 0, desc.width, desc.height};
  f.crop = f.active_area;
  f.orientation = static_cast<std::uint8_t>(desc.orientation);
  f.make = desc.make;
  f.model = desc.model;
  const bool linear = desc.layout == DngLayout::LinearRaw;
  f.layout.kind = desc.layout == DngLayout::Bayer ? 0 : (desc.layout == DngLayout::XTrans ? 1 : 2);
  f.layout.bayer = desc.bayer_pattern;
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      f.layout.xtrans[y * 6 + x] = static_cast<std::uint8_t>(native::testing::xtrans_colour(x, y));
    }
  }
  f.layout.channels = linear ? 3 : 0;
  f.white_level = desc.white_level;
  f.black_levels = raw_source::RawBlackLevels{desc.black_level, {0, 0, 0, 0}, std::nullopt};
  f.white_balance_neutral = desc.as_shot_neutral;
  CalibrationEntry d65;
  for (int i = 0; i < 9; ++i) d65.colour_matrix[i] = desc.color_matrix1[i];
  d65.illuminant = 21;
  f.calibrations[0] = d65;
  const std::uint32_t channels = linear ? 3 : 1;
  std::vector<std::uint16_t> samples(std::size_t{desc.width} * desc.height * channels);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    for (std::uint32_t x = 0; x < desc.width; ++x) {
      for (std::uint32_t j = 0; j < channels; ++j) {
        int c = int(j);
        if (desc.layout == DngLayout::Bayer) c = desc.bayer_pattern[(y % 2) * 2 + x % 2];
        if (desc.layout == DngLayout::XTrans) c = native::testing::xtrans_colour(x, y);
        samples[(std::size_t{y} * desc.width + x) * channels + j] = native::testing::scene_sample(desc, x, y, c);
      }
    }
  }
  f.samples = std::move(samples);
  return f;
}

}  // namespace orvo::engine::raw_develop::testing
