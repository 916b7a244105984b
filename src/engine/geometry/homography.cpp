#include "engine/geometry/homography.h"

#include <algorithm>
#include <cmath>

#include "engine/geometry/develop_geometry.h"

namespace orvo::engine::geometry {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kMinDeterminant = 1e-18;

// One unit in the last place outward: every step of the error bound rounds
// lower bounds down and upper bounds up, so the result bounds the truth.
double up(double v) { return std::nextafter(v, HUGE_VAL); }
double dn(double v) { return std::nextafter(v, -HUGE_VAL); }

Mat3 translation(double tx, double ty) { return {1, 0, tx, 0, 1, ty, 0, 0, 1}; }

bool side_ok(std::uint32_t v) { return v >= 1 && v <= kMaxHomographySide; }

}  // namespace

Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i * 3 + j] = a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j] + a[i * 3 + 2] * b[2 * 3 + j];
    }
  }
  return r;
}

double mat3_det(const Mat3& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::optional<Mat3> mat3_inverse(const Mat3& m) {
  const double det = mat3_det(m);
  if (!std::isfinite(det) || std::fabs(det) < kMinDeterminant) return std::nullopt;
  const Mat3 adj{
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
  };
  Mat3 inv{};
  for (std::size_t i = 0; i < 9; ++i) inv[i] = adj[i] / det;
  return inv;
}

std::optional<std::pair<double, double>> GeometryHomography::map(double x, double y) const {
  const double w = m[6] * x + m[7] * y + m[8];
  if (w == 0.0 || !std::isfinite(w)) return std::nullopt;
  const double sx = (m[0] * x + m[1] * y + m[2]) / w;
  const double sy = (m[3] * x + m[4] * y + m[5]) / w;
  if (!std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
  return std::pair{sx, sy};
}

std::pair<double, double> GeometryHomography::denominator_interval(double x, double y) const {
  const double p1 = m[6] * x;
  const double p2 = m[7] * y;
  const double lower = dn(dn(dn(p1) + dn(p2)) + m[8]);
  const double upper = up(up(up(p1) + up(p2)) + m[8]);
  return {lower, upper};
}

std::optional<std::pair<double, double>> GeometryHomography::f32_error_bound(std::uint32_t a, std::uint32_t b) const {
  if (!side_ok(a) || !side_ok(b)) return std::nullopt;
  for (double v : m) {
    if (!std::isfinite(v) || !std::isfinite(static_cast<float>(v))) return std::nullopt;
  }
  const double A = a;
  const double B = b;
  double rows[3];
  for (int r = 0; r < 3; ++r) {
    rows[r] = up(up(up(std::fabs(m[r * 3]) * A) + up(std::fabs(m[r * 3 + 1]) * B)) + std::fabs(m[r * 3 + 2]));
  }

  const double corners[4][2] = {{0, 0}, {A, 0}, {0, B}, {A, B}};
  double wmin = HUGE_VAL;
  double mx = 0.0;
  double my = 0.0;
  for (const auto& c : corners) {
    const auto [w_lo, w_hi] = denominator_interval(c[0], c[1]);
    (void)w_hi;
    if (!(w_lo > 0.0)) return std::nullopt;
    wmin = std::min(wmin, w_lo);
    double magnitude[2];
    for (int r = 0; r < 2; ++r) {
      const double p1 = m[r * 3] * c[0];
      const double p2 = m[r * 3 + 1] * c[1];
      const double lo = dn(dn(dn(p1) + dn(p2)) + m[r * 3 + 2]);
      const double hi = up(up(up(p1) + up(p2)) + m[r * 3 + 2]);
      magnitude[r] = up(std::max(std::fabs(lo), std::fabs(hi)) / w_lo);
    }
    mx = std::max(mx, magnitude[0]);
    my = std::max(my, magnitude[1]);
  }

  double err[2] = {0.0, 0.0};
  const double reach[2] = {mx, my};
  const double precisions[2][2] = {{0x1p-24, 0x1p-149}, {0x1p-53, 0x1p-1074}};
  for (const auto& p : precisions) {
    const double u = p[0];
    const double eta = p[1];
    const double gamma = up(up(4.0 * u) / dn(1.0 - up(4.0 * u)));
    const double t = up(up(16.0 * eta) * up(up(A + B) + 1.0));
    const double den_term = up(up(gamma * rows[2]) + t);
    const double den = dn(wmin - den_term);
    if (!(den > 0.0)) return std::nullopt;
    for (int r = 0; r < 2; ++r) {
      const double num = up(up(up(gamma * rows[r]) + t) + up(den_term * reach[r]));
      const double term = up(up(up(up(1.0 + u) * num) / den) + up(u * reach[r]));
      err[r] = up(err[r] + up(term + eta));
    }
  }
  if (!std::isfinite(err[0]) || !std::isfinite(err[1])) return std::nullopt;
  return std::pair{err[0], err[1]};
}

bool GeometryHomography::check_strength(std::uint32_t a, std::uint32_t b) const {
  if (!side_ok(a) || !side_ok(b)) return false;
  double largest = 0.0;
  for (double v : m) {
    if (!std::isfinite(v)) return false;
    largest = std::max(largest, std::fabs(v));
  }
  if (largest == 0.0) return false;
  Mat3 n{};
  for (std::size_t i = 0; i < 9; ++i) n[i] = m[i] / largest;
  const double A = a;
  const double B = b;
  if ((A / 2.0) * n[6] + (B / 2.0) * n[7] + n[8] < 0.0) {
    for (double& v : n) v = -v;
  }
  const double det = std::fabs(mat3_det(n));
  const double corners[4][2] = {{0, 0}, {A, 0}, {0, B}, {A, B}};
  for (const auto& c : corners) {
    const double w = n[6] * c[0] + n[7] * c[1] + n[8];
    if (!(w > 0.0)) return false;
    const double area = det / (w * w * w);
    if (!std::isfinite(area) || area < 0.0625 || area > 16.0) return false;
  }
  if (n[8] == 0.0) return false;
  GeometryHomography q;
  for (std::size_t i = 0; i < 9; ++i) q.m[i] = n[i] / n[8];
  const auto bound = q.f32_error_bound(a, b);
  return bound && bound->first <= 0.03125 && bound->second <= 0.03125;
}

bool PerspectiveParams::in_range() const {
  auto within = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
  return within(vertical_milli, -1000, 1000) && within(horizontal_milli, -1000, 1000) &&
         within(rotate_millidegrees, -10000, 10000) && within(aspect_milli, -1000, 1000) &&
         within(scale_milli, -500, 1000) && within(offset_x_milli, -500, 500) && within(offset_y_milli, -500, 500);
}

std::optional<GeometryHomography> PerspectiveParams::homography(std::uint32_t width, std::uint32_t height) const {
  if (!in_range() || width == 0 || height == 0) return std::nullopt;
  if (is_zero()) return GeometryHomography::identity();
  const double w = width;
  const double h = height;
  const double l = std::hypot(w, h);
  const Mat3 k{l, 0, w / 2.0, 0, l, h / 2.0, 0, 0, 1};
  const Mat3 k_inv{1.0 / l, 0, -w / (2.0 * l), 0, 1.0 / l, -h / (2.0 * l), 0, 0, 1};

  const double tv = static_cast<double>(vertical_milli) * 0.03 * kDegreesToRadians;
  const double th = static_cast<double>(horizontal_milli) * 0.03 * kDegreesToRadians;
  const Mat3 rx{1, 0, 0, 0, std::cos(tv), -std::sin(tv), 0, std::sin(tv), std::cos(tv)};
  const Mat3 ry{std::cos(th), 0, std::sin(th), 0, 1, 0, -std::sin(th), 0, std::cos(th)};
  const Mat3 r = mat3_mul(rx, ry);
  const Mat3 tc = translation(-r[2] / r[8], -r[5] / r[8]);

  const double phi = static_cast<double>(rotate_millidegrees) / 1000.0 * kDegreesToRadians;
  const Mat3 rot{std::cos(phi), -std::sin(phi), 0, std::sin(phi), std::cos(phi), 0, 0, 0, 1};
  const double t = std::pow(2.0, static_cast<double>(aspect_milli) / 2000.0);
  const double u = 1.0 + static_cast<double>(scale_milli) / 1000.0;
  const Mat3 sc{u * t, 0, 0, 0, u / t, 0, 0, 0, 1};
  const Mat3 tr = translation(static_cast<double>(offset_x_milli) / 1000.0 * w / l,
                              static_cast<double>(offset_y_milli) / 1000.0 * h / l);

  Mat3 p = mat3_mul(k, tr);
  p = mat3_mul(p, sc);
  p = mat3_mul(p, rot);
  p = mat3_mul(p, tc);
  p = mat3_mul(p, r);
  p = mat3_mul(p, k_inv);
  return GeometryHomography{p};
}

std::optional<GeometryHomography> DevelopGeometry::compose_homography(std::uint32_t width,
                                                                      std::uint32_t height) const {
  DevelopGeometry flat = *this;
  flat.perspective = {};
  const auto affine = flat.output_transform(width, height);
  if (!affine) return std::nullopt;
  const auto forward = perspective.homography(width, height);
  if (!forward) return std::nullopt;
  const auto inverse = mat3_inverse(forward->m);
  if (!inverse) return std::nullopt;
  const Mat3 a{affine->a, affine->b, affine->c, affine->d, affine->e, affine->f, 0, 0, 1};
  return GeometryHomography{mat3_mul(*inverse, a)};
}

std::optional<GeometryHomography> DevelopGeometry::homography(std::uint32_t width, std::uint32_t height) const {
  if (!side_ok(width) || !side_ok(height)) return std::nullopt;
  const auto m = compose_homography(width, height);
  if (!m) return std::nullopt;
  const auto [ow, oh] = output_size(width, height);
  if (!m->check_strength(ow, oh)) return std::nullopt;
  const double h22 = m->m[8];
  if (h22 == 0.0) return std::nullopt;
  GeometryHomography r;
  for (std::size_t i = 0; i < 9; ++i) r.m[i] = m->m[i] / h22;
  return r;
}

std::optional<GeometryHomography> DevelopGeometry::homography_centre_normalised(std::uint32_t width,
                                                                                std::uint32_t height) const {
  if (!side_ok(width) || !side_ok(height)) return std::nullopt;
  DevelopGeometry frame = *this;
  frame.crop.reset();
  frame.rotation = 0;
  frame.flip_h = false;
  frame.flip_v = false;
  const auto m = frame.compose_homography(width, height);
  if (!m) return std::nullopt;
  const double wc = (static_cast<double>(width) / 2.0) * m->m[6] + (static_cast<double>(height) / 2.0) * m->m[7] +
                    m->m[8];
  if (!std::isfinite(wc) || wc == 0.0) return std::nullopt;
  GeometryHomography r;
  for (std::size_t i = 0; i < 9; ++i) {
    r.m[i] = m->m[i] / wc;
    if (!std::isfinite(r.m[i])) return std::nullopt;
  }
  return r;
}

}  // namespace orvo::engine::geometry
