// White balance: requested choice to green-normalised camera gains, and the
// gains applied to calibrated samples.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

const char* const kNonphysical = "nonphysical temperature calibration";

struct LocusCoefficients {
  double a3, a2, a1, a0;  // x(T)
  double b3, b2, b1, b0;  // y(x)
};

LocusCoefficients locus_coefficients(double t) {
  LocusCoefficients k{};
  if (t <= 4000.0) {
    k.a3 = -266123900.0;
    k.a2 = -234358.0;
    k.a1 = 877.6956;
    k.a0 = 0.17991;
  } else {
    k.a3 = -3025846900.0;
    k.a2 = 2107038.0;
    k.a1 = 222.6347;
    k.a0 = 0.24039;
  }
  if (t <= 2222.0) {
    k.b3 = -1.1063814;
    k.b2 = -1.3481102;
    k.b1 = 2.1855583;
    k.b0 = -0.20219683;
  } else if (t <= 4000.0) {
    k.b3 = -0.9549476;
    k.b2 = -1.3741859;
    k.b1 = 2.0913701;
    k.b0 = -0.16748867;
  } else {
    k.b3 = 3.081758;
    k.b2 = -5.8733864;
    k.b1 = 3.75113;
    k.b0 = -0.37001482;
  }
  return k;
}

Result<Mat3> usable_wb_matrix(const std::array<float, 12>& m) {
  auto out = wb_xyz_to_camera(m);
  if (!out) return std::unexpected(invalid_calibration("unusable XYZ-to-camera matrix"));
  return *out;
}

Result<Mat3> temperature_matrix(const RawSensorFrame& frame, double t) {
  if (frame.xyz_to_camera) return usable_wb_matrix(*frame.xyz_to_camera);
  const auto& first = frame.calibrations[0];
  const auto& second = frame.calibrations[1];
  if (!first && !second) return std::unexpected(RawDevelopError{MissingColorMatrix{}});
  if (!first || !second) return usable_wb_matrix(first ? first->colour_matrix : second->colour_matrix);
  const auto t1 = wb_illuminant_kelvin(first->illuminant);
  const auto t2 = wb_illuminant_kelvin(second->illuminant);
  if (!t1 || !t2) return std::unexpected(invalid_calibration("unknown dual-calibration illuminant"));
  if (*t1 == *t2) return std::unexpected(invalid_calibration("dual-calibration temperatures coincide"));
  auto m1 = usable_wb_matrix(first->colour_matrix);
  if (!m1) return m1;
  auto m2 = usable_wb_matrix(second->colour_matrix);
  if (!m2) return m2;
  const double w = std::clamp((1.0 / t - 1.0 / *t1) / (1.0 / *t2 - 1.0 / *t1), 0.0, 1.0);
  Mat3 m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = (1.0 - w) * (*m1)[i][j] + w * (*m2)[i][j];
  }
  return m;
}

Result<WhiteBalanceGains> temperature_gains(const RawSensorFrame& frame, float kelvin, float tint_in) {
  const double t = kelvin;
  const double tint = tint_in;
  if (!std::isfinite(t) || !std::isfinite(tint) || t < 1667.0 || t > 25000.0 || std::fabs(tint) > 500.0) {
    return std::unexpected(invalid_calibration("temperature or tint outside admitted range"));
  }
  auto m = temperature_matrix(frame, t);
  if (!m) return std::unexpected(m.error());
  if (!invert3_scaled(*m)) return std::unexpected(invalid_calibration(kNonphysical));
  auto fail = [] { return std::unexpected(invalid_calibration(kNonphysical)); };

  const LocusCoefficients k = locus_coefficients(t);
  const auto xy = planckian_xy(t);
  const double x = xy[0];
  const double y = xy[1];
  const double d = -2.0 * x + 12.0 * y + 3.0;
  const double u = 4.0 * x / d;
  const double v = 6.0 * y / d;
  const double dx = -3.0 * k.a3 / (t * t * t * t) - 2.0 * k.a2 / (t * t * t) - k.a1 / (t * t);
  const double dy = (3.0 * k.b3 * x * x + 2.0 * k.b2 * x + k.b1) * dx;
  const double dd = 12.0 * dy - 2.0 * dx;
  const double du = (4.0 * dx * d - 4.0 * x * dd) / (d * d);
  const double dv = (6.0 * dy * d - 6.0 * y * dd) / (d * d);
  const double len = std::hypot(du, dv);
  if (!(len > 0.0) || !std::isfinite(len)) return fail();
  const double u2 = u + tint * 0.0001 * (dv / len);
  const double v2 = v + tint * 0.0001 * (-du / len);
  const double e = 2.0 * u2 - 8.0 * v2 + 4.0;
  if (!(e > 0.0)) return fail();
  const double x2 = 3.0 * u2 / e;
  const double y2 = 2.0 * v2 / e;
  if (!(y2 > 0.0)) return fail();
  const double wx = x2 / y2;
  const double wz = (1.0 - x2 - y2) / y2;
  for (double c : {wx, wz}) {
    if (!(c > 0.0) || !std::isfinite(c)) return fail();
  }
  std::array<double, 3> cam{};
  for (int i = 0; i < 3; ++i) {
    cam[i] = (*m)[i][0] * wx + (*m)[i][1] * 1.0 + (*m)[i][2] * wz;
    if (!(cam[i] > 0.0) || !std::isfinite(cam[i])) return fail();
  }
  auto gains = normalise_white_balance_gains(1.0 / cam[0], 1.0 / cam[1], 1.0 / cam[2]);
  if (!gains) return fail();
  return *gains;
}

}  // namespace

