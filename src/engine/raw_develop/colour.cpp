// Matrix routines, the dual-illuminant weight and the camera-to-working
// colour transform.
#include <algorithm>
#include <cmath>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

constexpr Mat3 kBt2020ToXyz = {{{0.6369580483012914, 0.1446169035862083, 0.1688809751641721},
                                {0.2627002120112671, 0.6779980715188708, 0.05930171646986196},
                                {0.0, 0.028072693049087428, 1.060985057710791}}};
constexpr Mat3 kXyzToBt2020 = {{{1.716651187971268, -0.355670783776392, -0.25336628137366},
                                {-0.666684351832489, 1.616481236634939, 0.0157685458139111},
                                {0.017639857445311, -0.042770613257809, 0.942103121235474}}};
constexpr Mat3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
constexpr std::array<double, 3> kD50 = {0.96422, 1.0, 0.82521};
constexpr std::array<double, 3> kD65 = {0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};

bool all_finite(const Mat3& m) {
  for (const auto& row : m) {
    for (double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

std::array<double, 3> mul_vec(const Mat3& m, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

}  // namespace

std::optional<double> wb_illuminant_kelvin(std::uint16_t code) {
  switch (code) {
    case 17: return 2856.0;
    case 18: return 4874.0;
    case 19: return 6774.0;
    case 20: return 5503.0;
    case 21: return 6504.0;
    case 22: return 7504.0;
    case 23: return 5003.0;
    case 24: return 3200.0;
    default: return std::nullopt;
  }
}

std::optional<double> calibration_illuminant_kelvin(std::uint16_t code) {
  if (code == 24) return std::nullopt;  // the selector's table stops at D50
  return wb_illuminant_kelvin(code);
}

Result<Mat3> colour_matrix_from_calibration(const std::array<float, 12>& cm) {
  for (float v : cm) {
    if (!std::isfinite(v)) return std::unexpected(invalid_calibration("Nonfinite XYZ calibration"));
  }
  const bool fourth_zero = cm[9] == 0.0f && cm[10] == 0.0f && cm[11] == 0.0f;
  if (!fourth_zero) {
    for (int c = 0; c < 3; ++c) {
      if (std::fabs(double(cm[9 + c]) - double(cm[3 + c])) > 1e-6) {
        return std::unexpected(unsupported_layout("Independent fourth camera response"));
      }
    }
  }
  Mat3 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = cm[r * 3 + c];
  }
  return m;
}

Result<Mat3> invert3(const Mat3& m) {
  if (!all_finite(m)) return std::unexpected(invalid_calibration("Nonfinite matrix"));
  double s = 0.0;
  for (const auto& row : m) {
    for (double v : row) s = std::max(s, std::fabs(v));
  }
  if (s == 0.0) return std::unexpected(invalid_calibration("Zero matrix"));
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double d = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!std::isfinite(d) || std::fabs(d) <= 1e-12 * s * s * s) {
    return std::unexpected(invalid_calibration("Singular or ill-conditioned matrix"));
  }
  Mat3 inv{};
  inv[0][0] = c00 / d;
  inv[1][0] = c01 / d;
  inv[2][0] = c02 / d;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
  return inv;
}

Mat3 mul3(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  return out;
}

Mat3 blend_matrices(const Mat3& a, const Mat3& b, double w) {
  Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = w * a[i][j] + (1.0 - w) * b[i][j];
  }
  return out;
}

Result<double> implied_calibration_weight(const Mat3& m1, const Mat3& m2, double mired1, double mired2,
                                          const std::array<double, 3>& neutral, double x) {
  auto inverse = invert3(blend_matrices(m1, m2, x));
  if (!inverse) return std::unexpected(inverse.error());
  const auto xyz = mul_vec(*inverse, neutral);
  for (double v : xyz) {
    if (!(v > 0.0) || !std::isfinite(v)) {
      return std::unexpected(invalid_calibration("Neutral has no positive XYZ solution"));
    }
  }
  const double s = xyz[0] + xyz[1] + xyz[2];
  const double cx = xyz[0] / s;
  const double cy = xyz[1] / s;
  const double d = 0.1858 - cy;
  if (std::fabs(d) < 1e-8) return std::unexpected(invalid_calibration("CCT selector singularity"));
  const double k = (cx - 0.332) / d;
  double cct = 449.0 * k * k * k + 3525.0 * k * k + 6823.3 * k + 5520.33;
  if (!(cct > 0.0) || !std::isfinite(cct)) return std::unexpected(invalid_calibration("Invalid inferred CCT"));
  cct = std::clamp(cct, 1667.0, 25000.0);
  return std::clamp((1'000'000.0 / cct - mired2) / (mired1 - mired2), 0.0, 1.0);
}

