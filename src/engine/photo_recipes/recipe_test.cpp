#include "engine/photo_recipes/recipe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render_contract/record_test_support.h"

namespace orvo::engine::photo_recipes {
namespace {

using namespace render_contract::testing_rows;

const std::string hex_a(64, 'a');

RawDenoiseRecipe denoise() {
  RawDenoiseRecipe r;
  r.schema = 1;
  r.algorithm = "multiscale-soft-r3";
  r.amount = 40;
  r.detail = 50;
  r.iso_used = 400;
  r.iso_source = IsoSource::fallback400;
  r.sigma_bits = 1008981770;  // 0.01
  r.source_file_sha256 = hex_a;
  r.source_pixels_sha256 = std::string(64, 'b');
  r.width = 5976;
  r.height = 3984;
  r.depth = 16;
  r.orientation_crop = "libraw-default-upright";
  r.decoder_route = "libraw";
  r.decoder_version = std::string(linked_raw_decoder_version());
  r.opening_default = "none";
  r.colour = "EncodedSrgb";
  r.output_pixels_sha256 = std::string(64, 'c');
  return r;
}

RawOpeningDefault opening(std::optional<FallbackReason> reason) {
  RawOpeningDefault d;
  d.revision = 3;
  d.outcome.fallback = reason;
  d.tone.exposure_ev = 0.35f;
  d.tone.tint = 0.1f;
  return d;
}

Recipe raw_recipe() {
  Recipe r;
  r.decoded_source_frame = DecodedSourceFrame{{6000, 4000}, {12, 8}, {5976, 3984}, 6};
  r.raw_opening_default = opening(std::nullopt);
  r.document.exposure_ev = 0.5f;
  r.as_shot = RawWhiteBalance{5200, 4, 5200, 0};
  r.raw_denoise = denoise();
  r.raw_denoise->opening_default = raw_opening_default_identity(r.raw_opening_default);
  return r;
}

// The catalogue frame, only as far as the golden document needs it.
struct Catalog {
  std::uint32_t schema = 1;
  SourceFingerprint source;
  std::uint64_t revision = 0;
  std::uint64_t next_id = 0;
  std::vector<Version> versions;
  std::vector<RevertEntry> journal;
  bool operator==(const Catalog&) const = default;
};
constexpr auto describe_json(std::type_identity<Catalog>) {
  using T = Catalog;
  return json::record<T>("Catalog", json::field("schema", &T::schema),
                         json::field("source", &T::source), json::field("revision", &T::revision),
                         json::field("next_id", &T::next_id), json::field("versions", &T::versions),
                         json::field("journal", &T::journal))
      .strict();
}

Catalog golden() {
  Catalog c;
  c.source = {24117248, 1765000000, 123456789, std::string(64, 'E')};
  c.revision = 7;
  c.next_id = 3;
  Recipe plain;
  plain.document.temperature = 10;
  Recipe fallback = raw_recipe();
  fallback.raw_opening_default = opening(FallbackReason::preview_too_small);
  fallback.raw_denoise->opening_default =
      raw_opening_default_identity(fallback.raw_opening_default);
  c.versions = {Version{"v1", "Original", 1765000000000, 1765000001000, 2, raw_recipe()},
                Version{"v2", "Warm \"copy\"", 1765000002000, 1765000003000, 5, fallback}};
  c.journal = {RevertEntry{"batch-1", "v2", 5, raw_recipe(), false}};
  return c;
}

TEST(PhotoRecipes, GoldenCatalogueRoundTripsByteForByte) {
  const Catalog c = golden();
  const std::string pretty = json::write_text(c, {.pretty = true}) + "\n";
  const auto file = golden_record_text("photo.orvo-edits.json", pretty);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(pretty, *file);
  auto from_value = json::read_value<Catalog>(json::parse(*file).value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(*from_value, c);
  for (const auto& v : c.versions) round_trip(v);
  round_trip(c.journal.front());
  // The catalogue's pretty layout of features-like lists: an empty journal is [].
  Catalog empty;
  EXPECT_NE(json::write_text(empty, {.pretty = true}).find("\"journal\": []"), std::string::npos);
}

TEST(PhotoRecipes, WrittenForms) {
  Recipe plain;
  EXPECT_EQ(json::write_text(plain).find("\"document\""), 1u);
  auto sorted_keys = [](const json::Value& v) {
    std::string keys;
    for (const auto& [k, e] : *v.as_object()) keys += k + " ";
    return keys;
  };
  EXPECT_EQ(sorted_keys(json::write_value(plain)), "as_shot document layer ");
  Recipe full = raw_recipe();
  full.layer = RenderContractParams{};
  full.required_local_mask_schema = 0;
  full.local_mask_rasters = {{1, 2, 2, "iVBORw0KGgo="}};
  EXPECT_EQ(sorted_keys(json::write_value(full)),
            "as_shot decoded_source_frame document layer local_mask_rasters raw_denoise "
            "raw_opening_default "
            "required_local_mask_schema ");
  EXPECT_EQ(
      sorted_keys(json::write_value(denoise())),
      "algorithm amount colour decoder_route decoder_version depth detail height iso_source "
      "iso_used "
      "opening_default orientation_crop output_pixels_sha256 schema sigma_bits source_file_sha256 "
      "source_pixels_sha256 width ");
  EXPECT_EQ(
      json::write_text(DecodedSourceFrame{{6000, 4000}, {12, 8}, {5976, 3984}, 6}),
      R"({"active_size":[6000,4000],"crop_origin":[12,8],"crop_size":[5976,3984],"orientation":6})");
  EXPECT_EQ(json::write_text(RawOpeningOutcome{}), R"("Matched")");
  EXPECT_EQ(json::write_text(RawOpeningOutcome{FallbackReason::preview_too_small}),
            R"({"Fallback":"PreviewTooSmall"})");
}

// A change of key order or float printing would make every stored opening
// default "different": the identity of one fixed default is frozen here.
TEST(PhotoRecipes, OpeningDefaultIdentityIsFrozen) {
  EXPECT_EQ(raw_opening_default_identity(std::nullopt), "none");
  const RawOpeningDefault d = opening(FallbackReason::cancelled);
  EXPECT_EQ(json::write_text(d).substr(0, 66),
            R"({"revision":3,"outcome":{"Fallback":"Cancelled"},"tone":{"temperat)");
  EXPECT_EQ(raw_opening_default_identity(d),
            "4748abae4b30b29c06a63c2e166a87b21c59cec423fd85874e88988bf080881b");
}

TEST(PhotoRecipes, FingerprintRows) {
  const std::string four =
      R"({"size":10,"modified_secs":20,"modified_nanos":1000000000,"bounded_sha256":"AbC"})";
  const std::string list = "`size`, `modified_secs`, `modified_nanos`, `bounded_sha256`";
  check_rows<SourceFingerprint>({
      {four, "", ""},
      {R"([10,20,1000000000,"AbC"])", "", ""},
      {R"([10,20,3])",
       "invalid length 3, expected struct SourceFingerprint with 4 elements at line 1 column 9",
       "invalid length 3, expected struct SourceFingerprint with 4 elements"},
      {R"([10,20,3,"x",5])", "trailing characters at line 1 column 14",
       "invalid length 5, expected fewer elements in array"},
      {R"({"Size":1})", "unknown field `Size`, expected one of " + list + " at line 1 column 7",
       "unknown field `Size`, expected one of " + list},
      {R"({"size":1,"size":2})", "duplicate field `size` at line 1 column 16",
       "missing field `modified_secs`"},
      {R"({"size":1,"modified_secs":2,"modified_nanos":4294967296,"bounded_sha256":"x"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 55",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"size":1,"modified_secs":2,"modified_nanos":3,"bounded_sha256":null})",
       "invalid type: null, expected a string at line 1 column 68",
       "invalid type: null, expected a string"},
      {"{}", "missing field `size` at line 1 column 2", "missing field `size`"},
  });
  auto a = json::read_text<SourceFingerprint>(four);
  auto b = json::read_text<SourceFingerprint>(R"([10,20,1000000000,"AbC"])");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->bounded_sha256, "AbC");  // kept as read
}