std::array<double, 2> planckian_xy(double t) {
  const LocusCoefficients k = locus_coefficients(t);
  const double x = k.a3 / (t * t * t) + k.a2 / (t * t) + k.a1 / t + k.a0;
  const double y = k.b3 * x * x * x + k.b2 * x * x + k.b1 * x + k.b0;
  return {x, y};
}

Result<WhiteBalanceGains> normalise_white_balance_gains(double r, double g, double b) {
  for (double v : {r, g, b}) {
    if (!(v > 0.0) || !std::isfinite(v)) {
      return std::unexpected(invalid_calibration("white-balance gains must be positive and finite"));
    }
  }
  const WhiteBalanceGains out{static_cast<float>(r / g), static_cast<float>(g / g), static_cast<float>(b / g)};
  for (float v : {out.r, out.g, out.b}) {
    if (!std::isfinite(v) || v == 0.0f) {
      return std::unexpected(invalid_calibration("normalized white-balance gains are not representable"));
    }
  }
  return out;
}

std::optional<Mat3> invert3_scaled(const Mat3& m) {
  double s = 0.0;
  for (const auto& row : m) {
    for (double v : row) s = std::max(s, std::fabs(v));
  }
  if (!(s != 0.0) || !std::isfinite(s)) return std::nullopt;
  std::array<std::array<double, 6>, 3> a{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j] / s;
    a[i][3 + i] = 1.0;
  }
  for (int i = 0; i < 3; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 3; ++r) {
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    }
    std::swap(a[i], a[pivot]);
    const double p = a[i][i];
    if (!std::isfinite(p) || std::fabs(p) < 1e-10) return std::nullopt;
    for (double& v : a[i]) v /= p;
    for (int r = 0; r < 3; ++r) {
      if (r == i) continue;
      const double f = a[r][i];
      for (int c = 0; c < 6; ++c) a[r][c] -= f * a[i][c];
    }
  }
  Mat3 inv{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      inv[i][j] = a[i][3 + j] / s;
      if (!std::isfinite(inv[i][j])) return std::nullopt;
    }
  }
  return inv;
}

std::optional<Mat3> wb_xyz_to_camera(const std::array<float, 12>& matrix) {
  for (float v : matrix) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  Mat3 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = matrix[r * 3 + c];
  }
  if (matrix[9] != 0.0f || matrix[10] != 0.0f || matrix[11] != 0.0f) {
    for (int c = 0; c < 3; ++c) m[1][c] = (double(matrix[3 + c]) + double(matrix[9 + c])) / 2.0;
  }
  if (!invert3_scaled(m)) return std::nullopt;
  return m;
}

Result<WhiteBalanceGains> resolve_white_balance(const WhiteBalanceChoice& choice, const RawSensorFrame& frame) {
  switch (choice.tag) {
    case 0:
      if (frame.white_balance) {
        const auto& m = *frame.white_balance;
        const float g2 = m[3];
        if (!std::isfinite(g2) || g2 < 0.0f || !std::isfinite(m[1]) || !(m[1] > 0.0f)) {
          return std::unexpected(invalid_calibration("invalid camera green multipliers"));
        }
        const double green = g2 == 0.0f ? double(m[1]) : (double(m[1]) + double(g2)) / 2.0;
        return normalise_white_balance_gains(m[0], green, m[2]);
      }
      if (frame.white_balance_neutral) {
        const auto& n = *frame.white_balance_neutral;
        for (float v : n) {
          if (!std::isfinite(v) || !(v > 0.0f)) return std::unexpected(invalid_calibration("invalid camera neutral"));
        }
        return normalise_white_balance_gains(1.0 / double(n[0]), 1.0 / double(n[1]), 1.0 / double(n[2]));
      }
      return std::unexpected(RawDevelopError{MissingWhiteBalance{}});
    case 2:
      return temperature_gains(frame, choice.a, choice.b);
    default:
      return normalise_white_balance_gains(choice.a, choice.b, choice.c);
  }
}

void apply_white_balance_mosaic(CalibratedMosaic& mosaic, const WhiteBalanceGains& gains) {
  const std::size_t n = mosaic.samples.size();
  if (n == 0 || mosaic.width == 0) return;
  assert(n % mosaic.width == 0 && "white balance requires complete rows");
  const std::uint32_t width = mosaic.width;
  const auto rows = static_cast<std::uint32_t>(n / width);
  const std::array<float, 3> g = {gains.r, gains.g, gains.b};
  float* data = mosaic.samples.data();
  const auto& m = mosaic;
  run_row_chunks(rows, white_balance_band_rows(n, rows, processor_count()), [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      float* row = data + std::uint64_t{y} * width;
      for (std::uint32_t x = 0; x < width; ++x) row[x] *= g[m.label(x, y)];
    }
  });
}

void apply_white_balance_rgb(std::span<float> image, std::uint32_t width, const WhiteBalanceGains& gains) {
  const std::size_t n = image.size();
  if (n == 0 || width == 0) return;
  assert(n % (std::size_t{width} * 3) == 0 && "white balance requires complete rows");
  const auto rows = static_cast<std::uint32_t>(n / (std::size_t{width} * 3));
  float* data = image.data();
  run_row_chunks(rows, white_balance_band_rows(n, rows, processor_count()), [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint64_t i = std::uint64_t{first} * width; i < std::uint64_t{end} * width; ++i) {
      data[i * 3] *= gains.r;
      data[i * 3 + 1] *= gains.g;
      data[i * 3 + 2] *= gains.b;
    }
  });
}

}  // namespace orvo::engine::raw_develop
