#include "engine/layers/layer_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render_contract/local_mask_rasters.h"
#include "engine/render_contract/record_test_support.h"

namespace orvo::engine::layers {
namespace {

using namespace render_contract::testing_rows;

const std::string hsl8 = [] {
  std::string h = "[";
  for (int i = 0; i < 8; ++i) h += std::string(i ? "," : "") + "[0,0,0]";
  return h + "]";
}();
const std::string tone =
    R"({"temperature":0,"tint":0,"exposure_ev":0,"levels":[0,1,255,0,255],"curves":[],"hsl":)" +
    hsl8 + R"(,"shadow_highlight":[0,50,0,50],"lut":[],"lut_size":0,"lut_strength":1})";

// The golden sidecar-shaped document: three layers and two mask rasters.
struct GoldenDocument {
  std::vector<SidecarLayer> layers;
  std::vector<render_contract::SidecarMaskRaster> local_mask_rasters;
  bool operator==(const GoldenDocument&) const = default;
};
constexpr auto describe_json(std::type_identity<GoldenDocument>) {
  return json::record<GoldenDocument>(
             "Sidecar", json::field("layers", &GoldenDocument::layers),
             json::field("local_mask_rasters", &GoldenDocument::local_mask_rasters))
      .tolerant();
}

GoldenDocument golden() {
  GoldenDocument d;
  SidecarLayer text;
  text.index = 0;
  text.name = "Title \"Sommer\" ä";
  text.blend = BlendMode::Normal;
  text.text =
      TextSpec{"Hello\nworld",    "Noto Sans",          48,           700, false, true,
               TextAlign::center, {255, 255, 255, 255}, std::nullopt, 120, 80,    TextExt{}};
  text.text->ext.outline_alignment = OutlineAlignment::outside;
  text.text->ext.outline_width = 2;
  text.locked = true;
  d.layers.push_back(text);

  SidecarLayer below;
  below.index = 1;
  below.name = "Warm below";
  below.tone.temperature = 12.5f;
  below.tone.develop.clarity = 20;
  below.tone_scope = ToneScope::below;
  below.display_effects.shadow = RasterShadow{{0, 0, 0, 0.5f}, 4, 3, -3};
  below.opacity = 0.75f;
  below.blend = BlendMode::SoftLight;
  d.layers.push_back(below);

  SidecarLayer moved;
  moved.index = 2;
  moved.name = "Photo";
  moved.blend = BlendMode::Subtract;
  moved.display_effects.outline = RasterOutline{{1, 0.5f, 0, 1}, 1.5f};
  moved.lock_alpha = true;
  d.layers.push_back(moved);

  d.local_mask_rasters = {{1, 2, 2,
                           "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAAC0lEQVR4nGNgQAYAAA4AAam"
                           "Rc7EAAAAASUVORK5CYII="},
                          {2, 1, 1,
                           "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+"
                           "kcQAAAABJRU5ErkJggg=="}};
  return d;
}

TEST(LayerRecords, GoldenSidecarRoundTripsByteForByte) {
  const GoldenDocument d = golden();
  const std::string pretty = json::write_text(d, {.pretty = true}) + "\n";
  const auto file = golden_record_text("sidecar_layers.json", pretty);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(pretty, *file);
  auto back = json::read_text<GoldenDocument>(*file);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(json::write_text(*back, {.pretty = true}) + "\n", *file);
  auto from_value = json::read_value<GoldenDocument>(json::parse(*file).value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(*from_value, d);
  for (const auto& layer : d.layers) round_trip(layer);
}

TEST(LayerRecords, WrittenForms) {
  const GoldenDocument d = golden();
  // Sorted value forms.
  EXPECT_EQ(
      json::write_text_sorted(d.layers[2])
          .rfind(
              R"({"blend":"subtract","display_effects":{"outline":{"color_rgba":[1.0,0.5,0.0,1.0],"width":1.5}},)"
              R"("index":2,"lock_alpha":true,"locked":false,"name":"Photo","opacity":1.0,"text":null,"tone":{)",
              0),
      0u);
  const json::Value row = json::write_value(d.layers[1]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *row.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"blend", "display_effects", "index", "locked", "name",
                                            "opacity", "text", "tone", "tone_scope", "visible"}));
  const json::Value desc = json::write_value(*d.layers[0].text);
  keys.clear();
  for (const auto& [k, v] : *desc.as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"align", "color", "ext", "family", "italic", "max_width",
                                      "size", "text", "underline", "weight", "x", "y"}));
  // Text: a default ext is left out; leading alone brings it back without the alignment.
  TextSpec t = *d.layers[0].text;
  t.ext = TextExt{};
  EXPECT_EQ(json::write_text(t).find("\"ext\""), std::string::npos);
  t.ext.leading = 1.25f;
  EXPECT_NE(
      json::write_text(t).find(
          R"("ext":{"tracking":0.0,"leading":1.25,"strike":false,"case":"normal","outline_width":0.0,)"
          R"("outline_color":[0,0,0,255]})"),
      std::string::npos);
  // The full layer always writes its tone scope.
  Layer layer;
  EXPECT_NE(json::write_text(layer).find(R"("tone_scope":"layer")"), std::string::npos);
  EXPECT_EQ(json::write_text(layer).find("transform"), std::string::npos);
  layer.transform.rotation_degrees = 90;
  round_trip(layer);
}

