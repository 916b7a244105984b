#include "engine/document/geometry_conflicts.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <functional>
#include <vector>

namespace orvo::engine::document {
namespace {

using geometry::DevelopGeometry;
using render_contract::RenderContractParams;

LayerConflictView plain_layer() {
  LayerConflictView l;
  l.width = 100;
  l.height = 80;
  return l;
}

limits::LayerTransform scaled(float s) { return {.scale_x = s, .scale_y = s}; }

TEST(LayerTransformSupport, RefusalsInOrder) {
  static RenderContractParams masks;
  masks.local_masks.resize(1);
  static RenderContractParams distortion;
  distortion.develop.distortion = std::nanf("");
  static RenderContractParams negative_zero;
  negative_zero.develop.distortion = -0.0f;
  static RenderContractParams vignette;
  vignette.develop.vignette = -5;
  static RenderContractParams grain;
  grain.develop.grain = 0.5f;
  static RenderContractParams no_grain;
  no_grain.develop.grain = 0;
  static RenderContractParams invalid;
  invalid.basic.contrast = 1.5f;
  struct Case {
    const char* name;
    std::function<void(LayerConflictView&)> change;
    const char* text;  // nullptr: supported
  };
  const Case cases[] = {
      {"plain", [](auto&) {}, nullptr},
      {"text wins over Below", [](auto& l) { l.text_layer = l.below_scope = true; },
       "layer transform does not support text layers"},
      {"display effects", [](auto& l) { l.retained_display_effects = l.below_scope = true; },
       "layer transform with retained display effects is not supported"},
      {"Below", [](auto& l) { l.below_scope = true; }, "layer transform with Below-scope layers is not supported"},
      {"local masks", [&](auto& l) { l.tone = &masks; }, "layer transform with layer local masks is not supported"},
      {"distortion NaN", [&](auto& l) { l.tone = &distortion; },
       "layer transform with lens distortion is not supported"},
      {"distortion -0", [&](auto& l) { l.tone = &negative_zero; }, nullptr},
      {"vignette", [&](auto& l) { l.tone = &vignette; }, "layer transform with layer vignette/grain is not supported"},
      {"grain", [&](auto& l) { l.tone = &grain; }, "layer transform with layer vignette/grain is not supported"},
      {"grain 0", [&](auto& l) { l.tone = &no_grain; }, nullptr},
      {"parameters the develop refuses", [&](auto& l) { l.tone = &invalid; },
       "basic brightness, contrast and saturation must be finite within -1..1"},
  };
  for (const Case& c : cases) {
    LayerConflictView l = plain_layer();
    c.change(l);
    const auto r = check_layer_transform_support(l);
    if (c.text == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), EngineError::unsupported_operation(c.text)) << c.name;
    }
  }
}

struct Scene {
  DevelopGeometry geometry;
  RenderContractParams params;
  std::vector<LayerConflictView> layers{plain_layer(), plain_layer()};

  std::expected<void, EngineError> check() const {
    return check_geometry_conflicts(geometry, params, LayerStackView{layers, 400, 300});
  }
};