TEST(PhotoRecipes, RecipeRows) {
  const std::string doc =
      R"({"temperature":0,"tint":0,"exposure_ev":0,"levels":[0,1,255,0,255],"curves":[],"hsl":[)"
      R"([0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]],"shadow_highlight":)"
      R"([0,50,0,50],"lut":[],"lut_size":0,"lut_strength":1})";
  const std::string eight =
      "expected one of `decoded_source_frame`, `raw_opening_default`, `document`, `layer`, "
      "`as_shot`, "
      "`required_local_mask_schema`, `local_mask_rasters`, `raw_denoise`";
  check_rows<Recipe>({
      {R"({"document":)" + doc + "}", "", ""},
      {R"({"document":)" + doc +
           R"(,"layer":null,"as_shot":null,"raw_denoise":null,"raw_opening_default":null})",
       "", ""},
      {R"({"document":null})",
       "invalid type: null, expected struct RenderContractParams at line 1 column 16",
       "invalid type: null, expected struct RenderContractParams"},
      {R"({"layer":null})", "missing field `document` at line 1 column 14",
       "missing field `document`"},
      // Two bad keys: the text route meets `version` first, the value route `extra`.
      {R"({"version":1,"extra":2})", "unknown field `version`, " + eight + " at line 1 column 10",
       "unknown field `extra`, " + eight},
      {R"({"document":)" + doc + R"(,"local_mask_rasters":null})",
       "invalid type: null, expected a sequence at line 1 column 259",
       "invalid type: null, expected a sequence"},
      {"[null,null," + doc + "]",
       "invalid length 3, expected struct Recipe with 8 elements at line 1 column 233",
       "invalid length 3, expected struct Recipe with 8 elements"},
      {"[null,null," + doc + ",null,null]", "", ""},
      {"[null,null," + doc + ",null,null,null,[],null,1]",
       "trailing characters at line 1 column 257",
       "invalid length 9, expected fewer elements in array"},
      {R"({"document":)" + doc + R"(,"decoded_source_frame":[[1,1],[0,0],[1,1],256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 279",
       "invalid value: integer `256`, expected u8"},
      {R"({"document":)" + doc + R"(,"decoded_source_frame":[[1,1],[0,0,0],[1,1],1]})",
       "trailing characters at line 1 column 270",
       "invalid length 3, expected fewer elements in array"},
      {R"({"document":)" + doc + R"(,"required_local_mask_schema":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 266",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"document":)" + doc + R"(,"required_local_mask_schema":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 265",
       "invalid value: integer `-1`, expected u32"},
  });
}