TEST(LayerRecords, ToneScopeAndBlendShapes) {
  const std::string row = R"({"index":0,"name":"a","tone":)" + tone +
                          R"(,"opacity":1,"blend":"source-over","visible":true)";
  check_rows<SidecarLayer>({
      {row + "}", "", ""},
      {row + R"(,"transform":{"x":1},"psd_curves":[],"mask":null})", "", ""},
      {row + R"(,"tone_scope":"Below"})",
       "unknown variant `Below`, expected `layer` or `below` at line 1 column 320",
       "unknown variant `Below`, expected `layer` or `below`"},
      {row + R"(,"tone_scope":{"below":null}})", "", ""},
      {row + R"(,"tone_scope":{"below":0}})",
       "invalid type: integer `0`, expected unit at line 1 column 323",
       "invalid type: integer `0`, expected unit"},
      {row + R"(,"tone_scope":{"layer":null,"below":null}})", "expected value at line 1 column 326",
       "invalid value: map, expected map with a single key"},
      {row + R"(,"tone_scope":1})", "expected value at line 1 column 314",
       "invalid type: integer `1`, expected string or map"},
      {row + R"(,"display_effects":null})",
       "invalid type: null, expected struct RasterDisplayEffects at line 1 column 322",
       "invalid type: null, expected struct RasterDisplayEffects"},
      {row + R"(,"text":null})", "", ""},
      {R"({"index":0,"name":"a","tone":)" + tone +
           R"(,"opacity":1,"blend":"Source-Over","visible":true})",
       "unknown variant `Source-Over`, expected one of `source-over`, `multiply`, `screen`, "
       "`overlay`, `darken`, "
       "`lighten`, `color-dodge`, `color-burn`, `hard-light`, `soft-light`, `difference`, "
       "`exclusion`, "
       "`linear-light`, `linear-burn`, `linear-dodge`, `subtract`, `pin-light`, `vivid-light`, "
       "`hard-mix`, "
       "`divide`, `hue`, `saturation`, `color`, `luminosity`, `darker-color`, `lighter-color` at "
       "line 1 column 284",
       "unknown variant `Source-Over`, expected one of `source-over`, `multiply`, `screen`, "
       "`overlay`, `darken`, "
       "`lighten`, `color-dodge`, `color-burn`, `hard-light`, `soft-light`, `difference`, "
       "`exclusion`, "
       "`linear-light`, `linear-burn`, `linear-dodge`, `subtract`, `pin-light`, `vivid-light`, "
       "`hard-mix`, "
       "`divide`, `hue`, `saturation`, `color`, `luminosity`, `darker-color`, `lighter-color`"},
      {R"({"index":0,"name":"a","tone":)" + tone +
           R"(,"opacity":1,"blend":{"multiply":null},"visible":true})",
       "", ""},
      {R"([0,"a",)" + tone + R"(,"layer",{},1,"multiply",true])", "", ""},
      {R"([0,"a",)" + tone + R"(,"layer"])",
       "invalid length 5, expected struct SidecarLayer with 11 elements at line 1 column 237",
       "invalid length 5, expected struct SidecarLayer with 11 elements"},
      {R"({"index":-1,"name":"a"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 11",
       "invalid value: integer `-1`, expected u64"},
  });
  for (const char* bad : {"darker_color", "color-burnt"}) {
    auto b = json::read_text<BlendMode>(std::string("\"") + bad + "\"");
    ASSERT_FALSE(b.has_value()) << bad;
  }
  auto darker = json::read_text<BlendMode>("\"darker-color\"");
  ASSERT_TRUE(darker.has_value());
  EXPECT_EQ(blend_mode_code(*darker), 24);
}

