#include "engine/geometry/develop_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::engine::geometry {
namespace {

using Px = std::pair<std::uint32_t, std::uint32_t>;

DevelopGeometry rotated(std::uint16_t r) {
  DevelopGeometry g;
  g.rotation = r;
  return g;
}

TEST(DevelopGeometryValidation, FirstProblemInOrder) {
  struct Case {
    const char* name;
    DevelopGeometry g;
    std::uint32_t w, h;
    const char* message;  // nullptr: valid
  };
  auto with = [](auto change) {
    DevelopGeometry g;
    change(g);
    return g;
  };
  const Case cases[] = {
      {"0 x 100", with([](auto& g) { g.rotation = 45; }), 0, 100, "source dimensions must be positive"},
      {"rotation before straighten", with([](auto& g) { g.rotation = 45, g.straighten_millidegrees = 90000; }), 100,
       100, "rotation must be 0, 90, 180 or 270 degrees"},
      {"straighten 45000", with([](auto& g) { g.straighten_millidegrees = 45000; }), 100, 100, nullptr},
      {"straighten 45001", with([](auto& g) { g.straighten_millidegrees = 45001; }), 100, 100,
       "straighten must be within -45..45 degrees"},
      {"straighten -45001", with([](auto& g) { g.straighten_millidegrees = -45001; }), 100, 100,
       "straighten must be within -45..45 degrees"},
      {"straighten INT_MIN", with([](auto& g) { g.straighten_millidegrees = INT32_MIN; }), 100, 100,
       "straighten must be within -45..45 degrees"},
      {"full crop", with([](auto& g) { g.crop = PixelWindow{0, 0, 100, 100}; }), 100, 100, nullptr},
      {"crop too wide", with([](auto& g) { g.crop = PixelWindow{0, 0, 101, 100}; }), 100, 100,
       "crop must be nonempty and inside the source"},
      {"crop at x 100", with([](auto& g) { g.crop = PixelWindow{100, 0, 1, 1}; }), 100, 100,
       "crop must be nonempty and inside the source"},
      {"crop width 0", with([](auto& g) { g.crop = PixelWindow{0, 0, 0, 10}; }), 100, 100,
       "crop must be nonempty and inside the source"},
      {"scale -500", with([](auto& g) { g.perspective.scale_milli = -500; }), 100, 100, nullptr},
      {"scale -501", with([](auto& g) { g.perspective.scale_milli = -501; }), 100, 100,
       "perspective parameter out of range"},
      {"rotate 10000", with([](auto& g) { g.perspective.rotate_millidegrees = 10000; }), 100, 100, nullptr},
      {"offset 501", with([](auto& g) { g.perspective.offset_y_milli = 501; }), 100, 100,
       "perspective parameter out of range"},
      // A side beyond 2^23 has no admitted matrix.
      {"too strong", with([](auto& g) { g.perspective.vertical_milli = 1; }), 8388609, 1, "perspective too strong"},
  };
  for (const Case& c : cases) {
    const auto m = c.g.validate_for_source(c.w, c.h);
    if (c.message == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.name << ": " << *m;
    } else {
      ASSERT_TRUE(m.has_value()) << c.name;
      EXPECT_EQ(*m, c.message) << c.name;
    }
  }
}

TEST(DevelopGeometryIdentity, StampAndLensInForce) {
  DevelopGeometry g;
  EXPECT_TRUE(g.is_identity());
  EXPECT_EQ(g.stamp(), 1u);
  EXPECT_NE(rotated(90).stamp(), 1u);
  EXPECT_NE(rotated(90).stamp(), rotated(180).stamp());

  DevelopGeometry s;
  s.straighten_millidegrees = 100;
  DevelopGeometry s2 = s;
  s2.straighten_millidegrees = 200;
  EXPECT_NE(s.stamp(), s2.stamp());
  // Writing a zero perspective changes nothing.
  DevelopGeometry s3 = s;
  s3.perspective = PerspectiveParams{};
  EXPECT_EQ(s.stamp(), s3.stamp());

  // Lens settings that are present but do nothing are not in force.
  DevelopGeometry lens;
  lens.lens_correction.emplace();
  lens.lens_correction->distortion_milli = 500;
  lens.lens_correction->enabled = true;
  EXPECT_TRUE(lens.is_identity());  // strength 0
  lens.lens_correction->strength_milli = 100000;
  lens.lens_correction->distortion_milli = 0;
  EXPECT_TRUE(lens.is_identity());  // no amount
  lens.lens_correction->vignette_milli = 10;
  EXPECT_FALSE(lens.is_identity());
  const auto lens_stamp = lens.stamp();
  EXPECT_NE(lens_stamp, 1u);
  lens.lens_correction->frame.pixel_sha256[31] ^= 1;
  EXPECT_NE(lens.stamp(), lens_stamp);
  lens.lens_correction->enabled = false;
  EXPECT_EQ(lens.stamp(), 1u);
}

TEST(DevelopGeometryMapping, OutputTransforms) {
  struct Case {
    const char* name;
    DevelopGeometry g;
    GeometryAffine t;
  };
  DevelopGeometry flip;
  flip.flip_h = true;
  DevelopGeometry crop90 = rotated(90);
  crop90.crop = PixelWindow{10, 20, 300, 200};
  DevelopGeometry both = rotated(0);
  both.flip_h = both.flip_v = true;
  const Case cases[] = {
      {"rotation 90", rotated(90), {0, 1, 0, -1, 0, 300}},
      {"rotation 180", rotated(180), {-1, 0, 400, 0, -1, 300}},
      {"rotation 270", rotated(270), {0, -1, 400, 1, 0, 0}},
      {"flip_h", flip, {-1, 0, 400, 0, 1, 0}},
      {"both flips", both, {-1, 0, 400, 0, -1, 300}},
      {"crop and rotation 90", crop90, {0, 1, 10, -1, 0, 220}},
  };
  for (const Case& c : cases) {
    const auto t = c.g.output_transform(400, 300);
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(*t, c.t) << c.name;
  }

  DevelopGeometry s;
  s.straighten_millidegrees = 10000;
  const auto t = s.output_transform(400, 300);
  ASSERT_TRUE(t.has_value());
  const double cs = std::cos(10.0 * 0.017453292519943295);
  const double sn = std::sin(10.0 * 0.017453292519943295);
  EXPECT_EQ(*t, (GeometryAffine{cs, sn, 200 - 200 * cs - 150 * sn, -sn, cs, 150 + 200 * sn - 150 * cs}));
  const auto f = s.output_transform_f32(400, 300);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->c, static_cast<float>(t->c));

