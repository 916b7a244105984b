#include "engine/geometry/develop_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric.h"
#include "engine/geometry/lens_window.h"

namespace orvo::engine::geometry {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

struct Fnv {
  std::uint32_t h = 2166136261u;
  void word(std::uint32_t w) { h = (h ^ w) * 16777619u; }
  void word(std::int32_t w) { word(static_cast<std::uint32_t>(w)); }
  void word(bool b) { word(static_cast<std::uint32_t>(b ? 1 : 0)); }
};

struct CropBox {
  std::uint32_t x, y, width, height;
};

CropBox crop_box(const DevelopGeometry& g, std::uint32_t width, std::uint32_t height) {
  if (g.crop) return {g.crop->x, g.crop->y, g.crop->width, g.crop->height};
  return {0, 0, width, height};
}

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT32_MAX : r;
}

// The output window grown by the halo and clipped to the output.
struct Span {
  std::uint32_t x0, y0, x1, y1;
};
std::optional<Span> clip_output(PixelWindow w, std::uint32_t halo, std::uint32_t ow, std::uint32_t oh) {
  if (w.width == 0 || w.height == 0 || w.x >= ow || w.y >= oh) return std::nullopt;
  Span s;
  s.x0 = halo > w.x ? 0 : w.x - halo;
  s.y0 = halo > w.y ? 0 : w.y - halo;
  s.x1 = std::min(sat_add(sat_add(w.x, w.width), halo), ow);
  s.y1 = std::min(sat_add(sat_add(w.y, w.height), halo), oh);
  if (!(s.x0 < s.x1 && s.y0 < s.y1)) return std::nullopt;
  return s;
}

// Bounding window of mapped points, grown by `margin` and clamped to the
// source; a window that falls outside becomes (0, 0, 1, 1).
PixelWindow clamp_bounds(double min_x, double min_y, double max_x, double max_y, double margin, std::uint32_t width,
                         std::uint32_t height) {
  const double w = width;
  const double h = height;
  const auto x0 = core::saturating_cast<std::uint32_t>(std::clamp(std::floor(min_x - margin), 0.0, w));
  const auto x1 = core::saturating_cast<std::uint32_t>(std::clamp(std::ceil(max_x + margin), 0.0, w));
  const auto y0 = core::saturating_cast<std::uint32_t>(std::clamp(std::floor(min_y - margin), 0.0, h));
  const auto y1 = core::saturating_cast<std::uint32_t>(std::clamp(std::ceil(max_y + margin), 0.0, h));
  if (x0 < x1 && y0 < y1) return {x0, y0, x1 - x0, y1 - y0};
  return {0, 0, 1, 1};
}

}  // namespace

std::optional<std::string_view> DevelopGeometry::validate_for_source(std::uint32_t width, std::uint32_t height) const {
  if (width == 0 || height == 0) return "source dimensions must be positive";
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
    return "rotation must be 0, 90, 180 or 270 degrees";
  }
  if (std::abs(static_cast<std::int64_t>(straighten_millidegrees)) > 45000) {
    return "straighten must be within -45..45 degrees";
  }
  if (crop) {
    const auto& c = *crop;
    if (!(c.x < width && c.y < height && c.width > 0 && c.height > 0 && width - c.x >= c.width &&
          height - c.y >= c.height)) {
      return "crop must be nonempty and inside the source";
    }
  }
  if (!perspective.in_range()) return "perspective parameter out of range";
  if (perspective_in_force() && !homography(width, height)) return "perspective too strong";
  return std::nullopt;
}

bool DevelopGeometry::is_identity() const {
  if (lens_in_force()) return false;
  return !crop && rotation == 0 && !flip_h && !flip_v && straighten_millidegrees == 0 && perspective.is_zero();
}

