#include "engine/render_contract/geometry_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orvo::engine::render_contract {
namespace {

using geometry::DevelopGeometry;

constexpr std::uint32_t kW = 20;
constexpr std::uint32_t kH = 16;

// A seeded image with a distinct value in every channel of every pixel.
std::vector<float> image() {
  std::vector<float> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      float* p = &px[(std::size_t{y} * kW + x) * 4];
      p[0] = x / 32.0f;
      p[1] = y / 32.0f;
      p[2] = ((x * 7 + y * 13) % 17) / 16.0f;
      p[3] = 1.0f - x / 64.0f;
    }
  }
  return px;
}

// The pixels of a window of the image.
std::vector<float> cut(const std::vector<float>& img, PixelWindow w) {
  std::vector<float> out;
  for (std::uint32_t y = w.y; y < w.y + w.height; ++y) {
    const float* row = &img[(std::size_t{y} * kW + w.x) * 4];
    out.insert(out.end(), row, row + std::size_t{w.width} * 4);
  }
  return out;
}

Rgba pixel_of(const std::vector<float>& img, std::uint32_t x, std::uint32_t y) {
  const float* p = &img[(std::size_t{y} * kW + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Rgba out_pixel(const std::vector<float>& out, std::uint32_t width, std::uint32_t x,
               std::uint32_t y) {
  const float* p = &out[(std::size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

struct Fixture {
  std::vector<float> img = image();
  std::vector<float> src;
  GeometryWindowRequest request(PixelWindow source, PixelWindow output, std::uint32_t halo) {
    src = cut(img, source);
    GeometryWindowRequest r;
    r.source = {source, src};
    r.image_width = kW;
    r.image_height = kH;
    r.output_width = kW;
    r.output_height = kH;
    r.output = output;
    r.halo = halo;
    return r;
  }
};

TEST(ProjectiveWindow, IdentityAndEdgeHalo) {
  Fixture f;
  // The identity map reads the pixels themselves; the zero-weight taps one
  // pixel right and down must still lie in the window.
  auto r = f.request({3, 2, 8, 7}, {4, 3, 6, 5}, 0);
  auto out = projective_source_window(r);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), std::size_t{6} * 5 * 4);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x)
      EXPECT_EQ(out_pixel(*out, 6, x, y), pixel_of(f.img, 4 + x, 3 + y));
  }

  // A window on the right edge with halo 4 repeats the last output column
  // (and, above row 0, the first row).
  r = f.request({12, 0, 8, 7}, {17, 0, 3, 2}, 4);
  out = projective_source_window(r);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const std::uint32_t w = 3 + 8;
  ASSERT_EQ(out->size(), std::size_t{w} * (2 + 8) * 4);
  for (std::uint32_t y = 0; y < 10; ++y) {
    const std::uint32_t sy = y < 4 ? 0 : y - 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t sx = std::min<std::uint32_t>(13 + x, kW - 1);  // columns 19.. repeat 19
      EXPECT_EQ(out_pixel(*out, w, x, y), pixel_of(f.img, sx, sy)) << x << "," << y;
    }
  }
}

TEST(ProjectiveWindow, Refusals) {
  Fixture f;
  struct Row {
    const char* name;
    std::function<void(GeometryWindowRequest&)> edit;
    EngineError::Kind kind;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"source one float short",
       [](auto& r) { r.source.pixels = r.source.pixels.first(r.source.pixels.size() - 1); },
       EngineError::Kind::InvalidParameter, "projective source window or length is invalid"},
      {"source outside the image", [](auto& r) { r.source.window.x = 15; },
       EngineError::Kind::InvalidParameter, "projective source window or length is invalid"},
      {"NaN matrix", [](auto& r) { r.matrix[4] = NAN; }, EngineError::Kind::InvalidParameter,
       "invalid projective output geometry"},
      {"window past the output", [](auto& r) { r.output.x = 18; },
       EngineError::Kind::InvalidParameter, "invalid projective output geometry"},
      {"halo above 2^31 - 1", [](auto& r) { r.halo = 0x80000000u; },
       EngineError::Kind::InvalidParameter, "projective halo overflow"},
      {"width overflow",
       [](auto& r) {
         r.output_width = 0xFFFFFFFFu;
         r.output = {0, 0, 0xFFFFFFF0u, 1};
         r.halo = 8;
       },
       EngineError::Kind::InvalidParameter, "projective width overflow"},
      {"height overflow",
       [](auto& r) {
         r.output_height = 0xFFFFFFFFu;
         r.output = {0, 0, 1, 0xFFFFFFFEu};
         r.halo = 1;
       },
       EngineError::Kind::InvalidParameter, "projective height overflow"},
      {"allocation overflow",
       [](auto& r) {
         r.output_width = r.output_height = 0x80000000u;
         r.output = {0, 0, 0x80000000u, 0x80000000u};
       },
       EngineError::Kind::InvalidParameter, "projective allocation overflow"},
      {"denominator reaches 0",
       [&](auto& r) {
         r.source = {{0, 0, kW, kH}, f.img};
         r.matrix = {1, 0, 0, 0, 1, 0, -0.1f, 0, 1};  // w = 0 at x = 10
       },
       EngineError::Kind::InvalidParameter, "invalid projective denominator"},
      {"in-image tap missing",
       [](auto& r) {
         r.source.window.width = 10;
         r.source.pixels = r.source.pixels.first(10 * 10 * 4);
       },
       EngineError::Kind::InternalError, "projective in-image tap is missing from source window"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GeometryWindowRequest r = f.request({1, 1, 11, 10}, {2, 2, 8, 6}, 1);
    row.edit(r);
    const auto out = projective_source_window(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), row.kind);
    EXPECT_EQ(out.error().text(), row.text);
  }
}