TEST(GeometryConflicts, OrderOfTheRules) {
  static RenderContractParams layer_distortion;
  layer_distortion.develop.distortion = 10;
  static RenderContractParams invalid;
  invalid.develop.chromatic_aberration = std::numeric_limits<float>::infinity();
  const auto unsupported = [](const char* t) { return EngineError::unsupported_operation(t); };
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    std::optional<EngineError> error;
  };
  const Case cases[] = {
      {"identity with PSD curves", [](auto& s) { s.layers[1].psd_curves_structure = true; }, std::nullopt},
      {"rotation with PSD curves",
       [](auto& s) {
         s.geometry.rotation = 90;
         s.layers[1].psd_curves_structure = true;
       },
       unsupported("files.psd.curves_structure_read_only")},
      {"straighten and crop", [](auto& s) {
         s.geometry.straighten_millidegrees = 1500;
         s.geometry.crop = geometry::PixelWindow{1, 1, 10, 10};
       },
       std::nullopt},
      {"straighten with distortion",
       [](auto& s) {
         s.geometry.straighten_millidegrees = 1500;
         s.params.develop.distortion = 3;
       },
       unsupported("straighten with lens distortion is not supported")},
      {"perspective with distortion on one layer",
       [](auto& s) {
         s.geometry.perspective.vertical_milli = 20;
         s.layers[1].tone = &layer_distortion;
         s.layers[0].transform = scaled(2);
       },
       unsupported("lens.perspective.withDistortion")},
      {"perspective with a transform",
       [](auto& s) {
         s.geometry.perspective.vertical_milli = 20;
         s.layers[0].transform = scaled(2);
         s.layers[1].below_scope = true;
       },
       unsupported("lens.perspective.withLayerTransform")},
      {"perspective with Below", [](auto& s) {
         s.geometry.perspective.vertical_milli = 20;
         s.layers[1].below_scope = true;
       },
       unsupported("lens.perspective.withLayerEffects")},
      {"perspective with effects", [](auto& s) {
         s.geometry.perspective.vertical_milli = 20;
         s.layers[0].retained_display_effects = true;
       },
       unsupported("lens.perspective.withLayerEffects")},
      {"scale 1/256 and 256", [](auto& s) { s.layers[0].transform = scaled(0.00390625f), s.layers[1].transform = scaled(256); },
       std::nullopt},
      {"scale 255.99", [](auto& s) { s.layers[0].transform = scaled(255.99f); }, std::nullopt},
      {"scale 256.01", [](auto& s) { s.layers[0].transform = scaled(256.01f); },
       EngineError::invalid_parameter("layer transform scale must be finite within 1/256..256")},
      {"rotation 180", [](auto& s) { s.layers[0].transform.rotation_degrees = 180; }, std::nullopt},
      {"rotation -180", [](auto& s) { s.layers[0].transform.rotation_degrees = -180; },
       EngineError::invalid_parameter("layer transform rotation must be finite within (-180, 180] degrees")},
      {"NaN translation counts as a transform", [](auto& s) { s.layers[1].transform.translation_y = std::nanf(""); },
       EngineError::invalid_parameter("layer transform translation must be finite within +-1048576")},
      // Placed so that the shifted layer stays near the origin.
      {"translation 1048576", [](auto& s) {
         s.layers[0].left = -1048626;
         s.layers[0].transform.translation_x = 1048576;
       },
       std::nullopt},
      {"transformed text layer",
       [](auto& s) {
         s.layers[1].text_layer = true;
         s.layers[1].transform = scaled(2);
       },
       unsupported("layer transform does not support text layers")},
      {"untransformed text layer", [](auto& s) {
         s.layers[1].text_layer = true;
         s.layers[0].transform = scaled(2);
       },
       std::nullopt},
      {"Below on another layer", [](auto& s) {
         s.layers[0].transform = scaled(2);
         s.layers[1].below_scope = true;
       },
       unsupported("layer transform with Below-scope layers is not supported")},
      {"effects before Below on other layers", [](auto& s) {
         s.layers[0].transform = scaled(2);
         s.layers[1].below_scope = true;
         s.layers.push_back(plain_layer());
         s.layers[2].retained_display_effects = true;
       },
       unsupported("layer transform with retained display effects is not supported")},
      {"transform with document geometry", [](auto& s) {
         s.layers[0].transform = scaled(2);
         s.geometry.flip_v = true;
       },
       unsupported("layer transform requires identity document geometry")},
      {"transform with document distortion", [](auto& s) {
         s.layers[0].transform = scaled(2);
         s.params.develop.distortion = -1;
       },
       unsupported("layer transform with lens distortion is not supported")},
      {"document parameters the develop refuses", [](auto& s) {
         s.layers[0].transform = scaled(2);
         s.params = invalid;
         s.geometry.flip_v = true;
       },
       unsupported("nonfinite chromatic aberration")},
      {"transformed layer past the extent", [](auto& s) {
         s.layers[0].width = 299999;
         s.layers[0].transform.translation_x = 5;
       },
       EngineError::invalid_parameter("layer transform bounds exceed maximum extent")},
  };
  for (const Case& c : cases) {
    Scene s;
    c.change(s);
    const auto r = s.check();
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name << ": " << r.error().display();
    }
  }
}

// The same rules read from layer records.
TEST(GeometryConflicts, LayerRecords) {
  std::vector<layers::Layer> stack(2);
  for (auto& l : stack) l.size = {100, 80};
  stack[0].transform = scaled(2);
  EXPECT_TRUE(check_geometry_conflicts(DevelopGeometry{}, RenderContractParams{}, stack, 400, 300));

  stack[1].tone_scope = records::ToneScope::below;
  EXPECT_EQ(check_geometry_conflicts(DevelopGeometry{}, RenderContractParams{}, stack, 400, 300).error(),
            EngineError::unsupported_operation("layer transform with Below-scope layers is not supported"));
  stack[1].tone_scope = records::ToneScope::layer;
  stack[1].display_effects.outline = layers::RasterOutline{};
  EXPECT_EQ(check_geometry_conflicts(DevelopGeometry{}, RenderContractParams{}, stack, 400, 300).error(),
            EngineError::unsupported_operation("layer transform with retained display effects is not supported"));

  stack[0].text = layers::TextSpec{};
  EXPECT_EQ(check_layer_transform_support(stack[0]).error(),
            EngineError::unsupported_operation("layer transform does not support text layers"));

  std::vector<layers::Layer> curves(1);
  curves[0].size = {10, 10};
  curves[0].psd_curves = layers::PsdCurvesWire{};
  DevelopGeometry turned;
  turned.rotation = 90;
  EXPECT_TRUE(check_geometry_conflicts(DevelopGeometry{}, RenderContractParams{}, curves, 10, 10));
  EXPECT_EQ(check_geometry_conflicts(turned, RenderContractParams{}, curves, 10, 10).error(),
            EngineError::unsupported_operation("files.psd.curves_structure_read_only"));
}

}  // namespace
}  // namespace orvo::engine::document