  DevelopGeometry p;
  p.perspective.vertical_milli = 10;
  EXPECT_FALSE(p.output_transform(400, 300));
  EXPECT_FALSE(rotated(45).output_transform(400, 300));
}

TEST(DevelopGeometryMapping, PixelMap) {
  const auto g = rotated(90);
  EXPECT_EQ(g.map_output_pixel_to_source(0, 0, 400, 300), (Px{0, 299}));
  EXPECT_EQ(g.map_output_pixel_to_source(1, 0, 400, 300), (Px{0, 298}));
  EXPECT_EQ(g.map_output_pixel_to_source(0, 1, 400, 300), (Px{1, 299}));
  // Output is 300 wide and 400 high.
  EXPECT_FALSE(g.map_output_pixel_to_source(300, 0, 400, 300));
  EXPECT_TRUE(g.map_output_pixel_to_source(299, 399, 400, 300));

  DevelopGeometry flips;
  flips.flip_h = flips.flip_v = true;
  flips.crop = PixelWindow{7, 9, 50, 40};
  EXPECT_EQ(flips.map_output_pixel_to_source(49, 39, 400, 300), (Px{7, 9}));

  DevelopGeometry turned = rotated(270);
  turned.crop = PixelWindow{7, 9, 50, 40};
  EXPECT_EQ(turned.map_output_pixel_to_source(0, 0, 400, 300), (Px{7 + 49, 9}));
  EXPECT_EQ(rotated(180).map_output_pixel_to_source(0, 0, 400, 300), (Px{399, 299}));

  DevelopGeometry s;
  s.straighten_millidegrees = 1;
  EXPECT_FALSE(s.map_output_pixel_to_source(0, 0, 400, 300));
}

TEST(DevelopGeometryMapping, SourceWindows) {
  struct Case {
    const char* name;
    DevelopGeometry g;
    PixelWindow out;
    std::uint32_t halo;
    std::optional<PixelWindow> source;
  };
  DevelopGeometry straight;
  straight.straighten_millidegrees = 10000;
  DevelopGeometry far;
  far.straighten_millidegrees = 45000;
  const Case cases[] = {
      {"rotation 90", rotated(90), {10, 20, 30, 40}, 0, PixelWindow{20, 260, 40, 30}},
      {"rotation 90 halo 3", rotated(90), {10, 20, 30, 40}, 3, PixelWindow{17, 257, 46, 36}},
      {"halo clipped at 0", DevelopGeometry{}, {1, 2, 10, 10}, 5, PixelWindow{0, 0, 16, 17}},
      // Touching the right edge: clipped to the output before mapping.
      {"past the right edge", DevelopGeometry{}, {390, 0, 50, 10}, 0, PixelWindow{390, 0, 10, 10}},
      {"starts at the output width", DevelopGeometry{}, {400, 0, 5, 5}, 0, std::nullopt},
      {"empty window", DevelopGeometry{}, {0, 0, 0, 5}, 0, std::nullopt},
      {"halo overflow saturates", DevelopGeometry{}, {10, 10, 5, 5}, UINT32_MAX, PixelWindow{0, 0, 400, 300}},
      {"straighten", straight, {10, 20, 30, 40}, 0, PixelWindow{0, 47, 29, 50}},
      {"straighten outside the source", far, {0, 0, 1, 1}, 0, PixelWindow{0, 0, 1, 1}},
      {"invalid crop", [] {
         DevelopGeometry g;
         g.crop = PixelWindow{0, 0, 500, 10};
         return g;
       }(), {0, 0, 5, 5}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.g.source_window_for_output(c.out, c.halo, 400, 300), c.source) << c.name;
  }

  // A lens correction in force takes the lens path, which maps nothing
  // without a lens model.
  DevelopGeometry lens;
  lens.lens_correction.emplace();
  lens.lens_correction->strength_milli = 1;
  lens.lens_correction->vignette_milli = 1;
  lens.lens_correction->enabled = true;
  EXPECT_FALSE(lens.source_window_for_output({0, 0, 5, 5}, 0, 400, 300));
}