TEST(ProjectiveWindow, TapsOutsideTheImageReadZero) {
  Fixture f;
  // Shift right by half a pixel: the last column blends with the zero tap
  // beyond the image edge.
  auto r = f.request({0, 0, kW, kH}, {0, 0, kW, kH}, 0);
  r.matrix = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
  const auto out = projective_source_window(r);
  ASSERT_TRUE(out.has_value());
  const Rgba last = out_pixel(*out, kW, kW - 1, 3);
  const Rgba src = pixel_of(f.img, kW - 1, 3);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(last[c], src[c] * 0.5f);
  const Rgba inner = out_pixel(*out, kW, 5, 3);
  EXPECT_FLOAT_EQ(inner[0], (5.5f) / 32.0f);
}

TEST(AffineWindow, IdentityCornerHaloAndRefusals) {
  const std::vector<float> img = image();
  const std::vector<float> src = cut(img, {0, 0, 13, 13});
  AffineWindowRequest r;
  r.image_width = kW;
  r.image_height = kH;
  r.source = {{0, 0, 13, 13}, src};
  r.output_width = kW;
  r.output_height = kH;
  r.output = {0, 0, 10, 10};
  r.halo = 2;
  auto out = resample_affine_window(r);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), std::size_t{14} * 14 * 4);
  for (std::uint32_t y = 0; y < 14; ++y) {
    for (std::uint32_t x = 0; x < 14; ++x) {
      const std::uint32_t sx = x < 2 ? 0 : x - 2;
      const std::uint32_t sy = y < 2 ? 0 : y - 2;
      if (sx < 10 && sy < 10) {
        EXPECT_EQ(out_pixel(*out, 14, x, y), pixel_of(img, sx, sy)) << x << "," << y;
      }
    }
  }

  // One pixel short of the zero-weight taps at the far edge.
  const std::vector<float> keep = cut(img, {0, 0, 12, 12});
  AffineWindowRequest small = r;
  small.source = {{0, 0, 12, 12}, keep};
  out = resample_affine_window(small);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            EngineError::internal_error("affine in-image tap is missing from source window"));

  AffineWindowRequest short_source = r;
  short_source.source.pixels = short_source.source.pixels.first(src.size() - 1);
  EXPECT_EQ(resample_affine_window(short_source).error(),
            EngineError::invalid_parameter("affine source window or length is invalid"));
  AffineWindowRequest inf = r;
  inf.coefficients[2] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(resample_affine_window(inf).error(),
            EngineError::invalid_parameter("invalid affine output geometry"));
  EXPECT_EQ(sample_affine_checked(inf.coefficients, 1, 1, kW, kH, r.source).error(),
            EngineError::invalid_parameter("affine coefficients and point must be finite"));
  EXPECT_EQ(sample_affine_checked(r.coefficients, NAN, 1, kW, kH, r.source).error(),
            EngineError::invalid_parameter("affine coefficients and point must be finite"));
  AffineWindowRequest halo = r;
  halo.halo = 0x80000000u;
  EXPECT_EQ(resample_affine_window(halo).error(),
            EngineError::invalid_parameter("affine halo overflow"));

  // Half a pixel past the right image edge the top-right tap is outside the
  // image and the colour fades to half.
  const std::vector<float> all = cut(img, {0, 0, kW, kH});
  const SourceWindow whole{{0, 0, kW, kH}, all};
  const auto faded = sample_affine_checked({1, 0, 0, 0, 1, 0}, kW, 2.5f, kW, kH, whole);
  ASSERT_TRUE(faded.has_value());
  EXPECT_FLOAT_EQ((*faded)[0], pixel_of(img, kW - 1, 2)[0] * 0.5f);
}