TEST(LayerRecords, TextSpecRows) {
  const std::string base =
      R"("text":"Hi","family":"Noto Sans","size":12,"color":[0,0,0,255],"x":1,"y":2)";
  check_rows<TextSpec>({
      {"{" + base + "}", "", ""},
      {"{" + base + R"(,"weight":700.0})",
       "invalid type: floating point `700.0`, expected u16 at line 1 column 90",
       "invalid type: floating point `700.0`, expected u16"},
      {"{" + base + R"(,"weight":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 90",
       "invalid value: integer `70000`, expected u16"},
      {R"({"text":"Hi","family":"Noto Sans","size":12,"color":[0,0,0],"x":1,"y":2})",
       "invalid length 3, expected an array of length 4 at line 1 column 59",
       "invalid length 3, expected an array of length 4"},
      {"{" + base + R"(,"ext":null})",
       "invalid type: null, expected struct TextExt at line 1 column 86",
       "invalid type: null, expected struct TextExt"},
      // Tolerant: a typo is skipped, and the missing key is reported.
      {R"({"text":"Hi","family":"Noto Sans","size":12,"colour":[0,0,0,255],"x":1,"y":2})",
       "missing field `color` at line 1 column 77", "missing field `color`"},
      {R"(["Hi","Noto Sans",12,400,false,false,"left",[0,0,0,255],null,1])",
       "invalid length 10, expected struct TextSpec with 12 elements at line 1 column 63",
       "invalid length 10, expected struct TextSpec with 12 elements"},
      {R"(["Hi","Noto Sans",12,400,false,false,"left",[0,0,0,255],null,1,2])", "", ""},
      {R"(["Hi","Noto Sans",12,400,false,false,"left",[0,0,0,255],null,1,2,{},3])",
       "trailing characters at line 1 column 69",
       "invalid length 13, expected fewer elements in array"},
  });
  auto desc = json::read_text<TextSpec>("{" + base + "}");
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(desc->weight, 400);
  EXPECT_EQ(desc->ext, TextExt{});
  EXPECT_EQ(desc->ext.leading, 1.2f);
  EXPECT_EQ(desc->ext.outline_color, (Rgba8{0, 0, 0, 255}));
  EXPECT_FALSE(desc->max_width.has_value());
}

