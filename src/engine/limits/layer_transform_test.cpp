#include "engine/limits/layer_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo::engine::limits {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

LayerTransform with_scale(float x, float y) { return {.scale_x = x, .scale_y = y}; }
LayerTransform with_rotation(float r) { return {.rotation_degrees = r}; }
LayerTransform with_translation(float x, float y) { return {.translation_x = x, .translation_y = y}; }

TEST(LayerTransformLimits, ValueLimitsInOrder) {
  struct Case {
    LayerTransform t;
    const char* error;  // nullptr: within the limits
  };
  const char* scale = "layer transform scale must be finite within 1/256..256";
  const char* rotation = "layer transform rotation must be finite within (-180, 180] degrees";
  const char* translation = "layer transform translation must be finite within +-1048576";
  const float above_translation = std::nextafter(1048576.0f, kInf);
  const Case cases[] = {
      {LayerTransform::identity(), nullptr},
      {with_scale(0.00390625f, 256.0f), nullptr},
      {with_scale(0.0039f, 1.0f), scale},
      {with_scale(1.0f, std::nextafter(256.0f, kInf)), scale},
      {with_scale(kNaN, 1.0f), scale},
      {with_scale(1.0f, -1.0f), scale},
      {with_rotation(180.0f), nullptr},
      {with_rotation(-180.0f), rotation},
      {with_rotation(std::nextafter(-180.0f, 0.0f)), nullptr},
      {with_rotation(180.00002f), rotation},
      {with_rotation(kInf), rotation},
      {with_rotation(kNaN), rotation},
      {with_translation(1048576.0f, -1048576.0f), nullptr},
      {with_translation(above_translation, 0.0f), translation},
      {with_translation(0.0f, -above_translation), translation},
      {with_translation(0.0f, kNaN), translation},
      // Scale is reported before rotation, rotation before translation.
      {{.scale_x = 0.0f, .translation_x = kInf, .rotation_degrees = 999.0f}, scale},
      {{.translation_x = kInf, .rotation_degrees = 999.0f}, rotation},
  };
  for (const Case& c : cases) {
    const auto limit = layer_transform_limit_error(c.t);
    const auto full = validate_layer_transform(10, 10, 0, 0, c.t, 0, 0);
    if (c.error == nullptr) {
      EXPECT_FALSE(limit.has_value()) << *limit;
      // Values at their limits may still map a corner out of range.
      if (!full) {
        EXPECT_EQ(full.error().text(), "layer transform bounds exceed representable range");
      }
    } else {
      ASSERT_TRUE(limit.has_value()) << c.error;
      EXPECT_EQ(*limit, c.error);
      ASSERT_FALSE(full.has_value());
      EXPECT_EQ(full.error(), EngineError::invalid_parameter(c.error));
    }
  }
}

TEST(LayerTransformLimits, LayoutRefusals) {
  struct Case {
    std::uint32_t w, h;
    std::int32_t left, top;
    LayerTransform t;
    std::uint32_t out_level, src_level;
    const char* error;
  };
  const Case cases[] = {
      // Levels are tested before the size.
      {0, 0, 0, 0, {}, 32, 0, "layer transform level out of range"},
      {0, 0, 0, 0, {}, 0, 32, "layer transform level out of range"},
      {0, 10, 0, 0, {}, 31, 31, "layer transform size out of range"},
      {300001, 1, 0, 0, {}, 0, 0, "layer transform size out of range"},
      {1, 300001, 0, 0, {}, 0, 0, "layer transform size out of range"},
      // Passes the size test; the padded width is 300002.
      {300000, 1, 0, 0, {}, 0, 0, "layer transform bounds exceed maximum extent"},
      {1, 300000, 0, 0, {}, 0, 0, "layer transform bounds exceed maximum extent"},
      // A corner beyond 2^20.
      {1000, 10, 1048000, 0, {}, 0, 0, "layer transform bounds exceed representable range"},
      {1000, 1000, 0, 0, with_translation(1048576.0f, 0.0f), 0, 0,
       "layer transform bounds exceed representable range"},
      // Far from the origin a 32-bit float cannot hold the corner to 1/64.
      // (1000000.03125 lies halfway between two floats 1/16 apart.)
      {1, 1, 1000000, 0, with_translation(0.03125f, 0.0f), 0, 0, "layer transform bounds lose f32 precision"},
      // 2^31 / 1 at a large output level.
      {10, 10, 0, 0, with_scale(0.00390625f, 0.00390625f), 31, 0,
       "layer transform coefficient exceeds f32 precision"},
  };
  for (const Case& c : cases) {
    const auto r = validate_layer_transform(c.w, c.h, c.left, c.top, c.t, c.out_level, c.src_level);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), EngineError::invalid_parameter(c.error));
  }
  const auto fits = validate_layer_transform(299998, 1, 0, 0, {}, 0, 0);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->width, 300000u);
  EXPECT_EQ(fits->height, 3u);
}