TEST(GeometryWindow, CropAndTurnTakeTheAffinePath) {
  const std::vector<float> img = image();
  DevelopGeometry g;
  g.crop = PixelWindow{2, 1, 12, 10};
  g.rotation = 90;
  const auto [ow, oh] = g.output_size(kW, kH);
  ASSERT_EQ(ow, 10u);
  ASSERT_EQ(oh, 12u);
  const PixelWindow output{1, 2, 6, 7};
  auto source = g.source_window_for_output(output, 1, kW, kH);
  ASSERT_TRUE(source.has_value());
  // The geometry's integer window holds exactly the mapped pixels; the
  // bilinear sampler also tests its zero-weight taps one pixel further.
  source->width = std::min(source->width + 1, kW - source->x);
  source->height = std::min(source->height + 1, kH - source->y);
  const std::vector<float> src = cut(img, *source);
  GeometryWindowRequest r;
  r.source = {*source, src};
  r.image_width = kW;
  r.image_height = kH;
  r.output = output;
  r.halo = 1;
  r.matrix = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};  // filled from the geometry
  const auto out = geometry_source_window(g, r);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), std::size_t{8} * 9 * 4);
  for (std::uint32_t y = 0; y < 9; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t px = std::min(std::max(output.x + x, 1u) - 1, ow - 1);
      const std::uint32_t py = std::min(std::max(output.y + y, 1u) - 1, oh - 1);
      const auto s = g.map_output_pixel_to_source(px, py, kW, kH);
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(out_pixel(*out, 8, x, y), pixel_of(img, s->first, s->second)) << x << "," << y;
    }
  }
}

TEST(GeometryWindow, PerspectiveReadsOnlyItsSourceWindow) {
  const std::vector<float> img = image();
  DevelopGeometry g;
  g.perspective.vertical_milli = 300;
  g.perspective.scale_milli = 100;
  const PixelWindow output{3, 4, 9, 7};
  const auto source = g.source_window_for_output(output, 2, kW, kH);
  ASSERT_TRUE(source.has_value());
  const std::vector<float> src = cut(img, *source);
  GeometryWindowRequest r;
  r.source = {*source, src};
  r.image_width = kW;
  r.image_height = kH;
  r.output = output;
  r.halo = 2;
  const auto out = geometry_source_window(g, r);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), std::size_t{13} * 11 * 4);
  for (float v : *out) EXPECT_TRUE(std::isfinite(v));
  // The same window from the whole image is identical.
  const std::vector<float> all = cut(img, {0, 0, kW, kH});
  r.source = {{0, 0, kW, kH}, all};
  const auto whole = geometry_source_window(g, r);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, *out);
}

}  // namespace
}  // namespace orvo::engine::render_contract
