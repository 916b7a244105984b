#include "engine/render_contract/local_masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/render_contract/local_mask_rasters.h"
#include "engine/render_contract/params.h"
#include "engine/render_contract/record_test_support.h"

namespace orvo::engine::render_contract {
namespace {

using namespace testing_rows;

// --- Seeded random masks -------------------------------------------------------------

struct MaskGen {
  std::mt19937_64 rng;
  explicit MaskGen(std::uint64_t seed) : rng(seed) {}
  float f() { return static_cast<float>(std::uniform_real_distribution<double>(-2, 2)(rng)); }
  Point point() { return {f(), f()}; }
  bool coin() { return (rng() & 1) != 0; }
  Digest digest() {
    Digest d{};
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }
  std::string text() {
    static const char* const names[] = {
        "Sky", "q\"uote", "back\\slash", "tab\there", "Hintergrund ä", "空", ""};
    return names[rng() % std::size(names)];
  }
  std::optional<std::string> name() {
    if (coin()) return std::nullopt;
    return text();
  }
  std::optional<AiMaskProvenance> provenance() {
    if (coin()) return std::nullopt;
    return AiMaskProvenance{text(), coin() ? std::optional<std::string>(text()) : std::nullopt};
  }
  RasterMaskRef raster() {
    return {rng(), static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
            coin() ? RasterMaskOrigin::paint : RasterMaskOrigin::ai_subject};
  }
  LocalSourceV1Ref source() {
    LocalSourceV1Ref r{rng(),    640,      480,         static_cast<LocalSourceKind>(rng() % 4),
                       digest(), digest(), std::nullopt};
    if (coin()) {
      LocalSourceAnalysisBinding b;
      b.provider = coin() ? LocalSourceProvider::conditional_skin_r6
                          : LocalSourceProvider::birefnet_lite_fp32;
      b.model_sha256 = digest();
      b.preprocess_revision = 3;
      b.refinement_revision = 4;
      b.target = coin() ? LocalSourceTarget::layer : LocalSourceTarget::document;
      b.output_size = {1024, 768};
      b.colour = coin() ? LocalSourceColour::srgb_encoded_u16 : LocalSourceColour::srgb_encoded_u8;
      b.opaque = coin();
      b.analysis_sha256 = digest();
      b.upstream_sha256 = digest();
      b.document_revision = rng();
      b.colour_transform_sha256 = digest();
      b.document_id = rng();
      b.target_id = rng();
      b.source_generation = rng();
      b.sources_sha256 = digest();
      b.provider_run = rng();
      if (coin()) b.face_skin = FaceSkinBinding{6, digest(), 2, digest(), 2, 0};
      r.analysis = b;
    }
    return r;
  }
  template <class Shape, class F>
  Shape simple_shape(unsigned kind) {
    switch (kind) {
      case 0:
        return LinearShape<F>{point(), point()};
      case 1:
        return RadialShape<F>{point(), point()};
      case 2:
        return RasterShape<F>{raster()};
      case 3:
        return GraduatedShape<F>{point(), point()};
      default:
        return LocalSourceShape<F>{source()};
    }
  }
  LocalMaskComponent component() {
    return {
        rng(),
        name(),
        coin(),
        coin(),
        static_cast<LocalMaskOperation>(rng() % 3),
        f(),
        static_cast<std::uint16_t>(coin() ? 0 : rng()),
        simple_shape<LocalMaskComponentShape, ComponentFamily>(static_cast<unsigned>(rng() % 5)),
        provenance()};
  }
  LocalMask mask(unsigned kind) {
    LocalMask m;
    m.id = rng();
    m.enabled = coin();
    m.invert = coin();
    m.feather = f();
    if (kind == 4) {
      CompositeShape c{1, {4000, 3000}, static_cast<std::uint16_t>(rng()), {}};
      const std::size_t n = rng() % 4;  // empty composites too
      for (std::size_t i = 0; i < n; ++i) c.components.push_back(component());
      m.shape = c;
    } else {
      m.shape = simple_shape<LocalMaskShape, MaskFamily>(kind == 5 ? 4 : kind);
    }
    m.adjustments = {f(), f(), f(), f(), f()};
    if (coin()) m.local_adjust_v1 = LocalAdjustV1Settings{1, f(), f(), f(), f(), f()};
    m.ai_provenance = provenance();
    m.name = name();
    m.raster_feather_px = static_cast<std::uint16_t>(coin() ? 0 : rng());
    return m;
  }
};

TEST(LocalMasks, EveryShapeKindRoundTripsEveryRoute) {
  MaskGen g(715);
  for (int i = 0; i < 200; ++i) {
    for (unsigned kind = 0; kind < 6; ++kind) {
      SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(kind));
      round_trip(g.mask(kind));
    }
  }
  CompositeShape composite{1, {10, 10}, 2, {}};
  for (auto op :
       {LocalMaskOperation::add, LocalMaskOperation::subtract, LocalMaskOperation::intersect}) {
    LocalMaskComponent c = g.component();
    c.operation = op;
    composite.components.push_back(c);
  }
  LocalMask m = g.mask(0);
  m.shape = composite;
  round_trip(m);
  round_trip(std::vector<LocalMask>{m, g.mask(1), g.mask(5)});
}

TEST(LocalMasks, WrittenForms) {
  LocalMask radial;
  radial.id = 3;
  radial.feather = 0.25f;
  radial.shape = RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.3f}};
  radial.adjustments.exposure = 0.5f;
  EXPECT_EQ(
      json::write_text(radial),
      R"({"id":3,"enabled":true,"invert":false,"feather":0.25,"shape":{"kind":"radial","center":[0.5,0.5],)"
      R"("radius":[0.2,0.3]},"adjustments":{"exposure":0.5,"temperature":0.0,"tint":0.0,"contrast":0.0,)"
      R"("saturation":0.0}})");
  // The value form lists the same members sorted; the tag is one of them.
  EXPECT_EQ(
      json::write_text_sorted(radial),
      R"({"adjustments":{"contrast":0.0,"exposure":0.5,"saturation":0.0,"temperature":0.0,"tint":0.0},)"
      R"("enabled":true,"feather":0.25,"id":3,"invert":false,"shape":{"center":[0.5,0.5],"kind":"radial",)"
      R"("radius":[0.20000000298023224,0.30000001192092896]}})");

  LocalSourceV1Ref brush{9, 2, 1, LocalSourceKind::brush, Digest{}, Digest{}, std::nullopt};
  brush.raw_sha256[0] = 0xAB;
  const std::string zeros(64, '0');
  EXPECT_EQ(json::write_text(brush),
            R"({"resource_id":9,"width":2,"height":1,"kind":"brush","raw_sha256":"ab)" +
                zeros.substr(2) + R"(","coverage_sha256":")" + zeros + R"("})");

  SourceBinding binding;
  binding.original.depth = SourceDepth::u16;
  std::string digest_array = "[0";
  for (int i = 1; i < 32; ++i) digest_array += ",0";
  digest_array += "]";
  EXPECT_EQ(json::write_text(binding),
            R"({"original":{"original_generation":0,"rgba_sha256":)" + digest_array +
                R"(,"size":[0,0],"depth":"u16","orientation":0},"colour":"EncodedSrgb",)"
                R"("colour_transform_sha256":)" +
                digest_array + "}");
  round_trip(binding);

  LocalMaskComponent raster_component;
  raster_component.id = 1;
  raster_component.operation = LocalMaskOperation::subtract;
  raster_component.shape = RasterShape<ComponentFamily>{{5, 10, 20, RasterMaskOrigin::paint}};
  EXPECT_EQ(
      json::write_text(raster_component),
      R"({"id":1,"enabled":true,"invert":false,"operation":"subtract","feather":0.0,"shape":{"kind":"raster",)"
      R"("raster":{"source_asset_id":5,"width":10,"height":20,"origin":"paint"}}})");

  AiMaskProvenance no_model{"birefnet", std::nullopt};
  EXPECT_EQ(json::write_text(no_model), R"({"algorithm":"birefnet","model_id":null})");
  EXPECT_EQ(json::read_text<AiMaskProvenance>(R"({"algorithm":"birefnet"})").value(), no_model);

  SidecarLocalSource source;
  source.coverage_png_base64 = "";
  EXPECT_EQ(json::write_text(source),
            R"({"resource_id":0,"encoding":"","depth":0,"width":0,"height":0,)"
            R"("raw_sha256":")" +
                zeros + R"(","coverage_sha256":")" + zeros + R"(","coverage_png_base64":""})");
  source.faces.push_back({0, "ok", 1, 2, 3, 4});
  source.raw_png_base64 = "iVBORw0KGgo=";
  round_trip(source);
  round_trip(SidecarMaskRaster{7, 16, 16, "iVBORw0KGgo="});
}

