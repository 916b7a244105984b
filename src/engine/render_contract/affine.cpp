#include "engine/render_contract/affine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/numeric.h"

namespace orvo::engine::render_contract {

namespace {

constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;

bool inside(std::uint64_t pos, std::uint64_t size, std::uint64_t limit) {
  return pos + size <= limit;
}

struct Tap {
  std::int64_t x;
  std::int64_t y;
};

std::int64_t saturating_add1(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1;
}

}  // namespace

bool source_window_valid(const SourceWindow& s, std::uint32_t image_width,
                         std::uint32_t image_height) {
  const PixelWindow& w = s.window;
  if (w.width == 0 || w.height == 0 || image_width == 0 || image_height == 0) return false;
  if (!inside(w.x, w.width, image_width) || !inside(w.y, w.height, image_height)) return false;
  const std::uint64_t pixels = std::uint64_t{w.width} * w.height;
  if (pixels > kMaxPixels / 4) return false;
  return s.pixels.size() == pixels * 4;
}

namespace {

// Reads a tap of a bilinear sample: zeros outside the image, the window's
// pixel inside, nothing when an in-image tap is not in the window.
const float* tap_pixel(Tap t, std::uint32_t image_width, std::uint32_t image_height,
                       const SourceWindow& s, bool& outside) {
  outside = t.x < 0 || t.y < 0 || t.x >= image_width || t.y >= image_height;
  if (outside) return nullptr;
  const PixelWindow& w = s.window;
  if (t.x < w.x || t.y < w.y || t.x >= std::int64_t{w.x} + w.width ||
      t.y >= std::int64_t{w.y} + w.height) {
    return nullptr;
  }
  const std::size_t index =
      (static_cast<std::size_t>(t.y - w.y) * w.width + static_cast<std::size_t>(t.x - w.x)) * 4;
  return s.pixels.data() + index;
}

}  // namespace

bool blend_bilinear_taps(float sx, float sy, std::uint32_t image_width, std::uint32_t image_height,
                         const SourceWindow& s, Rgba& out) {
  const float fl_x = std::floor(sx);
  const float fl_y = std::floor(sy);
  const std::int64_t x0 = core::saturating_cast<std::int64_t>(fl_x);
  const std::int64_t y0 = core::saturating_cast<std::int64_t>(fl_y);
  const float fx = sx - fl_x;
  const float fy = sy - fl_y;
  const std::int64_t x1 = saturating_add1(x0);
  const std::int64_t y1 = saturating_add1(y0);
  const Tap taps[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  static constexpr float zero[4] = {0, 0, 0, 0};
  const float* p[4];
  for (int i = 0; i < 4; ++i) {
    bool outside = false;
    p[i] = tap_pixel(taps[i], image_width, image_height, s, outside);
    if (outside) {
      p[i] = zero;
    } else if (p[i] == nullptr) {
      return false;
    }
  }
  for (int c = 0; c < 4; ++c) {
    const float top = p[0][c] + (p[1][c] - p[0][c]) * fx;
    const float bottom = p[2][c] + (p[3][c] - p[2][c]) * fx;
    out[c] = top + (bottom - top) * fy;
  }
  return true;
}

std::expected<Rgba, EngineError> sample_affine(const AffineCoefficients& c, float px, float py,
                                               std::uint32_t image_width,
                                               std::uint32_t image_height,
                                               const SourceWindow& source) {
  const float sx = ((c[0] * px + c[1] * py) + c[2]) - 0.5f;
  const float sy = ((c[3] * px + c[4] * py) + c[5]) - 0.5f;
  Rgba out{};
  if (!blend_bilinear_taps(sx, sy, image_width, image_height, source, out)) {
    return std::unexpected(
        EngineError::internal_error("affine in-image tap is missing from source window"));
  }
  return out;
}

std::expected<Rgba, EngineError> sample_affine_checked(const AffineCoefficients& c, float px,
                                                       float py, std::uint32_t image_width,
                                                       std::uint32_t image_height,
                                                       const SourceWindow& source) {
  if (!source_window_valid(source, image_width, image_height)) {
    return std::unexpected(
        EngineError::invalid_parameter("affine source window or length is invalid"));
  }
  for (float v : c) {
    if (!std::isfinite(v)) {
      return std::unexpected(
          EngineError::invalid_parameter("affine coefficients and point must be finite"));
    }
  }
  if (!std::isfinite(px) || !std::isfinite(py)) {
    return std::unexpected(
        EngineError::invalid_parameter("affine coefficients and point must be finite"));
  }
  return sample_affine(c, px, py, image_width, image_height, source);
}

std::expected<std::vector<float>, EngineError> resample_affine_window(
    const AffineWindowRequest& r) {
  auto invalid = [](const char* text) {
    return std::unexpected(EngineError::invalid_parameter(text));
  };
  if (!source_window_valid(r.source, r.image_width, r.image_height)) {
    return invalid("affine source window or length is invalid");
  }
  for (float v : r.coefficients) {
    if (!std::isfinite(v)) return invalid("invalid affine output geometry");
  }
  if (r.output_width == 0 || r.output_height == 0 || r.output.width == 0 || r.output.height == 0 ||
      !inside(r.output.x, r.output.width, r.output_width) ||
      !inside(r.output.y, r.output.height, r.output_height)) {
    return invalid("invalid affine output geometry");
  }
  const std::uint64_t h = r.halo;
  if (h >= (std::uint64_t{1} << 31)) return invalid("affine halo overflow");
  const std::uint64_t width = std::uint64_t{r.output.width} + 2 * h;
  const std::uint64_t height = std::uint64_t{r.output.height} + 2 * h;
  if (width > std::numeric_limits<std::uint32_t>::max()) return invalid("affine width overflow");
  if (height > std::numeric_limits<std::uint32_t>::max()) return invalid("affine height overflow");
  if (width * height > kMaxPixels) return invalid("affine allocation overflow");
  std::vector<float> out;
  try {
    if (width * height > out.max_size() / 4) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(width * height * 4));
  } catch (const std::exception&) {
    return invalid("affine allocation refused");
  }
  const std::int64_t max_x = std::int64_t{r.output_width} - 1;
  const std::int64_t max_y = std::int64_t{r.output_height} - 1;
  const std::int64_t hs = static_cast<std::int64_t>(h);
  for (std::uint64_t row = 0; row < height; ++row) {
    const std::int64_t y = std::clamp<std::int64_t>(
        std::int64_t{r.output.y} - hs + static_cast<std::int64_t>(row), 0, max_y);
    const float py = static_cast<float>(y + r.offset_y) + 0.5f;
    for (std::uint64_t col = 0; col < width; ++col) {
      const std::int64_t x = std::clamp<std::int64_t>(
          std::int64_t{r.output.x} - hs + static_cast<std::int64_t>(col), 0, max_x);
      const float px = static_cast<float>(x + r.offset_x) + 0.5f;
      auto v = sample_affine(r.coefficients, px, py, r.image_width, r.image_height, r.source);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert(out.end(), v->begin(), v->end());
    }
  }
  return out;
}

}  // namespace orvo::engine::render_contract
