#include "engine/layers/validate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::engine::layers {
namespace {

using namespace render_contract;

Layer layer(std::uint64_t id) {
  Layer l;
  l.id = id;
  l.source_asset_id = id;
  l.size = {100, 50};
  return l;
}

std::string text_of(const std::expected<void, EngineError>& r) {
  return r ? "ok" : r.error().text();
}

TEST(ValidateLayerStack, OrderOfChecks) {
  struct Case {
    const char* name;
    std::function<void(LayerStack&)> change;
    std::string text;
  };
  const Case cases[] = {
      {"no layers", [](LayerStack& s) { s.layers.clear(); }, "ok"},
      {"zero canvas", [](LayerStack& s) { s.height = 0; }, "zero canvas dimension"},
      {"lighting on the last layer outranks a zero canvas",
       [](LayerStack& s) {
         s.width = 0;
         s.layers.back().tone.lighting = LightingParams{};
         s.layers.back().tone.lighting->enabled = false;
       },
       "lighting.documentOnly"},
      {"neutral lighting passes",
       [](LayerStack& s) { s.layers.back().tone.lighting = LightingParams{}; }, "ok"},
      {"hidden layer at opacity 1.5",
       [](LayerStack& s) {
         s.layers[0].visible = false;
         s.layers[0].opacity = 1.5f;
       },
       "opacity must be finite within 0..1"},
      {"opacity -0", [](LayerStack& s) { s.layers[0].opacity = -0.0f; }, "ok"},
      {"mask of 5,000", [](LayerStack& s) { s.layers[0].mask = std::vector<std::uint8_t>(5000); },
       "ok"},
      {"mask of 5,001", [](LayerStack& s) { s.layers[0].mask = std::vector<std::uint8_t>(5001); },
       "mask dimensions differ from layer"},
      {"distortion 100 and -100",
       [](LayerStack& s) {
         s.layers[0].tone.develop.distortion = 100;
         s.layers[1].tone.develop.distortion = -100;
       },
       "ok"},
      {"distortion 100.5", [](LayerStack& s) { s.layers[0].tone.develop.distortion = 100.5f; },
       "develop distortion must be finite within -100..100"},
      {"distortion before the record's other faults",
       [](LayerStack& s) {
         s.layers[0].tone.develop.distortion = NAN;
         s.layers[0].tone.basic.brightness = 5;
       },
       "develop distortion must be finite within -100..100"},
      {"below-scope distortion 50",
       [](LayerStack& s) {
         s.layers[1].tone_scope = ToneScope::below;
         s.layers[1].tone.develop.distortion = 50;
       },
       "below scope does not support layer distortion"},
      {"duplicate id", [](LayerStack& s) { s.layers[1].id = 1; }, "duplicate layer id"},
  };
  for (const auto& c : cases) {
    LayerStack s{{layer(1), layer(2)}, 300, 200};
    c.change(s);
    EXPECT_EQ(text_of(validate_layer_stack(s)), c.text) << c.name;
  }
  RenderContractParams doc;
  doc.develop.distortion = INFINITY;
  EXPECT_EQ(text_of(validate_params_with_distortion(doc)),
            "develop distortion must be finite within -100..100");
}

LocalMask raster_mask(std::uint64_t source) {
  LocalMask m;
  m.id = source;
  m.shape = RasterShape<MaskFamily>{RasterMaskRef{source, 4, 4, RasterMaskOrigin::paint}};
  return m;
}

TEST(ValidateLayerMaskRasters, RegistryCases) {
  LayerStack s{{layer(1), layer(2)}, 300, 200};
  RenderContractParams doc;
  doc.local_masks.push_back(LocalMask{});  // linear
  EXPECT_TRUE(validate_layer_mask_rasters(s, doc, nullptr));
  s.layers[1].tone.local_masks.push_back(raster_mask(0));  // pending
  EXPECT_TRUE(validate_layer_mask_rasters(s, doc, nullptr));

  // A set raster inside a composite needs a registry.
  LocalMask composite;
  CompositeShape shape;
  shape.components.push_back(LocalMaskComponent{});
  shape.components.back().shape =
      RasterShape<ComponentFamily>{RasterMaskRef{7, 4, 4, RasterMaskOrigin::paint}};
  composite.shape = shape;
  s.layers[0].tone.local_masks.push_back(composite);
  EXPECT_EQ(validate_layer_mask_rasters(s, doc, nullptr).error(),
            EngineError::unsupported_operation("raster local masks require registered resources"));

  LocalMaskRegistry registry;
  EXPECT_EQ(text_of(validate_layer_mask_rasters(s, doc, &registry)),
            "Local mask raster is not registered");
  ASSERT_TRUE(registry.register_raster(MaskRaster{
      std::make_shared<const std::vector<std::uint8_t>>(16), RasterMaskRef{7, 4, 4, {}}}));
  EXPECT_TRUE(validate_layer_mask_rasters(s, doc, &registry));

  // The document record's masks are checked before the first layer's.
  doc.local_masks.push_back(raster_mask(9));
  EXPECT_EQ(text_of(validate_layer_mask_rasters(s, doc, &registry)),
            "Local mask raster is not registered");
  doc.local_masks.pop_back();
  LocalMask source;
  LocalSourceV1Ref missing;
  missing.resource_id = 44;
  missing.width = 4;
  missing.height = 4;
  source.shape = LocalSourceShape<MaskFamily>{missing};
  doc.local_masks.push_back(source);
  EXPECT_EQ(text_of(validate_layer_mask_rasters(s, doc, &registry)), "local_mask.resource_missing");
  EXPECT_EQ(validate_layer_mask_rasters(s, doc, nullptr).error().text(),
            "raster local masks require registered resources");
}

}  // namespace
}  // namespace orvo::engine::layers