TEST(DevelopGeometryMapping, PerspectiveWindowIsProjective) {
  DevelopGeometry g;
  g.perspective.scale_milli = 1000;  // the output samples half the source
  const auto w = g.source_window_for_output({0, 0, 400, 300}, 0, 400, 300);
  ASSERT_TRUE(w.has_value());
  // Output corners map to (100, 75)..(300, 225), grown by 3.
  EXPECT_EQ(*w, (PixelWindow{97, 72, 206, 156}));
}

TEST(DevelopGeometryLevels, CropAtLevel) {
  DevelopGeometry g;
  g.crop = PixelWindow{101, 51, 300, 199};
  EXPECT_EQ(g.at_level(1, 1001, 601).crop, (PixelWindow{50, 25, 150, 100}));
  EXPECT_EQ(g.at_level(0, 1001, 601), g);
  g.crop = PixelWindow{990, 590, 11, 11};
  EXPECT_EQ(g.at_level(2, 1001, 601).crop, (PixelWindow{247, 147, 3, 3}));
  g.crop = PixelWindow{5, 5, 1, 1};
  for (std::uint32_t level : {1u, 7u, 31u, 32u, 1000u}) {
    const auto c = g.at_level(level, 20, 20).crop;
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->width, 1u);
    EXPECT_EQ(c->height, 1u);
  }
  EXPECT_EQ(g.at_level(1000, 20, 20).crop, (PixelWindow{0, 0, 1, 1}));
  EXPECT_EQ(rotated(90).at_level(3, 100, 100), rotated(90));
}

TEST(DevelopGeometryCropFit, LargestCropOfTheAspect) {
  struct Case {
    const char* name;
    DevelopGeometry g;
    std::uint32_t w, h, aw, ah;
    std::expected<PixelWindow, CropFitFailure> fit;
  };
  DevelopGeometry cropped;
  cropped.crop = PixelWindow{0, 0, 100, 100};
  DevelopGeometry bad;
  bad.perspective.aspect_milli = 1001;
  DevelopGeometry strong;
  strong.perspective = {.vertical_milli = 1000, .horizontal_milli = 1000, .scale_milli = -500};
  const Case cases[] = {
      {"16:9 in 400 x 300", {}, 400, 300, 16, 9, PixelWindow{1, 39, 398, 222}},
      {"18 x 18 square", {}, 18, 18, 1, 1, PixelWindow{1, 1, 16, 16}},
      {"17 x 17 square", {}, 17, 17, 1, 1, std::unexpected(CropFitFailure::NoRoom)},
      {"moves to the nearest centre", cropped, 400, 300, 16, 9, PixelWindow{1, 1, 398, 223}},
      {"zero aspect", {}, 400, 300, 0, 9, std::unexpected(CropFitFailure::NoRoom)},
      {"out of range first", bad, 0, 0, 0, 0, std::unexpected(CropFitFailure::OutOfRange)},
      {"invalid geometry", rotated(45), 400, 300, 1, 1, std::unexpected(CropFitFailure::OutOfRange)},
      {"too strong", strong, 20000, 20000, 1, 1, std::unexpected(CropFitFailure::OutOfRange)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.g.perspective_crop_fit(c.w, c.h, c.aw, c.ah), c.fit) << c.name;
  }
}

// Fits through straighten and perspective, where the optimum lies exactly on
// three edge rows; pinned so that the evaluation order of the solver stays.
TEST(DevelopGeometryCropFit, CorrectedFramesArePinned) {
  DevelopGeometry straight;
  straight.straighten_millidegrees = 5000;
  DevelopGeometry tilt;
  tilt.perspective.vertical_milli = 300;
  DevelopGeometry turned;
  turned.perspective.horizontal_milli = -400;
  turned.perspective.rotate_millidegrees = 2000;
  turned.crop = PixelWindow{0, 0, 50, 50};
  struct Case {
    const DevelopGeometry* g;
    std::uint32_t aw, ah;
    PixelWindow fit;
  };
  const Case cases[] = {
      {&straight, 4, 3, {22, 17, 356, 266}}, {&straight, 1, 1, {63, 13, 274, 274}},
      {&tilt, 4, 3, {8, 1, 384, 288}},       {&tilt, 1, 1, {53, 2, 294, 293}},
      {&turned, 4, 3, {1, 15, 377, 282}},    {&turned, 1, 1, {1, 7, 292, 292}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.g->perspective_crop_fit(400, 300, c.aw, c.ah), c.fit) << c.aw << ":" << c.ah;
  }
}

}  // namespace
}  // namespace orvo::engine::geometry
