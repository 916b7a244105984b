#include <gtest/gtest.h>

#include <cmath>

#include "engine/raw_develop/raw_develop.h"
#include "engine/raw_develop/test_scene.h"

namespace orvo::engine::raw_develop {
namespace {

std::array<float, 12> colour_rows(const std::array<float, 9>& m, std::array<float, 3> fourth = {}) {
  std::array<float, 12> out{};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
  for (int i = 0; i < 3; ++i) out[9 + i] = fourth[i];
  return out;
}

// A second invented camera calibration, as if measured under illuminant A.
constexpr std::array<float, 9> kWarmCamera = {0.80f, -0.20f, -0.02f, -0.30f, 1.15f, 0.18f, -0.02f, 0.12f, 0.85f};

CalibrationEntry entry(const std::array<float, 9>& m, std::uint16_t illuminant) {
  CalibrationEntry e;
  e.colour_matrix = colour_rows(m);
  e.illuminant = illuminant;
  return e;
}

std::string error_text(const RawDevelopError& e) { return e.text(); }

// A forward matrix that maps camera white to D50 (rows scaled from a base).
std::array<float, 12> forward_rows(double off = 0.0) {
  const double base[3][3] = {{0.60, 0.25, 0.10}, {0.25, 0.70, 0.05}, {0.02, 0.10, 0.70}};
  const double d50[3] = {0.96422 + off, 1.0, 0.82521};
  std::array<float, 12> out{};
  for (int r = 0; r < 3; ++r) {
    const double sum = base[r][0] + base[r][1] + base[r][2];
    for (int c = 0; c < 3; ++c) out[r * 4 + c] = float(base[r][c] / sum * d50[r]);
  }
  return out;
}

TEST(RawMatrices, FourthRowToleranceAndFiniteness) {
  const auto& cam = testing::kTestCamera;
  EXPECT_TRUE(colour_matrix_from_calibration(colour_rows(cam)));
  EXPECT_TRUE(colour_matrix_from_calibration(colour_rows(cam, {cam[3] + 1e-6f * 0.9f, cam[4], cam[5]})));
  auto off = colour_matrix_from_calibration(colour_rows(cam, {cam[3], cam[4] + 2e-6f, cam[5]}));
  ASSERT_FALSE(off);
  EXPECT_TRUE(std::holds_alternative<UnsupportedLayout>(off.error().value));
  EXPECT_EQ(error_text(off.error()), "Independent fourth camera response");
  auto nan = colour_matrix_from_calibration(colour_rows({NAN, 0, 0, 0, 1, 0, 0, 0, 1}));
  ASSERT_FALSE(nan);
  EXPECT_EQ(error_text(nan.error()), "Nonfinite XYZ calibration");
}

TEST(RawMatrices, InvertRefusesIllConditionedAndZero) {
  Mat3 tiny = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1e-13}}};
  auto r = invert3(tiny);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Singular or ill-conditioned matrix");
  EXPECT_EQ(error_text(invert3(Mat3{}).error()), "Zero matrix");
  const Mat3 m = {{{2.0, 1.0, 0.0}, {0.5, 3.0, 1.0}, {0.0, 1.0, 4.0}}};
  const Mat3 id = mul3(m, *invert3(m));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[i][j], i == j ? 1.0 : 0.0, 1e-14);
  }
  const Mat3 scaled = mul3(m, *invert3_scaled(m));
  EXPECT_NEAR(scaled[1][1], 1.0, 1e-14);
}

TEST(RawMatrices, IlluminantTablesDifferOnStudioTungsten) {
  EXPECT_EQ(wb_illuminant_kelvin(24), 3200.0);
  EXPECT_FALSE(calibration_illuminant_kelvin(24));
  EXPECT_EQ(calibration_illuminant_kelvin(17), 2856.0);
  EXPECT_FALSE(wb_illuminant_kelvin(25));

  const WhiteBalanceGains gains{2.0f, 1.0f, 1.5f};
  auto unknown = select_calibration_weight(entry(testing::kTestCamera, 21), entry(kWarmCamera, 24), gains);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(error_text(unknown.error()), "Unknown paired calibration illuminant");
  auto same = select_calibration_weight(entry(testing::kTestCamera, 21), entry(kWarmCamera, 21), gains);
  ASSERT_FALSE(same);
  EXPECT_EQ(error_text(same.error()), "Indistinguishable paired illuminants");

  // The same code-24 pair converts a temperature for white balance.
  RawSensorFrame f;
  f.calibrations[0] = entry(kWarmCamera, 24);
  f.calibrations[1] = entry(testing::kTestCamera, 21);
  EXPECT_TRUE(resolve_white_balance(WhiteBalanceChoice::temperature(4000.0f, 0.0f), f));
  // ... and fails the colour transform's selection.
  auto colour = camera_to_working_matrix(f, gains);
  ASSERT_FALSE(colour);
  EXPECT_EQ(error_text(colour.error()), "Unknown paired calibration illuminant");
}