std::uint32_t DevelopGeometry::stamp() const {
  if (is_identity()) return 1;
  Fnv f;
  f.word(crop.has_value());
  const PixelWindow c = crop.value_or(PixelWindow{});
  f.word(c.x), f.word(c.y), f.word(c.width), f.word(c.height);
  f.word(static_cast<std::uint32_t>(rotation));
  f.word(flip_h), f.word(flip_v);
  if (straighten_millidegrees != 0) f.word(straighten_millidegrees);
  if (perspective_in_force()) {
    const auto& p = perspective;
    for (std::int32_t v : {p.vertical_milli, p.horizontal_milli, p.rotate_millidegrees, p.aspect_milli,
                           p.scale_milli, p.offset_x_milli, p.offset_y_milli}) {
      f.word(v);
    }
  }
  if (lens_in_force()) {
    const auto& l = *lens_correction;
    f.word(1u);
    f.word(l.distortion_milli), f.word(l.strength_milli), f.word(l.keep_filled_frame), f.word(l.zoom_bits);
    f.word(l.frame.width), f.word(l.frame.height), f.word(l.frame.sixteen_bit);
    f.word(l.vignette_milli), f.word(l.midpoint_milli);
    for (std::size_t i = 0; i < 32; i += 4) {
      const auto& d = l.frame.pixel_sha256;
      f.word(static_cast<std::uint32_t>(d[i] | (d[i + 1] << 8) | (d[i + 2] << 16) |
                                        (static_cast<std::uint32_t>(d[i + 3]) << 24)));
    }
    if (l.schema_version == 2) f.word(2u), f.word(l.vignette_mapping_version), f.word(l.fringe_model_version);
    if (l.red_milli != 0 || l.blue_milli != 0) f.word(l.red_milli), f.word(l.blue_milli);
  }
  return f.h == 1 ? 2 : f.h;
}

std::pair<std::uint32_t, std::uint32_t> DevelopGeometry::output_size(std::uint32_t width, std::uint32_t height) const {
  const CropBox c = crop_box(*this, width, height);
  if (rotation == 90 || rotation == 270) return {c.height, c.width};
  return {c.width, c.height};
}

std::optional<GeometryAffine> DevelopGeometry::output_transform(std::uint32_t width, std::uint32_t height) const {
  if (perspective_in_force() || validate_for_source(width, height)) return std::nullopt;
  const CropBox c = crop_box(*this, width, height);
  const auto [ow, oh] = output_size(width, height);
  const double wc = c.width;
  const double hc = c.height;
  // Flips within the output, then the quarter turn into the crop.
  const Mat3 flip{flip_h ? -1.0 : 1.0, 0, flip_h ? static_cast<double>(ow) : 0.0,
                  0, flip_v ? -1.0 : 1.0, flip_v ? static_cast<double>(oh) : 0.0,
                  0, 0, 1};
  Mat3 turn{};
  switch (rotation) {
    case 90: turn = {0, 1, 0, -1, 0, hc, 0, 0, 1}; break;
    case 180: turn = {-1, 0, wc, 0, -1, hc, 0, 0, 1}; break;
    case 270: turn = {0, -1, wc, 1, 0, 0, 0, 0, 1}; break;
    default: turn = {1, 0, 0, 0, 1, 0, 0, 0, 1}; break;
  }
  turn[2] += static_cast<double>(c.x);
  turn[5] += static_cast<double>(c.y);
  Mat3 m = mat3_mul(turn, flip);
  if (straighten_millidegrees != 0) {
    // About the full source centre, even when a crop is present.
    const double theta = static_cast<double>(straighten_millidegrees) / 1000.0 * kDegreesToRadians;
    const double cs = std::cos(theta);
    const double sn = std::sin(theta);
    const double cx = static_cast<double>(width) / 2.0;
    const double cy = static_cast<double>(height) / 2.0;
    const Mat3 s{cs, sn, cx - cs * cx - sn * cy, -sn, cs, cy + sn * cx - cs * cy, 0, 0, 1};
    m = mat3_mul(s, m);
  }
  return GeometryAffine{m[0], m[1], m[2], m[3], m[4], m[5]};
}

