#include "engine/render_contract/geometry_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace orvo::engine::render_contract {

namespace {

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 62;

std::unexpected<EngineError> invalid(const char* text) {
  return std::unexpected(EngineError::invalid_parameter(text));
}

}  // namespace

std::expected<std::pair<float, float>, EngineError> project_point(const std::array<float, 9>& m,
                                                                  float x, float y) {
  for (float v : m) {
    if (!std::isfinite(v)) return invalid("projective coefficients and point must be finite");
  }
  if (!std::isfinite(x) || !std::isfinite(y))
    return invalid("projective coefficients and point must be finite");
  const float w = (m[6] * x + m[7] * y) + m[8];
  if (!(w > 0.0f)) return invalid("invalid projective denominator");
  const float px = ((m[0] * x + m[1] * y) + m[2]) / w;
  const float py = ((m[3] * x + m[4] * y) + m[5]) / w;
  if (!std::isfinite(w) || !std::isfinite(px) || !std::isfinite(py))
    return invalid("invalid projective denominator");
  return std::pair{px, py};
}

std::expected<Rgba, EngineError> sample_projective_tap(const std::array<float, 9>& m, float x,
                                                       float y, std::uint32_t image_width,
                                                       std::uint32_t image_height,
                                                       const SourceWindow& source) {
  auto p = project_point(m, x, y);
  if (!p) return std::unexpected(std::move(p.error()));
  Rgba out{};
  if (!blend_bilinear_taps(p->first - 0.5f, p->second - 0.5f, image_width, image_height, source,
                           out)) {
    return std::unexpected(
        EngineError::internal_error("projective in-image tap is missing from source window"));
  }
  return out;
}

std::expected<std::vector<float>, EngineError> projective_source_window(
    const GeometryWindowRequest& r) {
  if (!source_window_valid(r.source, r.image_width, r.image_height)) {
    return invalid("projective source window or length is invalid");
  }
  const bool finite =
      std::all_of(r.matrix.begin(), r.matrix.end(), [](float v) { return std::isfinite(v); });
  if (!finite || r.output_width == 0 || r.output_height == 0 || r.output.width == 0 ||
      r.output.height == 0 || std::uint64_t{r.output.x} + r.output.width > r.output_width ||
      std::uint64_t{r.output.y} + r.output.height > r.output_height) {
    return invalid("invalid projective output geometry");
  }
  if (r.halo > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return invalid("projective halo overflow");
  }
  const std::uint64_t h = r.halo;
  const std::uint64_t width = std::uint64_t{r.output.width} + 2 * h;
  const std::uint64_t height = std::uint64_t{r.output.height} + 2 * h;
  if (width > std::numeric_limits<std::uint32_t>::max())
    return invalid("projective width overflow");
  if (height > std::numeric_limits<std::uint32_t>::max())
    return invalid("projective height overflow");
  if (width * height >= kMaxPixels) return invalid("projective allocation overflow");
  std::vector<float> out;
  try {
    if (width * height > out.max_size() / 4) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(width * height * 4));
  } catch (const std::exception&) {
    return invalid("projective allocation refused");
  }
  const std::int64_t hs = static_cast<std::int64_t>(h);
  const std::int64_t max_x = std::int64_t{r.output_width} - 1;
  const std::int64_t max_y = std::int64_t{r.output_height} - 1;
  for (std::uint64_t i = 0; i < height; ++i) {
    const std::int64_t oy = std::clamp<std::int64_t>(
        std::int64_t{r.output.y} - hs + static_cast<std::int64_t>(i), 0, max_y);
    const float y = static_cast<float>(oy + r.offset_y) + 0.5f;
    for (std::uint64_t j = 0; j < width; ++j) {
      const std::int64_t ox = std::clamp<std::int64_t>(
          std::int64_t{r.output.x} - hs + static_cast<std::int64_t>(j), 0, max_x);
      const float x = static_cast<float>(ox + r.offset_x) + 0.5f;
      auto v = sample_projective_tap(r.matrix, x, y, r.image_width, r.image_height, r.source);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert(out.end(), v->begin(), v->end());
    }
  }
  return out;
}

std::expected<std::vector<float>, EngineError> straighten_source_window(
    const geometry::DevelopGeometry& g, const GeometryWindowRequest& r) {
  const auto t = g.output_transform(r.image_width, r.image_height);
  if (!t) return invalid("invalid straighten geometry");
  const auto [ow, oh] = g.output_size(r.image_width, r.image_height);
  AffineWindowRequest a;
  a.coefficients = {static_cast<float>(t->a), static_cast<float>(t->b), static_cast<float>(t->c),
                    static_cast<float>(t->d), static_cast<float>(t->e), static_cast<float>(t->f)};
  a.image_width = r.image_width;
  a.image_height = r.image_height;
  a.source = r.source;
  a.output_width = ow;
  a.output_height = oh;
  a.offset_x = 0;
  a.offset_y = 0;
  a.output = r.output;
  a.halo = r.halo;
  return resample_affine_window(a);
}

std::expected<std::vector<float>, EngineError> geometry_source_window(
    const geometry::DevelopGeometry& g, const GeometryWindowRequest& r) {
  if (g.perspective.is_zero()) return straighten_source_window(g, r);
  const auto hm = g.homography(r.image_width, r.image_height);
  if (!hm) return std::unexpected(EngineError::unsupported_operation("lens.perspective.tooStrong"));
  GeometryWindowRequest p = r;
  for (std::size_t i = 0; i < 9; ++i) p.matrix[i] = static_cast<float>(hm->m[i]);
  const auto [ow, oh] = g.output_size(r.image_width, r.image_height);
  p.output_width = ow;
  p.output_height = oh;
  p.offset_x = 0;
  p.offset_y = 0;
  return projective_source_window(p);
}

}  // namespace orvo::engine::render_contract
