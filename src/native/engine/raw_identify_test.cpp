#include "native/engine/raw_identify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <ctime>

#include "native/test_support/dng_writer.h"

namespace orvo::pipeline {
namespace {

namespace nt = native::testing;

TEST(IdentifyRaw, StatusCodes) {
  nt::DngSpec desc;
  const auto dng = nt::make_dng(desc);
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  const Case cases[] = {
      {{}, kRawEmptyInput},
      {std::vector<uint8_t>(4096, 0x5A), kRawNotSupported},
      {dng, kRawUsable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identify_raw(c.bytes.data(), c.bytes.size()).status, c.status) << c.bytes.size();
  }
  // A cut file never crashes and is never usable.
  for (size_t len : {size_t(8), size_t(64), dng.size() / 4}) {
    EXPECT_NE(identify_raw(dng.data(), len).status, kRawUsable) << len;
  }
}

TEST(IdentifyRaw, ReportsGeometryCropAndOrientation) {
  nt::DngSpec desc;
  desc.width = 80;
  desc.height = 56;
  desc.orientation = 6;
  desc.make = "Orvo";
  desc.model = "Test Camera";
  desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
  const auto dng = nt::make_dng(desc);
  const RawIdentity id = identify_raw(dng.data(), dng.size());
  ASSERT_EQ(id.status, kRawUsable);
  EXPECT_EQ(id.make, "Orvo");
  EXPECT_EQ(id.model, "Test Camera");
  EXPECT_EQ(id.raw_width, 80u);
  EXPECT_EQ(id.raw_height, 56u);
  EXPECT_EQ(id.active_size_width, 80u);
  EXPECT_EQ(id.active_size_height, 56u);
  EXPECT_EQ(id.crop_x, 4u);
  EXPECT_EQ(id.crop_y, 6u);
  EXPECT_EQ(id.crop_width, 70u);
  EXPECT_EQ(id.crop_height, 44u);
  EXPECT_EQ(id.orientation, 6);
  EXPECT_EQ(id.flip, 6);
  EXPECT_EQ(id.output_width, 44u);
  EXPECT_EQ(id.output_height, 70u);
}

class ColourInfo : public ::testing::Test {
 protected:
  RawColourInfo read(const nt::DngSpec& desc) {
    const auto path = dir / "c.dng";
    nt::write_dng(path, desc);
    return read_raw_colour_info(path.string());
  }
  nt::TempDir dir;
};

TEST_F(ColourInfo, ComposesAnalogBalanceCalibrationAndMatrix) {
  nt::DngSpec desc;
  desc.color_matrix1 = {0.9f, -0.2f, 0.1f, -0.3f, 1.2f, 0.1f, 0.05f, -0.1f, 0.8f};
  RawColourInfo one = read(desc);
  EXPECT_EQ(one.matrix_valid, 1);
  EXPECT_EQ(one.colors, 3u);
  EXPECT_NEAR(one.cam_xyz[0][0], 0.9f, 1e-4);
  EXPECT_NEAR(one.cam_xyz[1][1], 1.2f, 1e-4);
  EXPECT_EQ(one.cam_xyz[3][0], 0.0f);

  // ColorMatrix2 (slot 1) wins over ColorMatrix1.
  desc.color_matrix2 = std::array<float, 9>{0.5f, 0, 0, 0, 0.6f, 0, 0, 0, 0.7f};
  desc.analog_balance = std::array<float, 3>{2.0f, 1.0f, 1.0f};
  RawColourInfo two = read(desc);
  EXPECT_EQ(two.matrix_valid, 1);
  EXPECT_NEAR(two.cam_xyz[0][0], 1.0f, 1e-4);  // 2 x 0.5
  EXPECT_NEAR(two.cam_xyz[1][1], 0.6f, 1e-4);
  EXPECT_NEAR(two.cam_xyz[2][2], 0.7f, 1e-4);
}

TEST_F(ColourInfo, CameraCalibrationMultipliesAndMustBeInvertible) {
  nt::DngSpec desc;
  desc.color_matrix1 = {0.5f, 0.1f, 0, 0, 0.5f, 0, 0, 0, 0.5f};
  desc.camera_calibration1 = std::array<float, 9>{2, 0, 0, 0, 1, 0, 0, 0, 3};
  const RawColourInfo scaled = read(desc);
  EXPECT_EQ(scaled.matrix_valid, 1);
  EXPECT_NEAR(scaled.cam_xyz[0][0], 1.0f, 1e-4);
  EXPECT_NEAR(scaled.cam_xyz[0][1], 0.2f, 1e-4);
  EXPECT_NEAR(scaled.cam_xyz[2][2], 1.5f, 1e-4);

  desc.camera_calibration1 = std::array<float, 9>{1, 2, 0, 2, 4, 0, 0, 0, 1};  // singular
  const RawColourInfo singular = read(desc);
  EXPECT_EQ(singular.matrix_valid, 0);
  EXPECT_EQ(singular.cam_xyz[0][0], 0.0f);
}

TEST_F(ColourInfo, ZeroAnalogBalanceInvalidatesTheMatrix) {
  nt::DngSpec desc;
  desc.analog_balance = std::array<float, 3>{1.0f, 0.0f, 1.0f};
  const RawColourInfo info = read(desc);
  EXPECT_EQ(info.matrix_valid, 0);
  for (const auto& row : info.cam_xyz)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

TEST(CaptureSummary, CameraTextSizeAndTexts) {
  nt::TempDir dir;
  struct Case {
    const char* make;
    const char* model;
    const char* camera;
  };
  for (const Case& c : {Case{"Orvo", "Test Camera", "Orvo Test Camera"},
                        Case{"Orvo", "ORVO X1", "Orvo X1"}}) {  // LibRaw drops the repeated make
    nt::DngSpec desc;
    desc.width = 80;
    desc.height = 56;
    desc.orientation = 6;
    desc.make = c.make;
    desc.model = c.model;
    desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
    nt::write_dng(dir / "s.dng", desc);
    const RawCaptureSummary s = read_raw_capture_summary((dir / "s.dng").string());
    EXPECT_EQ(s.width, 44u);
    EXPECT_EQ(s.height, 70u);
    EXPECT_EQ(s.flags & (kCaptureWidth | kCaptureHeight), kCaptureWidth | kCaptureHeight);
    EXPECT_EQ(s.flags & (kCaptureShutter | kCaptureDate), 0u);
    std::string want = std::string(c.camera) + '\0' + '\0' + '\0' + '\0';
    EXPECT_EQ(std::string(s.texts.begin(), s.texts.end()), want);
  }
}

TEST(CaptureSummary, DateInLocalTime) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  nt::TempDir dir;
  nt::DngSpec desc;
  desc.date_time = "2024:05:06 07:08:09";
  nt::write_dng(dir / "d.dng", desc);
  const RawCaptureSummary s = read_raw_capture_summary((dir / "d.dng").string());
  EXPECT_TRUE(s.flags & kCaptureDate);
  const std::string texts(s.texts.begin(), s.texts.end());
  EXPECT_NE(texts.find(std::string("\0\0") + "2024-05-06 07:08:09" + '\0'), std::string::npos);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(CaptureSummary, CameraTextComposition) {
  EXPECT_EQ(capture_camera_text("", "X1"), "X1");
  EXPECT_EQ(capture_camera_text("Orvo", ""), "Orvo");
  EXPECT_EQ(capture_camera_text("Orvo", "ORVO X1"), "ORVO X1");
  EXPECT_EQ(capture_camera_text("Orvo", "Test"), "Orvo Test");
  EXPECT_EQ(capture_camera_text("Orvo", "Orv"), "Orvo Orv");
}

TEST(CaptureSummary, ShutterTextAndRounding) {
  EXPECT_EQ(capture_shutter_text(1.0 / 250), "1/250");
  EXPECT_EQ(capture_shutter_text(2.5), "2.5s");
  EXPECT_EQ(capture_shutter_text(1.0), "1.0s");
  EXPECT_EQ(capture_shutter_text(0.3), "1/3");
  EXPECT_EQ(capture_shutter_text(0.0), "");
  EXPECT_EQ(capture_shutter_text(-1.0), "");
  EXPECT_EQ(capture_shutter_text(1e-12), "");  // 1/x beyond 32 bits
  EXPECT_EQ(rounded_u32(0.49), 0u);
  EXPECT_EQ(rounded_u32(0.5), 1u);
  EXPECT_EQ(rounded_u32(199.5), 200u);
  EXPECT_EQ(rounded_u32(4294967294.5), 4294967295u);
  EXPECT_EQ(rounded_u32(4294967295.0), 0u);
  EXPECT_EQ(rounded_u32(std::nan("")), 0u);
}

TEST(Determinant, WithPivoting) {
  const double id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double swapped[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  const double singular[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  const double m[9] = {2, 0, 1, 1, 3, 2, 1, 1, 1};  // 2(3-2) - 0 + 1(1-3) = 0
  const double n4[16] = {4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.5};
  EXPECT_DOUBLE_EQ(determinant_with_pivoting(id3, 3), 1.0);
  EXPECT_DOUBLE_EQ(determinant_with_pivoting(swapped, 3), -1.0);
  EXPECT_DOUBLE_EQ(determinant_with_pivoting(singular, 3), 0.0);
  EXPECT_NEAR(determinant_with_pivoting(m, 3), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(determinant_with_pivoting(n4, 4), 12.0);
}

}  // namespace
}  // namespace orvo::pipeline