TEST(RawMatrices, SelectedWeightIsSelfConsistent) {
  const CalibrationEntry a = entry(kWarmCamera, 17);
  const CalibrationEntry d65 = entry(testing::kTestCamera, 21);
  // The neutral of a 4500 K white under the blended calibration.
  RawSensorFrame f;
  f.calibrations = {a, d65};
  auto gains = resolve_white_balance(WhiteBalanceChoice::temperature(4500.0f, 0.0f), f);
  ASSERT_TRUE(gains) << gains.error().diagnostic();
  auto w = select_calibration_weight(a, d65, *gains);
  ASSERT_TRUE(w) << w.error().diagnostic();
  EXPECT_GT(*w, 0.0);
  EXPECT_LT(*w, 1.0);
  const auto m1 = *colour_matrix_from_calibration(a.colour_matrix);
  const auto m2 = *colour_matrix_from_calibration(d65.colour_matrix);
  const std::array<double, 3> n = {1.0 / gains->r, 1.0, 1.0 / gains->b};
  auto g = implied_calibration_weight(m1, m2, 1e6 / 2856.0, 1e6 / 6504.0, n, *w);
  ASSERT_TRUE(g);
  EXPECT_NEAR(*g, *w, 1e-5);

  // A very blue neutral implies a CCT above both illuminants: weight exactly 0.
  auto blue_gains = resolve_white_balance(WhiteBalanceChoice::temperature(14000.0f, 0.0f), f);
  ASSERT_TRUE(blue_gains);
  auto blue = select_calibration_weight(a, d65, *blue_gains);
  ASSERT_TRUE(blue) << blue.error().diagnostic();
  EXPECT_EQ(*blue, 0.0);
}

TEST(RawMatrices, CctSelectorSingularity) {
  // XYZ = M^-1 n with M the identity: pick a neutral with y = 0.1858 exactly.
  const Mat3 id = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const std::array<double, 3> n = {0.4, 0.1858, 1.0 - 0.4 - 0.1858};
  auto r = implied_calibration_weight(id, id, 350.0, 150.0, n, 0.5);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "CCT selector singularity");
  const std::array<double, 3> negative = {-0.1, 1.0, 1.0};
  EXPECT_EQ(error_text(implied_calibration_weight(id, id, 350.0, 150.0, negative, 0.5).error()),
            "Neutral has no positive XYZ solution");
}

TEST(RawMatrices, BradfordConstants) {
  EXPECT_NEAR(bradford_scaled_cone_matrix()[0][0], 0.8457710265641661, 1e-15);
  EXPECT_NEAR(bradford_scaled_cone_matrix()[0][1], 0.2517186922988425, 1e-15);
  EXPECT_NEAR(bradford_scaled_cone_matrix()[0][2], -0.152505243757632, 1e-15);
  const Mat3 id = mul3(bt2020_to_xyz_matrix(), xyz_to_bt2020_matrix());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(id[i][i], 1.0, 1e-12);
}

// Camera (1, 1, 1) maps to working (1, 1, 1) for every derivation.
TEST(RawColour, EveryDerivationPreservesNeutral) {
  const WhiteBalanceGains gains{1.8f, 1.0f, 1.4f};
  struct Case {
    const char* name;
    std::function<void(RawSensorFrame&)> fill;
  };
  const Case cases[] = {
      {"one forward matrix",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(testing::kTestCamera, 21);
         f.calibrations[0]->forward_matrix = forward_rows();
       }},
      {"two forward matrices",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(kWarmCamera, 17);
         auto fm = forward_rows();
         std::swap(fm[0], fm[1]);  // same row sums, another camera
         f.calibrations[0]->forward_matrix = fm;
         f.calibrations[1] = entry(testing::kTestCamera, 21);
         f.calibrations[1]->forward_matrix = forward_rows();
       }},
      {"forward in the second slot only",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(kWarmCamera, 17);
         f.calibrations[1] = entry(testing::kTestCamera, 21);
         f.calibrations[1]->forward_matrix = forward_rows();
       }},
      {"one colour matrix", [](RawSensorFrame& f) { f.calibrations[1] = entry(kWarmCamera, 17); }},
      {"two colour matrices",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(kWarmCamera, 17);
         f.calibrations[1] = entry(testing::kTestCamera, 21);
       }},
      {"single xyz-to-camera", [](RawSensorFrame& f) { f.xyz_to_camera = colour_rows(testing::kTestCamera); }},
      {"camera-to-sRGB",
       [](RawSensorFrame& f) {
         f.camera_output_matrix = std::array<float, 12>{1.6f, -0.5f, -0.1f, 0, -0.2f, 1.4f, -0.2f, 0, 0.0f, -0.4f, 1.4f, 0};
       }},
  };
  for (const auto& c : cases) {
    RawSensorFrame f;
    c.fill(f);
    auto m = camera_to_working_matrix(f, gains);
    ASSERT_TRUE(m) << c.name << ": " << m.error().diagnostic();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(double((*m)[i][0]) + (*m)[i][1] + (*m)[i][2], 1.0, 1e-4) << c.name;
    }
  }
}