std::optional<GeometryAffineF32> DevelopGeometry::output_transform_f32(std::uint32_t width,
                                                                       std::uint32_t height) const {
  const auto t = output_transform(width, height);
  if (!t) return std::nullopt;
  return GeometryAffineF32{static_cast<float>(t->a), static_cast<float>(t->b), static_cast<float>(t->c),
                           static_cast<float>(t->d), static_cast<float>(t->e), static_cast<float>(t->f)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DevelopGeometry::map_output_pixel_to_source(
    std::uint32_t px, std::uint32_t py, std::uint32_t width, std::uint32_t height) const {
  if (validate_for_source(width, height) || straighten_millidegrees != 0 || perspective_in_force()) {
    return std::nullopt;
  }
  const auto [ow, oh] = output_size(width, height);
  if (px >= ow || py >= oh) return std::nullopt;
  const CropBox c = crop_box(*this, width, height);
  const std::uint32_t t = flip_h ? ow - 1 - px : px;
  const std::uint32_t u = flip_v ? oh - 1 - py : py;
  std::uint32_t sx = t;
  std::uint32_t sy = u;
  switch (rotation) {
    case 90: sx = u, sy = c.height - 1 - t; break;
    case 180: sx = c.width - 1 - t, sy = c.height - 1 - u; break;
    case 270: sx = c.width - 1 - u, sy = t; break;
    default: break;
  }
  return std::pair{sx + c.x, sy + c.y};
}

std::optional<PixelWindow> DevelopGeometry::source_window_for_output(PixelWindow output, std::uint32_t halo,
                                                                     std::uint32_t width, std::uint32_t height) const {
  if (lens_in_force()) return lens_source_window(*lens_correction, output, halo, width, height);
  if (perspective_in_force()) return perspective_source_window(output, halo, width, height);
  if (straighten_millidegrees != 0) return affine_source_window(output, halo, width, height);
  return integer_source_window(output, halo, width, height);
}

std::optional<PixelWindow> DevelopGeometry::integer_source_window(PixelWindow output, std::uint32_t halo,
                                                                  std::uint32_t width, std::uint32_t height) const {
  if (validate_for_source(width, height)) return std::nullopt;
  const auto [ow, oh] = output_size(width, height);
  const auto s = clip_output(output, halo, ow, oh);
  if (!s) return std::nullopt;
  const std::uint32_t corners[4][2] = {{s->x0, s->y0}, {s->x1 - 1, s->y0}, {s->x0, s->y1 - 1}, {s->x1 - 1, s->y1 - 1}};
  std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  for (const auto& c : corners) {
    const auto p = map_output_pixel_to_source(c[0], c[1], width, height);
    if (!p) return std::nullopt;
    min_x = std::min(min_x, p->first), max_x = std::max(max_x, p->first);
    min_y = std::min(min_y, p->second), max_y = std::max(max_y, p->second);
  }
  return PixelWindow{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

std::optional<PixelWindow> DevelopGeometry::affine_source_window(PixelWindow output, std::uint32_t halo,
                                                                 std::uint32_t width, std::uint32_t height) const {
  const auto t = output_transform(width, height);
  if (!t) return std::nullopt;
  const auto [ow, oh] = output_size(width, height);
  const auto s = clip_output(output, halo, ow, oh);
  if (!s) return std::nullopt;
  const double corners[4][2] = {{double(s->x0), double(s->y0)},
                                {double(s->x1), double(s->y0)},
                                {double(s->x0), double(s->y1)},
                                {double(s->x1), double(s->y1)}};
  double min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
  for (const auto& c : corners) {
    const double x = t->a * c[0] + t->b * c[1] + t->c;
    const double y = t->d * c[0] + t->e * c[1] + t->f;
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  return clamp_bounds(min_x, min_y, max_x, max_y, 2.0, width, height);
}

std::optional<PixelWindow> DevelopGeometry::perspective_source_window(PixelWindow output, std::uint32_t halo,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) const {
  const auto h = homography(width, height);
  if (!h) return std::nullopt;
  const auto [ow, oh] = output_size(width, height);
  const auto s = clip_output(output, halo, ow, oh);
  if (!s) return std::nullopt;
  const double corners[4][2] = {{double(s->x0), double(s->y0)},
                                {double(s->x1), double(s->y0)},
                                {double(s->x0), double(s->y1)},
                                {double(s->x1), double(s->y1)}};
  double min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
  for (const auto& c : corners) {
    const auto p = h->map(c[0], c[1]);
    if (!p) return std::nullopt;
    min_x = std::min(min_x, p->first), max_x = std::max(max_x, p->first);
    min_y = std::min(min_y, p->second), max_y = std::max(max_y, p->second);
  }
  return clamp_bounds(min_x, min_y, max_x, max_y, 3.0, width, height);
}

DevelopGeometry DevelopGeometry::at_level(std::uint32_t level, std::uint32_t level_width,
                                          std::uint32_t level_height) const {
  if (level == 0 || !crop) return *this;
  // Halving rounds up, so sides never fall below 1; after 32 halvings every
  // side is 1 and stays there.
  auto halve_up = [level](std::uint32_t v) {
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(level, 40); ++i) v = v / 2 + (v % 2);
    return v;
  };
  auto halve_down = [level](std::uint32_t v) { return level >= 32 ? 0u : v >> level; };
  const std::uint32_t w = halve_up(level_width);
  const std::uint32_t h = halve_up(level_height);
  PixelWindow c;
  c.width = halve_up(crop->width);
  c.height = halve_up(crop->height);
  c.x = std::min(w > c.width ? w - c.width : 0u, halve_down(crop->x));
  c.y = std::min(h > c.height ? h - c.height : 0u, halve_down(crop->y));
  DevelopGeometry out = *this;
  out.crop = c;
  return out;
}

std::expected<PixelWindow, CropFitFailure> DevelopGeometry::perspective_crop_fit(std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::uint32_t aspect_width,
                                                                                 std::uint32_t aspect_height) const {
  using F = CropFitFailure;
  if (!perspective.in_range()) return std::unexpected(F::OutOfRange);
  if (width == 0 || height == 0 || aspect_width == 0 || aspect_height == 0) return std::unexpected(F::NoRoom);
  if (validate_for_source(width, height)) return std::unexpected(F::OutOfRange);

  // The corrected frame: straighten, perspective and lens kept.
  DevelopGeometry frame = *this;
  frame.crop.reset();
  frame.rotation = 0;
  frame.flip_h = false;
  frame.flip_v = false;
  const auto h = frame.homography(width, height);
  if (!h) return std::unexpected(F::TooStrong);
  const auto inverse = mat3_inverse(h->m);
  if (!inverse) return std::unexpected(F::TooStrong);
  const GeometryHomography to_frame{*inverse};
  const double w = width;
  const double ht = height;
  const double source_corners[4][2] = {{0, 0}, {w, 0}, {w, ht}, {0, ht}};
  double quad[4][2];
  for (int i = 0; i < 4; ++i) {
    const auto p = to_frame.map(source_corners[i][0], source_corners[i][1]);
    if (!p) return std::unexpected(F::TooStrong);
    quad[i][0] = p->first;
    quad[i][1] = p->second;
  }

  // Half-planes a x + b y <= c; the edge rows are not normalised.
  struct Row {
    double a, b, c;
  };
  std::vector<Row> rows{{1, 0, w}, {-1, 0, 0}, {0, 1, ht}, {0, -1, 0}};
  for (int k = 0; k < 4; ++k) {
    const double x0 = quad[k][0], y0 = quad[k][1];
    const double x1 = quad[(k + 1) % 4][0], y1 = quad[(k + 1) % 4][1];
    rows.push_back({y1 - y0, -(x1 - x0), x0 * (y1 - y0) - y0 * (x1 - x0)});
  }

  // A rectangle of height h and width r h centred on (ox, oy) lies in a row's
  // half-plane when a ox + b oy + k h <= c.
  const double r = static_cast<double>(aspect_width) / static_cast<double>(aspect_height);
  std::vector<double> ks;
  for (const auto& row : rows) ks.push_back(0.5 * (std::fabs(row.b) + std::fabs(row.a) * r));
  auto holds_all = [&](double ox, double oy, double hh) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!(rows[i].c + 1e-9 >= (rows[i].a * ox + rows[i].b * oy) + ks[i] * hh)) return false;
    }
    return true;
  };

  // Cramer's rule on every triple of rows, by plain cofactor expansion.
  std::optional<double> best;
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      for (std::size_t l = j + 1; l < n; ++l) {
        const Row& p = rows[i];
        const Row& q = rows[j];
        const Row& s = rows[l];
        const Mat3 m{p.a, p.b, ks[i], q.a, q.b, ks[j], s.a, s.b, ks[l]};
        const double det = mat3_det(m);
        if (!std::isfinite(det) || std::fabs(det) < 1e-18) continue;
        const double ox = mat3_det({p.c, p.b, ks[i], q.c, q.b, ks[j], s.c, s.b, ks[l]}) / det;
        const double oy = mat3_det({p.a, p.c, ks[i], q.a, q.c, ks[j], s.a, s.c, ks[l]}) / det;
        const double hh = mat3_det({p.a, p.b, p.c, q.a, q.b, q.c, s.a, s.b, s.c}) / det;
        if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(hh) || !(hh > 0.0)) continue;
        if (!holds_all(ox, oy, hh)) continue;
        if (!best || hh > *best) best = hh;
      }
    }
  }
  if (!best) return std::unexpected(F::NoRoom);
  const double h_max = *best;

  double ox = w / 2.0;
  double oy = ht / 2.0;
  if (crop) {
    ox = static_cast<double>(crop->x) + static_cast<double>(crop->width) / 2.0;
    oy = static_cast<double>(crop->y) + static_cast<double>(crop->height) / 2.0;
  }
  if (!holds_all(ox, oy, h_max)) {
    // The centres that hold the largest crop: the image clipped by every row
    // moved in by k h (Sutherland-Hodgman).
    std::vector<std::pair<double, double>> poly{{0, 0}, {w, 0}, {w, ht}, {0, ht}};
    for (std::size_t i = 0; i < n && !poly.empty(); ++i) {
      const double limit = rows[i].c - ks[i] * h_max;
      auto side = [&](const std::pair<double, double>& v) { return rows[i].a * v.first + rows[i].b * v.second - limit; };
      std::vector<std::pair<double, double>> out;
      for (std::size_t v = 0; v < poly.size(); ++v) {
        const auto& prev = poly[(v + poly.size() - 1) % poly.size()];
        const auto& cur = poly[v];
        const double sp = side(prev);
        const double sc = side(cur);
        const bool prev_in = sp <= 1e-9;
        const bool cur_in = sc <= 1e-9;
        if (prev_in != cur_in) {
          const double t = sp / (sp - sc);
          out.emplace_back(prev.first + t * (cur.first - prev.first), prev.second + t * (cur.second - prev.second));
        }
        if (cur_in) out.push_back(cur);
      }
      poly = std::move(out);
    }
    if (poly.empty()) return std::unexpected(F::NoRoom);
    // The boundary point nearest to the preferred centre; ties go to the
    // smaller y, then the smaller x.
    const double px = ox;
    const double py = oy;
    auto dist2 = [&](const std::pair<double, double>& v) {
      return (v.first - px) * (v.first - px) + (v.second - py) * (v.second - py);
    };
    std::pair<double, double> best_point = poly[0];
    double best_d = dist2(best_point);
    auto consider = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
      const double ex = b.first - a.first;
      const double ey = b.second - a.second;
      const double len2 = ex * ex + ey * ey;
      double t = 0.0;
      if (len2 > 0.0) t = std::clamp(((px - a.first) * ex + (py - a.second) * ey) / len2, 0.0, 1.0);
      const std::pair<double, double> c{a.first + t * ex, a.second + t * ey};
      const double d = dist2(c);
      if (d < best_d || (d == best_d && (c.second < best_point.second ||
                                         (c.second == best_point.second && c.first < best_point.first)))) {
        best_point = c;
        best_d = d;
      }
    };
    for (std::size_t j = 1; j < poly.size(); ++j) consider(poly[j - 1], poly[j]);
    consider(poly.back(), poly[0]);
    ox = best_point.first;
    oy = best_point.second;
  }

  // Whole pixels inside the rectangle, then one pixel in from every side.
  const double rx = r * h_max / 2.0;
  const double ry = h_max / 2.0;
  auto to_u32 = [](double v) { return core::saturating_cast<std::uint32_t>(std::max(v, 0.0)); };
  const std::uint32_t x0 = to_u32(std::ceil(ox - rx));
  const std::uint32_t y0 = to_u32(std::ceil(oy - ry));
  const std::uint32_t x1 = to_u32(std::min(std::floor(ox + rx), w));
  const std::uint32_t y1 = to_u32(std::min(std::floor(oy + ry), ht));
  const std::uint32_t span_h = y1 > y0 ? y1 - y0 : 0;
  const std::uint32_t span_w = x1 > x0 ? x1 - x0 : 0;
  const std::uint32_t crop_h = span_h > 2 ? span_h - 2 : 0;
  const std::uint32_t crop_w = span_w > 2 ? span_w - 2 : 0;
  if (crop_h < 16 || crop_w < 16) return std::unexpected(F::NoRoom);
  return PixelWindow{x0 + 1, y0 + 1, crop_w, crop_h};
}

}  // namespace orvo::engine::geometry