TEST(LayerTransformGeometry, QuarterTurnLandsOnWholePixels) {
  const auto g = validate_layer_transform(1000, 500, 0, 0, with_rotation(90.0f), 0, 0);
  ASSERT_TRUE(g.has_value()) << g.error().display();
  const std::array<PointF32, 4> corners{{{750, -250}, {750, 750}, {250, 750}, {250, -250}}};
  EXPECT_EQ(g->corners, corners);
  EXPECT_EQ(g->left, 249);
  EXPECT_EQ(g->top, -251);
  EXPECT_EQ(g->width, 502u);
  EXPECT_EQ(g->height, 1002u);
  const std::array<float, 6> inverse{0, 1, 250, -1, 0, 750};
  EXPECT_EQ(g->inverse, inverse);
  EXPECT_EQ(validate_layer_transform_request(1000, 500, 0, 0, with_rotation(90.0f), {750, -250}), (PointF32{0, 0}));
  EXPECT_EQ(validate_layer_transform_request(1000, 500, 0, 0, with_rotation(90.0f), {250, 750}),
            (PointF32{1000, 500}));
}

TEST(LayerTransformGeometry, ScaledAndShiftedLayer) {
  const LayerTransform t{.scale_x = 2, .scale_y = 2, .translation_x = 5, .translation_y = -5};
  const auto g = validate_layer_transform(100, 50, 10, 20, t, 0, 0);
  ASSERT_TRUE(g.has_value()) << g.error().display();
  const std::array<PointF32, 4> corners{{{-35, -10}, {165, -10}, {165, 90}, {-35, 90}}};
  EXPECT_EQ(g->corners, corners);
  EXPECT_EQ(g->left, -37);
  EXPECT_EQ(g->top, -12);
  EXPECT_EQ(g->width, 204u);
  EXPECT_EQ(g->height, 104u);
  // Canvas (-35, -10) is the layer's top-left corner.
  const std::array<float, 6> inverse{0.5f, 0, 17.5f, 0, 0.5f, 5};
  EXPECT_EQ(g->inverse, inverse);

  const auto q = layer_transform_quad(100, 50, 10, 20, t);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->corners, corners);
  EXPECT_EQ(q->min_x, -35.0f);
  EXPECT_EQ(q->min_y, -10.0f);
  EXPECT_EQ(q->max_x, 165.0f);
  EXPECT_EQ(q->max_y, 90.0f);
}

TEST(LayerTransformGeometry, LevelsScaleTheInverse) {
  // Canvas at level 2 (units of 4 pixels), layer at level 1 (units of 2).
  const auto g = validate_layer_transform(64, 32, 8, 4, {}, 2, 1);
  ASSERT_TRUE(g.has_value());
  const std::array<float, 6> inverse{2, 0, -4, 0, 2, -2};
  EXPECT_EQ(g->inverse, inverse);
  // Bounds stay in full-resolution canvas pixels.
  EXPECT_EQ(g->left, 7);
  EXPECT_EQ(g->width, 66u);
}

TEST(LayerTransformGeometry, RequestReturnsNothingOnBadInput) {
  EXPECT_FALSE(validate_layer_transform_request(10, 10, 0, 0, {}, {kInf, 0}));
  EXPECT_FALSE(validate_layer_transform_request(10, 10, 0, 0, {}, {0, kNaN}));
  EXPECT_FALSE(validate_layer_transform_request(10, 10, 0, 0, with_scale(0, 1), {1, 1}));
  EXPECT_FALSE(validate_layer_transform_request(0, 10, 0, 0, {}, {1, 1}));
  // A finite point whose mapping overflows 32-bit floats.
  EXPECT_FALSE(validate_layer_transform_request(10, 10, 0, 0, with_scale(0.00390625f, 1), {3e38f, 0}));
  EXPECT_EQ(validate_layer_transform_request(10, 10, 3, 4, {}, {5.5f, 4.25f}), (PointF32{2.5f, 0.25f}));
  EXPECT_EQ(layer_transform_quad(10, 10, 0, 0, with_rotation(-180.0f)).error(),
            EngineError::invalid_parameter("layer transform rotation must be finite within (-180, 180] degrees"));
}

}  // namespace
}  // namespace orvo::engine::limits