Result<double> select_calibration_weight(const CalibrationEntry& first, const CalibrationEntry& second,
                                         const WhiteBalanceGains& gains) {
  auto m1 = colour_matrix_from_calibration(first.colour_matrix);
  if (!m1) return std::unexpected(m1.error());
  auto m2 = colour_matrix_from_calibration(second.colour_matrix);
  if (!m2) return std::unexpected(m2.error());
  const auto t1 = calibration_illuminant_kelvin(first.illuminant);
  const auto t2 = calibration_illuminant_kelvin(second.illuminant);
  if (!t1 || !t2) return std::unexpected(invalid_calibration("Unknown paired calibration illuminant"));
  const double mired1 = 1'000'000.0 / *t1;
  const double mired2 = 1'000'000.0 / *t2;
  if (std::fabs(mired1 - mired2) < 1e-8) return std::unexpected(invalid_calibration("Indistinguishable paired illuminants"));
  const std::array<double, 3> neutral = {1.0 / double(gains.r), 1.0 / double(gains.g), 1.0 / double(gains.b)};
  auto g = [&](double x) { return implied_calibration_weight(*m1, *m2, mired1, mired2, neutral, x); };

  auto g0 = g(0.0);
  if (!g0) return std::unexpected(g0.error());
  if (*g0 == 0.0) return 0.0;
  auto g1 = g(1.0);
  if (!g1) return std::unexpected(g1.error());
  if (*g1 == 1.0) return 1.0;
  double lo = 0.0;
  double hi = 1.0;
  for (int step = 0; step < 32; ++step) {
    const double m = (lo + hi) / 2.0;
    auto gm = g(m);
    if (!gm) return std::unexpected(gm.error());
    if (m < *gm) {
      lo = m;
    } else {
      hi = m;
    }
  }
  const double m = (lo + hi) / 2.0;
  auto gm = g(m);
  if (!gm) return std::unexpected(gm.error());
  if (std::fabs(*gm - m) > 1e-5) return std::unexpected(invalid_calibration("CCT selector is not self-consistent"));
  return m;
}

// ---- Working-space transform ----------------------------------------------

Mat3 bt2020_to_xyz_matrix() { return kBt2020ToXyz; }
Mat3 xyz_to_bt2020_matrix() { return kXyzToBt2020; }

Mat3 srgb_to_xyz_matrix() {
  const std::array<std::array<double, 2>, 3> primaries = {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};
  Mat3 p{};
  for (int j = 0; j < 3; ++j) {
    const double x = primaries[j][0];
    const double y = primaries[j][1];
    p[0][j] = x / y;
    p[1][j] = 1.0;
    p[2][j] = (1.0 - x - y) / y;
  }
  const Mat3 inverse = *invert3(p);  // the fixed primaries are well conditioned
  const auto s = mul_vec(inverse, kD65);
  Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = p[i][j] * s[j];
  }
  return out;
}

Mat3 bradford_scaled_cone_matrix() {
  const auto rho50 = mul_vec(kBradford, kD50);
  const auto rho65 = mul_vec(kBradford, kD65);
  Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = rho65[i] / rho50[i] * kBradford[i][j];
  }
  return out;
}

Result<Mat3> bradford_d50_to_d65() {
  auto inverse = invert3(kBradford);
  if (!inverse) return std::unexpected(inverse.error());
  return mul3(*inverse, bradford_scaled_cone_matrix());
}

Result<Mat3> camera_output_to_3x3(const std::array<float, 12>& m) {
  for (float v : m) {
    if (!std::isfinite(v)) return std::unexpected(invalid_calibration("Nonfinite camera-output calibration"));
  }
  if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f) {
    return std::unexpected(unsupported_layout("Fourth camera input is unsupported"));
  }
  Mat3 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = m[r * 4 + c];
  }
  return out;
}

Result<Mat3> check_forward_d50(const Mat3& f) {
  if (auto inv = invert3(f); !inv) return std::unexpected(inv.error());
  for (int i = 0; i < 3; ++i) {
    const double sum = f[i][0] + f[i][1] + f[i][2];
    if (!(std::fabs(sum - kD50[i]) <= 0.002)) {
      return std::unexpected(invalid_calibration("Forward calibration does not describe D50"));
    }
  }
  return f;
}

Result<Mat3> normalise_rows(const Mat3& m) {
  if (auto inv = invert3(m); !inv) return std::unexpected(inv.error());
  Mat3 out = m;
  for (auto& row : out) {
    const double sum = row[0] + row[1] + row[2];
    if (!(sum > 1e-12) || !std::isfinite(sum)) return std::unexpected(invalid_calibration("Invalid calibration row sum"));
    for (double& v : row) v /= sum;
  }
  return out;
}

