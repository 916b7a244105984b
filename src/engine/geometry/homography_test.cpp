#include "engine/geometry/homography.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/develop_geometry.h"

namespace orvo::engine::geometry {
namespace {

void expect_rows(const GeometryHomography& h, const std::array<double, 9>& want, double tolerance) {
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(h.m[i], want[i], tolerance) << "entry " << i;
}

TEST(PerspectiveHomography, ForwardMatrices) {
  struct Case {
    const char* name;
    PerspectiveParams p;
    std::array<double, 9> rows;
  };
  const Case cases[] = {
      {"vertical 1000", {.vertical_milli = 1000}, {1, 0.2, -56.794919, 0, 1.3047005, -65.80127, 0, 0.001, 0.7160254}},
      {"rotate 10000",
       {.rotate_millidegrees = 10000},
       {0.98480775, -0.17364818, 29.085676, 0.17364818, 0.98480775, -32.450798, 0, 0, 1}},
      {"scale 1000", {.scale_milli = 1000}, {2, 0, -200, 0, 2, -150, 0, 0, 1}},
      {"offset x 500", {.offset_x_milli = 500}, {1, 0, 200, 0, 1, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = c.p.homography(400, 300);
    ASSERT_TRUE(h.has_value());
    expect_rows(*h, c.rows, 5e-6);
  }
  EXPECT_EQ(PerspectiveParams{}.homography(400, 300), GeometryHomography::identity());
  EXPECT_FALSE((PerspectiveParams{.scale_milli = 1001}).homography(400, 300));
  EXPECT_FALSE((PerspectiveParams{.scale_milli = 10}).homography(0, 300));
}

TEST(PerspectiveHomography, IdentityGeometryIsAdmitted) {
  const auto h = DevelopGeometry{}.homography(400, 300);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, GeometryHomography::identity());
}

// The largest square output side on which a geometry is still admitted.
TEST(PerspectiveHomography, AdmissionEdges) {
  struct Case {
    const char* name;
    PerspectiveParams p;
    std::uint32_t admitted;  // refused at admitted + 1
  };
  const Case cases[] = {
      {"rotate 1", {.rotate_millidegrees = 1}, 58253},
      {"scale -500", {.scale_milli = -500}, 29959},
      {"scale 1000", {.scale_milli = 1000}, 77672},
      {"tilts with scale -500", {.vertical_milli = 1000, .horizontal_milli = 1000, .scale_milli = -500}, 12693},
  };
  for (const Case& c : cases) {
    DevelopGeometry g;
    g.perspective = c.p;
    EXPECT_TRUE(g.homography(c.admitted, c.admitted).has_value()) << c.name;
    EXPECT_FALSE(g.homography(c.admitted + 1, c.admitted + 1).has_value()) << c.name;
    EXPECT_EQ(g.validate_for_source(c.admitted + 1, c.admitted + 1), "perspective too strong") << c.name;
  }
}

GeometryHomography scaling(double s) { return GeometryHomography{{s, 0, 0, 0, s, 0, 0, 0, 1}}; }

TEST(PerspectiveHomography, StrengthCheck) {
  struct Case {
    const char* name;
    GeometryHomography m;
    std::uint32_t a, b;
    bool admitted;
  };
  GeometryHomography negated = scaling(2);
  for (double& v : negated.m) v = -v;
  // w = 1 - x / 100 reaches 0 at the right edge.
  const GeometryHomography folding{{1, 0, 0, 0, 1, 0, -0.01, 0, 1}};
  const Case cases[] = {
      {"scale 4 (area 16)", scaling(4), 64, 64, true},
      {"scale 4.01", scaling(4.01), 64, 64, false},
      {"scale 0.25 (area 1/16)", scaling(0.25), 64, 64, true},
      {"scale 0.249", scaling(0.249), 64, 64, false},
      {"negated", negated, 64, 64, true},
      {"denominator 0 at a corner", folding, 100, 100, false},
      {"side 0", GeometryHomography::identity(), 0, 64, false},
      {"side above 2^23", GeometryHomography::identity(), 8388609, 1, false},
      {"all zero", GeometryHomography{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 4, 4, false},
      {"not finite", GeometryHomography{{1, 0, NAN, 0, 1, 0, 0, 0, 1}}, 4, 4, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.check_strength(c.a, c.b), c.admitted) << c.name;
}

TEST(PerspectiveHomography, ErrorBoundOfTheIdentity) {
  struct Case {
    std::uint32_t side;
    double bound;
  };
  const Case cases[] = {{1, 5.3644206e-7}, {1000, 5.3644206e-4}, {1u << 20, 0.5625003}};
  for (const Case& c : cases) {
    const auto b = GeometryHomography::identity().f32_error_bound(c.side, c.side);
    ASSERT_TRUE(b.has_value());
    // The bound carries second-order terms of relative size 2^-21.
    EXPECT_NEAR(b->first, c.bound, c.bound * 1e-6) << c.side;
    EXPECT_EQ(b->first, b->second);
    // It is an upper bound of 9 * 2^-24 per pixel of side.
    EXPECT_GT(b->first, 9.0 * 0x1p-24 * c.side);
  }
  EXPECT_FALSE(GeometryHomography::identity().f32_error_bound(0, 1));
  EXPECT_FALSE(scaling(1e39).f32_error_bound(1, 1));  // not finite as a 32-bit float
  const auto [lo, hi] = GeometryHomography::identity().denominator_interval(5, 7);
  EXPECT_LT(lo, 1.0);
  EXPECT_GT(hi, 1.0);
}

TEST(PerspectiveHomography, CompositionAndCentreNormalisation) {
  DevelopGeometry g = {};
  g.rotation = 90;
  g.perspective.scale_milli = 1000;
  const auto m = g.compose_homography(400, 300);
  ASSERT_TRUE(m.has_value());
  // Output (0, 0) passes the quarter turn to (0, 300), then the inverse scale
  // about the centre (200, 150) to (100, 225).
  const auto p = m->map(0, 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_DOUBLE_EQ(p->first, 100);
  EXPECT_DOUBLE_EQ(p->second, 225);

  DevelopGeometry tilt;
  tilt.perspective.vertical_milli = 500;
  tilt.crop = PixelWindow{10, 10, 50, 50};
  const auto c = tilt.homography_centre_normalised(400, 300);
  ASSERT_TRUE(c.has_value());
  EXPECT_DOUBLE_EQ(c->m[6] * 200 + c->m[7] * 150 + c->m[8], 1.0);
  EXPECT_FALSE(tilt.homography_centre_normalised(0, 300));
}

}  // namespace
}  // namespace orvo::engine::geometry