TEST(RawColour, Refusals) {
  const WhiteBalanceGains gains{1.8f, 1.0f, 1.4f};
  struct Case {
    const char* name;
    std::function<void(RawSensorFrame&)> fill;
    WhiteBalanceGains gains;
    const char* text;  // empty: MissingColorMatrix
  };
  const Case cases[] = {
      {"forward off D50 beyond the final tolerance",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(testing::kTestCamera, 21);
         f.calibrations[0]->forward_matrix = forward_rows(0.0015);
       },
       gains, "Final transform does not preserve balanced neutral"},
      {"forward far off D50",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(testing::kTestCamera, 21);
         f.calibrations[0]->forward_matrix = forward_rows(0.01);
       },
       gains, "Forward calibration does not describe D50"},
      {"forward with a fourth input",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(testing::kTestCamera, 21);
         auto fm = forward_rows();
         fm[7] = 0.1f;
         f.calibrations[0]->forward_matrix = fm;
       },
       gains, "Fourth camera input is unsupported"},
      {"forward with a NaN",
       [](RawSensorFrame& f) {
         f.calibrations[0] = entry(testing::kTestCamera, 21);
         auto fm = forward_rows();
         fm[0] = NAN;
         f.calibrations[0]->forward_matrix = fm;
       },
       gains, "Nonfinite camera-output calibration"},
      {"row sum zero",
       [](RawSensorFrame& f) {
         // Third camera row responds to the working primaries with a zero sum.
         const Mat3 to_xyz = xyz_to_bt2020_matrix();
         std::array<float, 9> cam = testing::kTestCamera;
         const double want[3] = {1.0, -1.5, 0.0};  // camera response per primary: sum below zero
         for (int k = 0; k < 3; ++k) {
           cam[6 + k] = float(want[0] * to_xyz[0][k] + want[1] * to_xyz[1][k] + want[2] * to_xyz[2][k]);
         }
         f.xyz_to_camera = colour_rows(cam);
       },
       gains, "Invalid calibration row sum"},
      {"nothing", [](RawSensorFrame&) {}, gains, ""},
      {"zero gain", [](RawSensorFrame& f) { f.xyz_to_camera = colour_rows(testing::kTestCamera); },
       WhiteBalanceGains{0.0f, 1.0f, 1.0f}, "Invalid white balance gains"},
      {"negative gain", [](RawSensorFrame&) {}, WhiteBalanceGains{1.0f, 1.0f, -1.0f}, "Invalid white balance gains"},
  };
  for (const auto& c : cases) {
    RawSensorFrame f;
    c.fill(f);
    auto m = camera_to_working_matrix(f, c.gains);
    ASSERT_FALSE(m) << c.name;
    if (*c.text == 0) {
      EXPECT_TRUE(std::holds_alternative<MissingColorMatrix>(m.error().value)) << c.name;
    } else {
      EXPECT_EQ(m.error().text(), c.text) << c.name;
    }
  }
}

TEST(RawColour, ApplyMatrixInFloat) {
  std::vector<float> img = {0.5f, 0.25f, 1.0f, -1.0f, 0.0f, 2.0f};
  const Mat3f m = {{{1.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.25f, 0.0f, 0.75f}}};
  apply_colour_matrix(img, 2, 1, m);
  EXPECT_EQ(img, (std::vector<float>{0.625f, 0.25f, 0.875f, -1.0f, 0.0f, 1.25f}));
}

}  // namespace
}  // namespace orvo::engine::raw_develop