TEST(PhotoRecipes, EnumerationValuesFromTrees) {
  auto value_error = []<class E>(std::type_identity<E>, const std::string& text) {
    auto r = json::read_value<E>(json::parse(text).value());
    return r ? std::string() : r.error().to_string();
  };
  EXPECT_EQ(value_error(std::type_identity<records::PluginScope>{}, R"("per_layer")"),
            "unknown variant `per_layer`, expected `per-layer`");
  EXPECT_EQ(
      value_error(std::type_identity<render_contract::SourceColour>{}, R"({"LinearSrgb":null})"),
      "");
  EXPECT_EQ(
      value_error(std::type_identity<render_contract::SourceColour>{}, R"({"LinearSrgb":{}})"),
      "invalid type: map, expected unit");
  EXPECT_EQ(value_error(std::type_identity<render_contract::SourceColour>{},
                        R"({"LinearSrgb":null,"Unknown":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error(std::type_identity<IsoSource>{}, "400"),
            "invalid type: integer `400`, expected string or map");
  EXPECT_EQ(value_error(std::type_identity<std::vector<records::DevelopGroup>>{}, R"(["hsl",1])"),
            "invalid type: integer `1`, expected string or map");
  auto groups = json::read_value<std::vector<records::DevelopGroup>>(
      json::parse(R"(["hsl","hsl","lensBlur"])").value());
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->size(), 3u);

  struct Case {
    std::string json;
    std::string error;
  };
  const std::string twelve =
      "expected one of `NoPreview`, `PreviewTooSmall`, `UnsupportedColour`, `UnsupportedHdr`, "
      "`Monochrome`, "
      "`GeometryMismatch`, `InsufficientEvidence`, `NoValidationGain`, `InvalidData`, "
      "`BudgetExceeded`, "
      "`Cancelled`, `GuardUnsupported`";
  for (const Case& c : std::vector<Case>{
           {R"("Matched")", ""},
           {R"({"Matched":null})", ""},
           {R"({"Fallback":"Cancelled"})", ""},
           {R"({"Fallback":{"NoPreview":null}})", ""},
           {R"("Fallback")", "invalid type: unit variant, expected newtype variant"},
           {R"({"Fallback":3})", "invalid type: integer `3`, expected string or map"},
           {R"({"Fallback":"Blurry"})", "unknown variant `Blurry`, " + twelve},
           {R"("matched")", "unknown variant `matched`, expected `Matched` or `Fallback`"},
       }) {
    auto r = RawOpeningOutcomeCodec::from_value(json::parse(c.json).value());
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.json;
  }
}