TEST(LocalMasks, PositionalFormsReadLikeObjects) {
  auto object = json::read_text<LocalMask>(
      R"({"id":3,"enabled":true,"invert":false,"feather":0.25,"shape":{"center":[0.5,0.5],"radius":[0.2,0.3],)"
      R"("kind":"radial"},"adjustments":{"exposure":0.5,"temperature":0,"tint":0,"contrast":0,"saturation":0,"x":1}})");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  auto positional = json::read_text<LocalMask>(
      R"([3,true,false,0.25,["radial",[0.5,0.5],[0.2,0.3]],[0.5,0,0,0,0]])");
  ASSERT_TRUE(positional.has_value()) << positional.error().to_string();
  EXPECT_EQ(*object, *positional);
  auto component = json::read_text<LocalMaskComponentShape>(
      R"({"kind":2,"raster":{"source_asset_id":1,"width":2,"height":3,"origin":"ai_subject"}})");
  ASSERT_TRUE(component.has_value()) << component.error().to_string();
  EXPECT_EQ(std::get<RasterShape<ComponentFamily>>(*component).raster.origin,
            RasterMaskOrigin::ai_subject);
  auto source = json::read_value<LocalSourceV1Ref>(json::parse(R"([1,2,3,"subject",")" +
                                                               std::string(64, 'a') + R"(",")" +
                                                               std::string(64, 'b') + R"("])")
                                                       .value());
  ASSERT_TRUE(source.has_value()) << source.error().to_string();
  EXPECT_FALSE(source->analysis.has_value());
}

