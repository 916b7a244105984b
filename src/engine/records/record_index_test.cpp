// The names and field counts of the engine's serialised records, as the
// readers report them in shape errors. One row per record or struct-like
// variant; record issues add their rows here.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/document/geometry_record.h"
#include "engine/layers/layer_record.h"
#include "engine/photo_recipes/recipe.h"
#include "engine/records/regions.h"
#include "engine/render_contract/local_mask_rasters.h"
#include "engine/render_contract/local_masks.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::records {
namespace {

namespace rc = render_contract;

struct IndexRow {
  std::string name;    // "DevelopParams", or "Wire::Temperature" for a variant
  std::size_t fields;  // serialised fields
  bool all_optional;   // no length text
  // Reads a JSON text through the text reader, then its parsed value through
  // the value reader; returns both messages ("" when read).
  std::function<std::pair<std::string, std::string>(const std::string&)> read;
  // For a variant: the JSON tag that selects it in its enumeration's
  // positional form (its fields follow the tag).
  std::string tag;
};

template <class T>
std::pair<std::string, std::string> read_both(const std::string& text) {
  std::pair<std::string, std::string> out;
  if (auto t = json::read_text<T>(text); !t) out.first = t.error().message;
  auto parsed = json::parse(text);
  if (!parsed) return {out.first, "unparsed"};
  if (auto v = json::read_value<T>(*parsed); !v) out.second = v.error().message;
  return out;
}

template <class T>
IndexRow row(std::string name, std::size_t fields, bool all_optional = false) {
  return {std::move(name), fields, all_optional, &read_both<T>, {}};
}
template <class V>
IndexRow variant(std::string name, std::size_t fields, std::string tag) {
  return {std::move(name), fields, false, &read_both<V>, std::move(tag)};
}

std::string length_text(std::string_view prefix, const std::string& name, std::size_t n) {
  return std::string(prefix) + name + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

const std::vector<IndexRow>& index_rows() {
  static const std::vector<IndexRow> rows = {
      row<rc::DevelopParams>("DevelopParams", 9),
      row<rc::ShadowHighlightParams>("ShadowHighlightParams", 4),
      row<rc::LevelsParams>("LevelsParams", 5),
      row<rc::HslChannel>("HslChannel", 3),
      row<rc::BasicFilterParams>("BasicFilterParams", 7),
      row<rc::RawWhiteBalance>("RawWhiteBalance", 4),
      row<rc::CurvePoint>("CurvePoint", 2),
      row<rc::CurvePoints>("CurvePoints", 6),
      row<rc::GradingWheel>("Wire", 2),
      row<rc::ColourGradingParams>("Wire", 6),
      row<rc::LightParams>("Wire", 12),
      row<rc::LightingParams>("Wire", 7),
      row<rc::MonoMixParams>("Wire", 7),
      row<rc::LensBlurParams>("Settings", 7),
      row<rc::RenderContractParams>("RenderContractParams", 21),
      row<layers::Layer>("Layer", 17),
      row<photo_recipes::Recipe>("Recipe", 8),
      row<Polygon>("Polygon", 1),
      row<Region>("Region", 4),
      row<RedEyeRect>("RedEyeRect", 2),
      row<Patch>("Patch", 3),
      row<photo_recipes::DecodedSourceFrame>("DecodedSourceFrame", 4),
      row<photo_recipes::RawOpeningDefault>("RawOpeningDefault", 3),
      row<photo_recipes::RawDenoiseRecipe>("RawDenoiseRecipe", 18),
      row<photo_recipes::Version>("Version", 6),
      row<photo_recipes::RevertEntry>("RevertEntry", 5),
      row<photo_recipes::SourceFingerprint>("SourceFingerprint", 4),
      row<geometry::DevelopGeometry>("Fields", 8, true),
      row<geometry::PixelWindow>("Rect", 4),
      row<geometry::PerspectiveParams>("PerspectiveParams", 7, true),
      row<document::LensCorrectionRecordV1>("LensCorrectionRecordV1", 14),
      row<document::LensCorrectionFrameV1>("LensCorrectionFrameV1", 6),
      row<layers::SidecarLayer>("SidecarLayer", 11),
      row<layers::SavedOpeningLayer>("SavedOpeningLayer", 3),
      row<layers::TextSpec>("TextSpec", 12),
      row<layers::TextExt>("TextExt", 7, true),
      row<layers::RasterDisplayEffects>("RasterDisplayEffects", 2, true),
      row<layers::RasterShadow>("RasterShadow", 4),
      row<layers::RasterOutline>("RasterOutline", 2),
      row<layers::LayerTransformWire>("LayerTransformWire", 3),
      row<layers::PsdCurvesWire>("Wire", 6),
      row<layers::CurvesImportMaskWire>("CurvesImportMask", 5),
      row<rc::LocalMask>("LocalMask", 10),
      row<rc::LocalMaskComponent>("LocalMaskComponent", 9),
      row<rc::LocalAdjustments>("LocalAdjustments", 5),
      row<rc::LocalAdjustV1Settings>("LocalAdjustV1Settings", 6),
      row<rc::AiMaskProvenance>("AiMaskProvenance", 2),
      row<rc::RasterMaskRef>("RasterMaskRef", 4),
      row<rc::LocalSourceV1Ref>("LocalSourceV1Ref", 7),
      row<rc::LocalSourceAnalysisBinding>("LocalSourceAnalysisBinding", 19),
      row<rc::FaceSkinBinding>("FaceSkinBinding", 6),
      row<rc::SourceBinding>("SourceBinding", 3),
      row<rc::SkinAreaBinding>("SkinAreaBinding", 5),
      row<rc::SidecarMaskRaster>("SidecarMaskRaster", 4),
      row<rc::SidecarLocalSource>("SidecarLocalSource", 10),
      row<rc::SidecarFace>("SidecarFace", 6),
      variant<rc::LocalMaskShape>("LocalMaskShape::Linear", 2, "linear"),
      variant<rc::LocalMaskShape>("LocalMaskShape::Radial", 2, "radial"),
      variant<rc::LocalMaskShape>("LocalMaskShape::Raster", 1, "raster"),
      variant<rc::LocalMaskShape>("LocalMaskShape::Graduated", 2, "graduated"),
      variant<rc::LocalMaskShape>("LocalMaskShape::Composite", 4, "composite"),
      variant<rc::LocalMaskShape>("LocalMaskShape::LocalSourceV1", 1, "local_source_v1"),
      variant<rc::LocalMaskComponentShape>("LocalMaskComponentShape::Linear", 2, "linear"),
      variant<rc::LocalMaskComponentShape>("LocalMaskComponentShape::Radial", 2, "radial"),
      variant<rc::LocalMaskComponentShape>("LocalMaskComponentShape::Raster", 1, "raster"),
      variant<rc::LocalMaskComponentShape>("LocalMaskComponentShape::Graduated", 2, "graduated"),
      variant<rc::LocalMaskComponentShape>("LocalMaskComponentShape::LocalSourceV1", 1,
                                           "local_source_v1"),
      variant<rc::LightColour>("Wire::Temperature", 2, "temperature"),
      variant<rc::LightColour>("Wire::Rgb", 1, "rgb"),
      variant<rc::Focus>("Focus::Band", 4, "band"),
      variant<rc::Focus>("Focus::LocalMask", 1, "local_mask"),
      variant<rc::Aperture>("Aperture::Bladed", 2, "bladed"),
  };
  return rows;
}

TEST(RecordIndex, TypeAndLengthTextsOfEveryRecord) {
  for (const IndexRow& r : index_rows()) {
    SCOPED_TRACE(r.name + " " + std::to_string(r.fields));
    if (!r.tag.empty()) {
      // A variant chosen by its tag with none of its fields.
      const auto [text, value] = r.read("[\"" + r.tag + "\"]");
      const std::string expected =
          "invalid length 0, expected " + length_text("struct variant ", r.name, r.fields);
      EXPECT_EQ(text, expected);
      EXPECT_EQ(value, expected);
      continue;
    }
    const auto [text, value] = r.read("\"x\"");
    EXPECT_EQ(text, "invalid type: string \"x\", expected struct " + r.name);
    EXPECT_EQ(value, "invalid type: string \"x\", expected struct " + r.name);
    const auto [empty_text, empty_value] = r.read("[]");
    if (r.all_optional) {
      EXPECT_EQ(empty_text, "");
      EXPECT_EQ(empty_value, "");
    } else {
      const std::string expected =
          "invalid length 0, expected " + length_text("struct ", r.name, r.fields);
      EXPECT_EQ(empty_text, expected);
      EXPECT_EQ(empty_value, expected);
    }
  }
}

// Records sharing a name and a field count report identical texts.
TEST(RecordIndex, SharedNamesGiveIdenticalTexts) {
  EXPECT_EQ(read_both<rc::LightingParams>("[]"), read_both<rc::MonoMixParams>("[]"));
  EXPECT_EQ(read_both<rc::LightingParams>("7"), read_both<rc::MonoMixParams>("7"));
  EXPECT_NE(read_both<rc::LightingParams>("[]"), read_both<rc::ColourGradingParams>("[]"));
}

}  // namespace
}  // namespace orvo::engine::records