namespace {

// Working-to-camera response normalised to white, then inverted.
Result<Mat3> from_xyz_to_camera(const Mat3& c) {
  auto n = normalise_rows(mul3(c, kBt2020ToXyz));
  if (!n) return std::unexpected(n.error());
  return invert3(*n);
}

Result<Mat3> derive_working_matrix(const RawSensorFrame& frame, const WhiteBalanceGains& gains) {
  std::vector<const CalibrationEntry*> present;
  std::vector<const CalibrationEntry*> forward;
  for (const auto& slot : frame.calibrations) {
    if (!slot) continue;
    present.push_back(&*slot);
    if (slot->forward_matrix) forward.push_back(&*slot);
  }
  if (!forward.empty()) {
    auto forward_of = [](const CalibrationEntry& e) -> Result<Mat3> {
      auto f = camera_output_to_3x3(*e.forward_matrix);
      if (!f) return f;
      return check_forward_d50(*f);
    };
    auto f1 = forward_of(*forward[0]);
    if (!f1) return std::unexpected(f1.error());
    Mat3 f = *f1;
    if (forward.size() == 2) {
      auto f2 = forward_of(*forward[1]);
      if (!f2) return std::unexpected(f2.error());
      auto w = select_calibration_weight(*forward[0], *forward[1], gains);
      if (!w) return std::unexpected(w.error());
      f = blend_matrices(*f1, *f2, *w);
    }
    if (auto checked = check_forward_d50(f); !checked) return std::unexpected(checked.error());
    auto adapt = bradford_d50_to_d65();
    if (!adapt) return std::unexpected(adapt.error());
    return mul3(kXyzToBt2020, mul3(*adapt, f));
  }
  if (!present.empty()) {
    auto c1 = colour_matrix_from_calibration(present[0]->colour_matrix);
    if (!c1) return std::unexpected(c1.error());
    Mat3 c = *c1;
    if (present.size() == 2) {
      auto c2 = colour_matrix_from_calibration(present[1]->colour_matrix);
      if (!c2) return std::unexpected(c2.error());
      auto w = select_calibration_weight(*present[0], *present[1], gains);
      if (!w) return std::unexpected(w.error());
      c = blend_matrices(*c1, *c2, *w);
    }
    return from_xyz_to_camera(c);
  }
  if (frame.xyz_to_camera) {
    auto c = colour_matrix_from_calibration(*frame.xyz_to_camera);
    if (!c) return std::unexpected(c.error());
    return from_xyz_to_camera(*c);
  }
  if (frame.camera_output_matrix) {
    auto o = camera_output_to_3x3(*frame.camera_output_matrix);
    if (!o) return std::unexpected(o.error());
    auto n = normalise_rows(*o);
    if (!n) return std::unexpected(n.error());
    return mul3(kXyzToBt2020, mul3(srgb_to_xyz_matrix(), *n));
  }
  return std::unexpected(RawDevelopError{MissingColorMatrix{}});
}

}  // namespace

Result<Mat3f> camera_to_working_matrix(const RawSensorFrame& frame, const WhiteBalanceGains& gains) {
  for (float g : {gains.r, gains.g, gains.b}) {
    if (!(g > 0.0f) || !std::isfinite(g)) return std::unexpected(invalid_calibration("Invalid white balance gains"));
  }
  auto m = derive_working_matrix(frame, gains);
  if (!m) return std::unexpected(m.error());
  Mat3f out{};
  for (int i = 0; i < 3; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
      out[i][j] = static_cast<float>((*m)[i][j]);
      if (!std::isfinite(out[i][j])) {
        return std::unexpected(invalid_calibration("Final transform does not preserve balanced neutral"));
      }
      sum += double(out[i][j]);
    }
    if (!(std::fabs(sum - 1.0) < 1e-4)) {
      return std::unexpected(invalid_calibration("Final transform does not preserve balanced neutral"));
    }
  }
  return out;
}

void apply_colour_matrix(std::span<float> image, std::uint32_t width, std::uint32_t height, const Mat3f& m) {
  if (image.empty() || width == 0) return;
  float* data = image.data();
  run_row_chunks(height, colour_band_rows(height, processor_count()), [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint64_t i = std::uint64_t{first} * width; i < std::uint64_t{end} * width; ++i) {
      float* p = data + i * 3;
      const float r = p[0], g = p[1], b = p[2];
      p[0] = m[0][0] * r + m[0][1] * g + m[0][2] * b;
      p[1] = m[1][0] * r + m[1][1] * g + m[1][2] * b;
      p[2] = m[2][0] * r + m[2][1] * g + m[2][2] * b;
    }
  });
}

}  // namespace orvo::engine::raw_develop