TEST(LocalMasks, NonFiniteValuesAreWrittenAsNullAndRefusedOnReadBack) {
  MaskGen g(3);
  LocalMask m = g.mask(0);
  m.feather = std::numeric_limits<float>::quiet_NaN();
  const std::string text = json::write_text(m);
  EXPECT_NE(text.find(R"("feather":null)"), std::string::npos);
  EXPECT_EQ(json::count_size(m).value(), text.size());
  auto back = json::read_text<LocalMask>(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

std::string digest_of(char c, std::size_t n = 64) { return std::string(n, c); }

TEST(LocalMasks, RefusalRows) {
  const std::string sha = "SHA-256 must be 64 lowercase hex digits";
  auto ref = [](const std::string& raw) {
    return R"({"resource_id":1,"width":2,"height":3,"kind":"brush","raw_sha256":")" + raw +
           R"(","coverage_sha256":")" + std::string(64, '0') + R"("})";
  };
  check_rows<LocalSourceV1Ref>({
      {ref(digest_of('a')), "", ""},
      {ref(digest_of('A')), sha + " at line 1 column 132", sha},
      {ref(digest_of('a', 63)), sha + " at line 1 column 131", sha},
      {ref(digest_of('a', 65)), sha + " at line 1 column 133", sha},
      {ref(digest_of('a')).replace(1, 0, R"("analysis":null,)"), "", ""},
  });
  const std::string five =
      "expected one of `linear`, `radial`, `raster`, `graduated`, `local_source_v1`";
  check_rows<LocalMaskComponentShape>({
      both(R"({"kind":"graduated","start":[0,0],"end":[1,0.5]})", ""),
      {R"({"kind":"composite","version":1})",
       "unknown variant `composite`, " + five + " at line 1 column 19",
       "unknown variant `composite`, " + five},
      both(R"({"kind":"radial","centre":[0,0],"radius":[1,1]})",
           "unknown field `centre`, expected `center` or `radius`"),
      both(R"({"kind":"radial","center":[0,0],"radius":0.25})",
           "invalid type: floating point `0.25`, expected an array of length 2"),
      both(R"({"kind":"linear","start":[0,0],"end":[1,1],"feather":0.5})",
           "unknown field `feather`, expected `start` or `end`"),
      both(R"({"kind":"linear","start":[1,2,3],"end":[1,1]})",
           "invalid length 3, expected 2 elements in sequence"),
      both(R"({"kind":"linear","start":[1],"end":[1,1]})",
           "invalid length 1, expected an array of length 2"),
      {R"({"kind":5})",
       "invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 9",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"kind":-1})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 10",
       "invalid type: integer `-1`, expected variant identifier"},
      both(R"(["radial",[0,0]])",
           "invalid length 1, expected struct variant LocalMaskComponentShape::Radial with 2 "
           "elements"),
      {R"({"start":[0,0],"end":[1,1]})", "missing field `kind` at line 1 column 27",
       "missing field `kind`"},
  });
  // The mask's own shape takes no index, and composites only there.
  check_rows<LocalMaskShape>({
      both(
          R"({"kind":"composite","version":1,"reference_size":[4,3],"feather_px":0,"components":[]})",
          ""),
      {R"({"kind":2})", "invalid type: integer `2`, expected variant identifier at line 1 column 9",
       "invalid type: integer `2`, expected variant identifier"},
      both(
          R"({"kind":"composite","version":1,"reference_size":[4,3],"feather_px":65536,"components":[]})",
          "invalid value: integer `65536`, expected u16"),
      both(R"(["composite",1,[4,3],0])",
           "invalid length 3, expected struct variant LocalMaskShape::Composite with 4 elements"),
  });
  check_rows<LocalMaskComponent>({
      // Elements present: id, name (null) and enabled; invert takes its default and
      // the first missing required element is operation, index 4.
      {R"([7,null,true])",
       "invalid length 4, expected struct LocalMaskComponent with 9 elements at line 1 column 13",
       "invalid length 4, expected struct LocalMaskComponent with 9 elements"},
      {R"({"id":7,"operation":"add","feather":0,"shape":{"kind":"linear","start":[0,0],"end":[1,1]}})",
       "", ""},
      {R"({"id":-7,"operation":"add","feather":0,"shape":["linear",[0,0],[1,1]]})",
       "invalid value: integer `-7`, expected u64 at line 1 column 8",
       "invalid value: integer `-7`, expected u64"},
  });
  check_rows<LocalMask>({
      {R"({"id":7,"invert":false,"feather":0,"shape":["linear",[0,0],[1,1]],"adjustments":[0,0,0,0,0]})",
       "missing field `enabled` at line 1 column 92", "missing field `enabled`"},
      {R"({"id":7,"enabled":true,"invert":false,"feather":0,"shape":["linear",[0,0],[1,1]],)"
       R"("adjustments":[0,0,0,0,0],"raster_feather_px":null})",
       "invalid type: null, expected u16 at line 1 column 131", "invalid type: null, expected u16"},
      {R"({"id":7,"enabled":true,"invert":false,"feather":0,"shape":["linear",[0,0],[1,1]],)"
       R"("adjustments":[0,0,0,0],"name":null})",
       "invalid length 4, expected struct LocalAdjustments with 5 elements at line 1 column 104",
       "invalid length 4, expected struct LocalAdjustments with 5 elements"},
  });
  auto face = [](const std::string& included) {
    return R"({"support_revision":1,"detector_sha256":")" + std::string(64, 'c') +
           R"(","landmark_constants_revision":2,"faces_sha256":")" + std::string(64, 'd') +
           R"(","included_faces":)" + included + R"(,"refused_faces":0})";
  };
  check_rows<FaceSkinBinding>({
      {face("0"), "", ""},
      {face("255"), "", ""},
      {face("256"), "invalid value: integer `256`, expected u8 at line 1 column 241",
       "invalid value: integer `256`, expected u8"},
      {face("-1"), "invalid value: integer `-1`, expected u8 at line 1 column 240",
       "invalid value: integer `-1`, expected u8"},
  });
  auto binding = json::write_value(MaskGen(5).source());
  auto receipt = json::write_value(LocalSourceAnalysisBinding{});
  (*receipt.as_object())["colour_receipt"] = json::Value("unmanaged");
  auto refused = json::read_value<LocalSourceAnalysisBinding>(receipt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "unknown variant `unmanaged`, expected `managed_encoded_srgb`");
  (void)binding;

  check_rows<RasterMaskRef>({
      {R"({"source_asset_id":1,"width":2,"height":3,"origin":"Paint"})",
       "unknown variant `Paint`, expected `paint` or `ai_subject` at line 1 column 58",
       "unknown variant `Paint`, expected `paint` or `ai_subject`"},
      {R"([1,2,3])",
       "invalid length 3, expected struct RasterMaskRef with 4 elements at line 1 column 7",
       "invalid length 3, expected struct RasterMaskRef with 4 elements"},
  });
  auto rasters = json::read_text<std::vector<SidecarMaskRaster>>("null");
  ASSERT_FALSE(rasters.has_value());
  EXPECT_EQ(rasters.error().to_string(),
            "invalid type: null, expected a sequence at line 1 column 4");
}

}  // namespace
}  // namespace orvo::engine::render_contract