TEST(PhotoRecipes, DenoiseCheckMessagesInOrder) {
  struct Case {
    void (*mutate)(RawDenoiseRecipe&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](RawDenoiseRecipe& r) { r.schema = 2; }, "Unknown RAW noise reduction record version"},
      {[](RawDenoiseRecipe& r) { r.algorithm = "multiscale-soft-r2"; },
       "Unknown RAW noise reduction method"},
      {[](RawDenoiseRecipe& r) { r.amount = 0; },
       "RAW noise reduction amount or detail out of range"},
      {[](RawDenoiseRecipe& r) { r.detail = 101; },
       "RAW noise reduction amount or detail out of range"},
      {[](RawDenoiseRecipe& r) { r.iso_used = 409601; }, "RAW noise reduction ISO out of range"},
      {[](RawDenoiseRecipe& r) { r.iso_used = 200; },
       "RAW noise reduction fallback ISO must be 400"},
      {[](RawDenoiseRecipe& r) { r.sigma_bits = 0x7FC00000u; },
       "RAW noise reduction noise level out of range"},
      {[](RawDenoiseRecipe& r) { r.sigma_bits = 0x3D40C0C2u; },
       "RAW noise reduction noise level out of range"},
      {[](RawDenoiseRecipe& r) { r.output_pixels_sha256 = std::string(64, 'A'); },
       "RAW noise reduction record hash is malformed"},
      {[](RawDenoiseRecipe& r) { r.opening_default = "None"; },
       "RAW noise reduction opening identity is malformed"},
      {[](RawDenoiseRecipe& r) { r.width = 32769; },
       "RAW noise reduction record size out of range"},
      {[](RawDenoiseRecipe& r) { r.width = r.height = 32768; },
       "RAW noise reduction record size out of range"},
      {[](RawDenoiseRecipe& r) { r.depth = 8; },
       "RAW noise reduction needs a 16-bit encoded sRGB source"},
      {[](RawDenoiseRecipe& r) { r.decoder_version = "0.22.2-other"; },
       "RAW noise reduction was made with a different RAW decoder"},
      {[](RawDenoiseRecipe& r) { r.decoder_route = "dcraw"; },
       "RAW noise reduction was made with a different RAW decoder"},
  };
  EXPECT_EQ(denoise().validate(), std::nullopt);
  for (const Case& c : cases) {
    RawDenoiseRecipe r = denoise();
    c.mutate(r);
    EXPECT_EQ(r.validate().value_or("passes"), c.message);
  }
  // The order of the rules: a record that breaks the first and the last
  // reports the first.
  RawDenoiseRecipe both = denoise();
  both.schema = 0;
  both.decoder_route = "x";
  EXPECT_EQ(both.validate().value_or(""), "Unknown RAW noise reduction record version");
  // The exif source takes any ISO in range; the fallback only 400.
  RawDenoiseRecipe exif = denoise();
  exif.iso_source = IsoSource::exif;
  exif.iso_used = 200;
  EXPECT_EQ(exif.validate(), std::nullopt);
  // A record this build wrote reads back and passes.
  auto back = json::read_text<RawDenoiseRecipe>(json::write_text(denoise()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->validate(), std::nullopt);
  // The reader takes what the check refuses, and refuses what does not fit.
  auto amount = json::read_value<RawDenoiseRecipe>([] {
    json::Value v = json::write_value(denoise());
    (*v.as_object())["amount"] = json::Value(256);
    return v;
  }());
  ASSERT_FALSE(amount.has_value());
  EXPECT_EQ(amount.error().message, "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace orvo::engine::photo_recipes
