#pragma once
// Test and benchmark helpers: RawSensorFrames rendered from a known scene in
// the working space (linear BT.2020) through a chosen camera matrix, so that a
// correct develop gives the scene back.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop::testing {

enum class SceneLayout { Bayer, XTrans, Rgb };

// The 6x6 X-Trans pattern used by the test frames (labels 0 R, 1 G, 2 B).
inline constexpr std::array<std::uint8_t, 36> kXTransPattern = {
    1, 1, 0, 1, 1, 2,  //
    1, 1, 2, 1, 1, 0,  //
    2, 0, 1, 0, 2, 1,  //
    1, 1, 2, 1, 1, 0,  //
    1, 1, 0, 1, 1, 2,  //
    0, 2, 1, 2, 0, 1};

// An invented XYZ-to-camera matrix with a plausible camera's cross-talk.
inline constexpr std::array<float, 9> kTestCamera = {0.70f, -0.10f, -0.05f, -0.35f, 1.20f,
                                                     0.15f, -0.05f, 0.20f,  0.60f};

struct SceneSpec {
  SceneLayout layout = SceneLayout::Bayer;
  std::uint32_t width = 64;  // full sensor
  std::uint32_t height = 48;
  std::uint32_t crop_left = 0;  // visible crop inside the sensor (0 = whole)
  std::uint32_t crop_top = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::array<std::uint8_t, 4> bayer{0, 1, 1, 2};
  bool float_samples = false;
  std::uint32_t black = 512;
  std::uint32_t white = 16383;
  std::array<float, 9> camera = kTestCamera;
  // Scene-to-raw scale: a working-space (1, 1, 1) reaches `scale` of the
  // camera's green range.
  double scale = 0.8;
};

using Scene = std::function<std::array<double, 3>(std::uint32_t x, std::uint32_t y)>;

// Camera response to each working primary, and its row sums (white).
inline Mat3 camera_response(const SceneSpec& desc) {
  Mat3 c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) c[r][k] = desc.camera[r * 3 + k];
  }
  return mul3(c, bt2020_to_xyz_matrix());
}

// Renders the scene as a frame with as-shot neutral and the camera matrix as
// its single XYZ-to-camera calibration.
inline RawSensorFrame render_scene(const SceneSpec& desc, const Scene& scene) {
  const Mat3 r = camera_response(desc);
  const std::array<double, 3> white = {r[0][0] + r[0][1] + r[0][2], r[1][0] + r[1][1] + r[1][2],
                                       r[2][0] + r[2][1] + r[2][2]};
  RawSensorFrame f;
  f.width = desc.width;
  f.height = desc.height;
  f.active_area = {0, 0, desc.width, desc.height};
  f.margins = {0, 0, 0, 0};
  f.crop = {desc.crop_left, desc.crop_top, desc.crop_width ? desc.crop_width : desc.width - desc.crop_left,
            desc.crop_height ? desc.crop_height : desc.height - desc.crop_top};
  const std::uint32_t channels = desc.layout == SceneLayout::Rgb ? 3 : 1;
  f.layout.kind = desc.layout == SceneLayout::Bayer ? 0 : (desc.layout == SceneLayout::XTrans ? 1 : 2);
  f.layout.bayer = desc.bayer;
  f.layout.xtrans = kXTransPattern;
  f.layout.channels = desc.layout == SceneLayout::Rgb ? 3 : 0;
  f.white_level = desc.white;
  f.black_levels = raw_source::RawBlackLevels{desc.black, {0, 0, 0, 0}, std::nullopt};
  f.white_balance_neutral = std::array<float, 3>{float(white[0] / white[1]), 1.0f, float(white[2] / white[1])};
  std::array<float, 12> xyz{};
  for (int i = 0; i < 9; ++i) xyz[i] = desc.camera[i];
  f.xyz_to_camera = xyz;

  const std::size_t n = std::size_t{desc.width} * desc.height * channels;
  std::vector<float> values(n);
  const double range = double(desc.white) - double(desc.black);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    for (std::uint32_t x = 0; x < desc.width; ++x) {
      const auto rgb = scene(x, y);
      std::array<double, 3> cam{};
      for (int i = 0; i < 3; ++i) cam[i] = (r[i][0] * rgb[0] + r[i][1] * rgb[1] + r[i][2] * rgb[2]) / white[1] * desc.scale;
      for (std::uint32_t j = 0; j < channels; ++j) {
        int label = int(j);
        if (desc.layout == SceneLayout::Bayer) {
          label = desc.bayer[(y % 2) * 2 + x % 2];
          if (label == 3) label = 1;
        } else if (desc.layout == SceneLayout::XTrans) {
          label = kXTransPattern[(y % 6) * 6 + x % 6];
        }
        values[(std::size_t{y} * desc.width + x) * channels + j] = float(double(desc.black) + range * cam[label]);
      }
    }
  }
  if (desc.float_samples) {
    f.samples = std::move(values);
  } else {
    // Integer samples saturate at the white level, as a sensor does.
    std::vector<std::uint16_t> u16(n);
    for (std::size_t i = 0; i < n; ++i) {
      u16[i] = static_cast<std::uint16_t>(std::lround(std::clamp(double(values[i]), 0.0, double(desc.white))));
    }
    f.samples = std::move(u16);
  }
  return f;
}

// A 24-patch colour chart (6 x 4 patches) in linear BT.2020.
inline const std::array<std::array<double, 3>, 24>& chart_patches() {
  static const std::array<std::array<double, 3>, 24> kPatches = {{
      {0.17, 0.10, 0.07}, {0.50, 0.33, 0.25}, {0.15, 0.19, 0.32}, {0.11, 0.15, 0.07}, {0.26, 0.23, 0.42},
      {0.22, 0.48, 0.42}, {0.60, 0.25, 0.06}, {0.10, 0.12, 0.40}, {0.48, 0.12, 0.14}, {0.10, 0.05, 0.15},
      {0.38, 0.50, 0.08}, {0.68, 0.40, 0.05}, {0.05, 0.06, 0.28}, {0.12, 0.30, 0.08}, {0.38, 0.05, 0.05},
      {0.78, 0.60, 0.04}, {0.45, 0.12, 0.32}, {0.05, 0.22, 0.38}, {0.88, 0.88, 0.88}, {0.58, 0.58, 0.58},
      {0.36, 0.36, 0.36}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03},
  }};
  return kPatches;
}

inline Scene chart_scene(std::uint32_t patch) {
  return [patch](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t px = std::min<std::uint32_t>(x / patch, 5);
    const std::uint32_t py = std::min<std::uint32_t>(y / patch, 3);
    return chart_patches()[py * 6 + px];
  };
}

inline Scene flat_scene(double level) {
  return [level](std::uint32_t, std::uint32_t) { return std::array<double, 3>{level, level, level}; };
}

}  // namespace orvo::engine::raw_develop::testing