TEST(LayerRecords, LayerRows) {
  const std::string required =
      R"("id":1,"source_asset_id":2,"name":"n","visible":true,"locked":false,"opacity":1,)"
      R"("blend":"multiply","size":[640,480],"offset":[-20,35],"tone":)" +
      tone;
  const std::string scale = "layer transform scale must be finite within 1/256..256";
  const std::string rotation = "layer transform rotation must be finite within (-180, 180] degrees";
  const std::string translation = "layer transform translation must be finite within +-1048576";
  auto with_transform = [&](const std::string& t) {
    return "{" + required + R"(,"transform":)" + t + "}";
  };
  check_rows<Layer>({
      {"{" + required + "}", "", ""},
      {"{" + required + R"(,"mask":null,"text":null,"psd_curves":null,"origin":{"a":[1]}})", "",
       ""},
      {with_transform(
           R"({"scale":[0.00390625,256],"rotation_degrees":180,"translation":[1048576,-1048576]})"),
       "", ""},
      {with_transform(R"({"scale":[0.0039,1],"rotation_degrees":0,"translation":[0,0]})"),
       scale + " at line 1 column 438", scale},
      {with_transform(R"({"scale":[1,1],"rotation_degrees":-180,"translation":[0,0]})"),
       rotation + " at line 1 column 436", rotation},
      {with_transform(R"({"scale":[1,1],"rotation_degrees":0,"translation":[1048577,0]})"),
       translation + " at line 1 column 439", translation},
      {with_transform(R"({"scale":[0,1],"rotation_degrees":999,"translation":[1e9,0]})"),
       scale + " at line 1 column 437", scale},
      {"{" + required + R"(,"size":[640]})", "duplicate field `size` at line 1 column 370",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 9",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"source_asset_id":2,"name":"n","visible":true,"locked":false,"size":[640]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 81",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"id":1,"source_asset_id":2,"name":"n","visible":true,"locked":false})",
       "missing field `opacity` at line 1 column 69", "missing field `opacity`"},
      {R"([1,2,"n",true,false])",
       "invalid length 6, expected struct Layer with 17 elements at line 1 column 20",
       "invalid length 6, expected struct Layer with 17 elements"},
      {R"([1,2,"n",true,false,false,1,"multiply",null,[1,1],[0,0],)" + tone + "]", "", ""},
      {R"([1,2,"n",true,false,false,1,"multiply",null,[1,1],[0,0],)" + tone +
           R"(,"below",{},{"scale":[1,1],"rotation_degrees":0,"translation":[0,0]},null,null,1])",
       "trailing characters at line 1 column 357",
       "invalid length 18, expected fewer elements in array"},
  });
  const std::string digest = "[" + [] {
    std::string s = "0";
    for (int i = 1; i < 32; ++i) s += ",0";
    return s;
  }() + "]";
  auto curves = [&](const std::string& algorithm, const std::string& extra) {
    return "{" + required + R"(,"psd_curves":{"algorithm":")" + algorithm +
           R"(","profile_sha256":)" + digest +
           R"(,"tagged":[1,2],"disposition":"AppliedReadOnly","source_index":3)" + extra + "}}";
  };
  const std::string unsupported = "unsupported operation: files.psd.curves_case_unsupported";
  check_rows<Layer>({
      {curves("psd-curves-natural-u8-v1", ""), "", ""},
      {curves("psd-curves-natural-u8-v2", ""), unsupported + " at line 1 column 565", unsupported},
      {curves("psd-curves-natural-u8-v1", R"(,"extra":1)"),
       "unknown field `extra`, expected one of `algorithm`, `profile_sha256`, `tagged`, "
       "`disposition`, `mask`, "
       "`source_index` at line 1 column 571",
       "unknown field `extra`, expected one of `algorithm`, `profile_sha256`, `tagged`, "
       "`disposition`, `mask`, "
       "`source_index`"},
  });
}

TEST(LayerRecords, DisplayEffectRows) {
  check_rows<RasterShadow>({
      {R"({"color_rgba":[0,0,0,1],"blur_sigma":0,"offset_x":1,"offset_y":2})", "", ""},
      {R"({"color_rgba":[0,0,0,1],"blur_sigma":0,"offset_x":1})",
       "missing field `offset_y` at line 1 column 52", "missing field `offset_y`"},
      {R"({"color_rgba":[0,0,0],"blur_sigma":0,"offset_x":1,"offset_y":2})",
       "invalid length 3, expected an array of length 4 at line 1 column 21",
       "invalid length 3, expected an array of length 4"},
  });
  check_rows<RasterDisplayEffects>({
      {R"({"shadow":null})", "", ""},
      {"[]", "", ""},
      {R"({"glow":{}})", "unknown field `glow`, expected `shadow` or `outline` at line 1 column 7",
       "unknown field `glow`, expected `shadow` or `outline`"},
  });
  RasterShadow nan_shadow{{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}, 1, 0, 0};
  auto back = json::read_text<RasterShadow>(json::write_text(nan_shadow));
  ASSERT_FALSE(back.has_value());
}

}  // namespace
}  // namespace orvo::engine::layers
