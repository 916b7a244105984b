#include "engine/document/geometry_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/render_contract/record_test_support.h"

namespace orvo::engine::document {
namespace {

using geometry::DevelopGeometry;
using records::NativeRenderFeature;
using namespace render_contract::testing_rows;

const std::string pixel_sha = std::string(64, 'a');

std::string lens_record_text(const std::string& extra = "") {
  return R"({"schema_version":1,"source_kind":"manual","enabled":true,"strength_milli":800,"distortion_milli":-120,)"
         R"("vignette_milli":30,"midpoint_milli":500,"red_milli":0,"blue_milli":0,"keep_filled_frame":false,)"
         R"("zoom_bits":1065353216,"frame":{"revision":1,"width":6000,"height":4000,"bit_depth":"u8",)"
         R"("encoding":"srgb_code","pixel_sha256":")" +
         pixel_sha + R"("})" + extra + "}";
}

DevelopGeometry golden_geometry() {
  DevelopGeometry g;
  g.crop = geometry::PixelWindow{10, 20, 300, 200};
  g.straighten_millidegrees = -1500;
  g.perspective.vertical_milli = -125;
  g.native_render_features = {NativeRenderFeature::straighten_v1,
                              NativeRenderFeature::lens_correction_v1};
  auto record = json::read_text<LensCorrectionRecordV1>(lens_record_text());
  g.lens_correction = lens_settings_from_stored(record.value()).value();
  return g;
}

TEST(GeometryRecord, GoldenGeometryRoundTripsByteForByte) {
  const DevelopGeometry g = golden_geometry();
  const std::string pretty = json::write_text(g, {.pretty = true}) + "\n";
  const auto file = golden_record_text("sidecar_geometry.json", pretty);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(pretty, *file);
  round_trip(g);
}

TEST(GeometryRecord, WrittenKeys) {
  EXPECT_EQ(json::write_text(DevelopGeometry{}),
            R"({"crop":null,"rotation":0,"flip_h":false,"flip_v":false})");
  DevelopGeometry g;
  g.perspective.vertical_milli = -125;
  EXPECT_EQ(
      json::write_text(g),
      R"({"crop":null,"rotation":0,"flip_h":false,"flip_v":false,"perspective":{"vertical_milli":-125}})");
  g = DevelopGeometry{};
  g.crop = geometry::PixelWindow{10, 20, 300, 200};
  g.straighten_millidegrees = -1500;
  EXPECT_EQ(json::write_text(g),
            R"({"crop":{"x":10,"y":20,"width":300,"height":200},"rotation":0,"flip_h":false,)"
            R"("flip_v":false,"straighten_millidegrees":-1500})");
  // The lens frame's sorted value form.
  const json::Value frame = json::write_value(LensCorrectionFrameV1{});
  std::string keys;
  for (const auto& [k, v] : *frame.as_object()) keys += k + " ";
  EXPECT_EQ(keys, "bit_depth encoding height pixel_sha256 revision width ");
}

TEST(GeometryRecord, ReadingRows) {
  const std::string eight =
      "unknown field `angle`, expected one of `crop`, `rotation`, `flip_h`, `flip_v`, "
      "`straighten_millidegrees`, "
      "`perspective`, `native_render_features`, `lens_correction`";
  check_rows<DevelopGeometry>({
      {"{}", "", ""},
      {"[]", "", ""},
      {R"({"perspective":null})",
       "invalid type: null, expected struct PerspectiveParams at line 1 column 19",
       "invalid type: null, expected struct PerspectiveParams"},
      {R"({"lens_correction":null,"crop":null})", "", ""},
      {R"({"perspective":{}})", "", ""},
      {R"({"rotation":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 17",
       "invalid value: integer `65536`, expected u16"},
      {R"({"rotation":270,"flip_h":true})", "", ""},
      {R"({"native_render_features":[5]})", "expected value at line 1 column 28",
       "invalid type: integer `5`, expected string or map"},
      {R"({"native_render_features":null})",
       "invalid type: null, expected a sequence at line 1 column 30",
       "invalid type: null, expected a sequence"},
      {R"({"native_render_features":["lens_correction_v2","colour_mixer_v2"]})", "", ""},
      {R"({"angle":1})", eight + " at line 1 column 8", eight},
      {R"({"perspective":{"vertical":1}})",
       "unknown field `vertical`, expected one of `vertical_milli`, `horizontal_milli`, "
       "`rotate_millidegrees`, "
       "`aspect_milli`, `scale_milli`, `offset_x_milli`, `offset_y_milli` at line 1 column 26",
       "unknown field `vertical`, expected one of `vertical_milli`, `horizontal_milli`, "
       "`rotate_millidegrees`, "
       "`aspect_milli`, `scale_milli`, `offset_x_milli`, `offset_y_milli`"},
      {R"({"crop":{"x":1,"y":2,"width":0,"height":4,"extra":[1]}})", "", ""},
      {R"({"crop":[1,2,3]})",
       "invalid length 3, expected struct Rect with 4 elements at line 1 column 15",
       "invalid length 3, expected struct Rect with 4 elements"},
      {R"([null,0,false,false,0,{},[],null,1])", "trailing characters at line 1 column 34",
       "invalid length 9, expected fewer elements in array"},
      {R"({"lens_correction":)" + lens_record_text() + "}", "", ""},
  });
  auto g = json::read_text<DevelopGeometry>("{}");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, DevelopGeometry{});
}

}  // namespace
}  // namespace orvo::engine::document
