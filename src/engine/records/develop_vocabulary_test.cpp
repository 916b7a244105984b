#include "engine/records/develop_vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engine::records {
namespace {

// Every name of a table reads as its enumerator (as a string and as a one-key
// object with a null value), writes back as itself, and is found by the
// lookup; the names are given in index order.
template <class E>
void check_table(const std::vector<std::string>& names) {
  constexpr auto d = describe_json(std::type_identity<E>{});
  ASSERT_EQ(d.names.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const E e = static_cast<E>(i);
    EXPECT_EQ(wire_name(e), names[i]);
    EXPECT_EQ(identify<E>(names[i]), e) << names[i];
    EXPECT_EQ(json::read_text<E>("\"" + names[i] + "\"").value(), e) << names[i];
    EXPECT_EQ(json::read_text<E>("{\"" + names[i] + "\":null}").value(), e) << names[i];
    EXPECT_EQ(json::write_text(e), "\"" + names[i] + "\"");
  }
}

TEST(DevelopVocabulary, TablesInIndexOrder) {
  check_table<DevelopGroup>({"exposure", "levels", "hsl", "shadowHighlight", "develop",
                             "layerFilters", "colourGrading", "lighting", "monoMix", "lensBlur"});
  check_table<BasicFilterParam>(
      {"brightness", "contrast", "saturation", "blur", "grayscale", "sepia", "invert"});
  check_table<PluginScope>({"per-layer"});
  check_table<QuickEditMode>({"add", "remove", "replace"});
  check_table<IsoSource>({"exif", "fallback400"});
  check_table<LightKind>({"point", "spot"});
  check_table<FallbackReason>({"NoPreview", "PreviewTooSmall", "UnsupportedColour",
                               "UnsupportedHdr", "Monochrome", "GeometryMismatch",
                               "InsufficientEvidence", "NoValidationGain", "InvalidData",
                               "BudgetExceeded", "Cancelled", "GuardUnsupported"});
  check_table<NativeRenderFeature>({"raster_local_masks",
                                    "below_scope",
                                    "curve_points_v1",
                                    "straighten_v1",
                                    "vector_blend_v2",
                                    "raster_display_effects_v1",
                                    "colour_grading_v1",
                                    "perspective_v1",
                                    "local_mask_composite_v1",
                                    "lighting_v1",
                                    "mono_mix_v1",
                                    "dehaze_clarity_v1",
                                    "lens_blur_v1",
                                    "psd_curves_v1",
                                    "original_rgb_encoding_v1",
                                    "psd_flat_managed_open_v1",
                                    "local_adjust_v1",
                                    "lens_correction_v1",
                                    "lens_correction_v2",
                                    "lens_geometry_v1",
                                    "colour_mixer_v2"});
  check_table<CurveInterpolation>({"legacy_monotone_hermite_u8_v1"});
}

struct Refusal {
  std::string json;
  std::string error;  // as the text reader gives it
};

template <class E>
void check_refusals(const std::vector<Refusal>& rows) {
  for (const auto& r : rows) {
    auto e = json::read_text<E>(r.json);
    ASSERT_FALSE(e.has_value()) << r.json;
    EXPECT_EQ(e.error().to_string(), r.error) << r.json;
  }
}

// Exact case, whole names: no prefix, extension or other spelling matches.
TEST(DevelopVocabulary, OnlyExactNamesAreRecognised) {
  check_refusals<DevelopGroup>({
      {R"("shadow_highlight")",
       "unknown variant `shadow_highlight`, expected one of `exposure`, `levels`, `hsl`, "
       "`shadowHighlight`, "
       "`develop`, `layerFilters`, `colourGrading`, `lighting`, `monoMix`, `lensBlur` at line 1 "
       "column 18"},
  });
  check_refusals<IsoSource>({
      {R"("fallback")",
       "unknown variant `fallback`, expected `exif` or `fallback400` at line 1 column 10"},
      {R"("Fallback400")",
       "unknown variant `Fallback400`, expected `exif` or `fallback400` at line 1 column 13"},
  });
  check_refusals<PluginScope>({
      {R"("per_layer")", "unknown variant `per_layer`, expected `per-layer` at line 1 column 11"},
  });
  check_refusals<CurveInterpolation>({
      {R"("linear")",
       "unknown variant `linear`, expected `legacy_monotone_hermite_u8_v1` at line 1 column 8"},
  });
  const std::string all_features =
      "expected one of `raster_local_masks`, `below_scope`, `curve_points_v1`, `straighten_v1`, "
      "`vector_blend_v2`, `raster_display_effects_v1`, `colour_grading_v1`, `perspective_v1`, "
      "`local_mask_composite_v1`, `lighting_v1`, `mono_mix_v1`, `dehaze_clarity_v1`, "
      "`lens_blur_v1`, "
      "`psd_curves_v1`, `original_rgb_encoding_v1`, `psd_flat_managed_open_v1`, `local_adjust_v1`, "
      "`lens_correction_v1`, `lens_correction_v2`, `lens_geometry_v1`, `colour_mixer_v2`";
  check_refusals<NativeRenderFeature>({
      {R"("lens_correction_v3")",
       "unknown variant `lens_correction_v3`, " + all_features + " at line 1 column 20"},
      {R"("Lens_blur_v1")",
       "unknown variant `Lens_blur_v1`, " + all_features + " at line 1 column 14"},
      {R"("lens_blur")", "unknown variant `lens_blur`, " + all_features + " at line 1 column 11"},
      {R"("lens_blur_v1x")",
       "unknown variant `lens_blur_v1x`, " + all_features + " at line 1 column 15"},
  });
  check_refusals<LightKind>({
      {R"({"point":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
  });
  EXPECT_EQ(identify<LightKind>("Point"), std::nullopt);
  EXPECT_EQ(identify<NativeRenderFeature>("lens_correction_v2"),
            NativeRenderFeature::lens_correction_v2);
  EXPECT_EQ(static_cast<int>(NativeRenderFeature::lens_correction_v2), 18);
  EXPECT_EQ(static_cast<int>(NativeRenderFeature::colour_mixer_v2), 20);

  // A list holding one unknown name is refused whole.
  auto list = json::read_text<std::vector<NativeRenderFeature>>(
      R"(["lens_correction_v2","lens_correction_v3"])");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().to_string(),
            "unknown variant `lens_correction_v3`, " + all_features + " at line 1 column 42");
}

// Buffered content (the source of a tagged plug-in effect) also takes a
// one-key object whose value is an empty object; text and parsed values do not.
TEST(DevelopVocabulary, EmptyObjectPayloadOnlyFromBufferedContent) {
  auto parsed = json::parse(R"({"blur":{}})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(json::read_content<BasicFilterParam>(json::to_content(*parsed)).value(),
            BasicFilterParam::blur);

  auto mode = json::parse(R"({"remove":{}})");
  ASSERT_TRUE(mode.has_value());
  auto from_value = json::read_value<QuickEditMode>(*mode);
  ASSERT_FALSE(from_value.has_value());
  EXPECT_EQ(from_value.error().to_string(), "invalid type: map, expected unit");
  auto from_text = json::read_text<QuickEditMode>(R"({"remove":{}})");
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().to_string(), "invalid type: map, expected unit at line 1 column 10");
}

}  // namespace
}  // namespace orvo::engine::records
