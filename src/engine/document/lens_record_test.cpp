#include "engine/document/lens_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256.h"

namespace orvo::engine::document {
namespace {

namespace json = core::json;

// An opaque test photo with a gradient in each channel.
std::vector<std::uint8_t> photo(std::uint32_t w, std::uint32_t h, bool sixteen_bit) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint16_t c[4] = {static_cast<std::uint16_t>(x * 977 + y), static_cast<std::uint16_t>(y * 131),
                                  static_cast<std::uint16_t>(x ^ y), 0xFFFF};
      for (std::uint16_t v : c) {
        if (sixteen_bit) {
          px.push_back(static_cast<std::uint8_t>(v & 0xFF));
          px.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
          px.push_back(static_cast<std::uint8_t>(v));
        }
      }
    }
  }
  return px;
}

// The colour bytes as sha256sum sees them in a file.
std::string sha256sum_of_colour_bytes(const std::vector<std::uint8_t>& px, bool sixteen_bit) {
  const std::size_t stride = sixteen_bit ? 8 : 4;
  const std::size_t colour = sixteen_bit ? 6 : 3;
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvo-lens-rgb-" + std::to_string(::getpid()) + (sixteen_bit ? "-16" : "-8"));
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < px.size(); i += stride) out.write(reinterpret_cast<const char*>(&px[i]), colour);
  }
  std::string cmd = "sha256sum '" + path.string() + "'";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return text.substr(0, 64);
}

TEST(LensSourceDigest, IsTheSha256OfTheColourBytes) {
  for (bool sixteen_bit : {false, true}) {
    SCOPED_TRACE(sixteen_bit ? "16-bit" : "8-bit");
    auto px = photo(37, 23, sixteen_bit);
    const auto digest = lens_source_digest(px, 37, 23, sixteen_bit, {});
    ASSERT_TRUE(digest.has_value()) << digest.error().display();
    const std::string expected = sha256sum_of_colour_bytes(px, sixteen_bit);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(core::hex_lower(*digest), expected);
    // One colour byte changes it.
    px[5] ^= 1;
    EXPECT_NE(lens_source_digest(px, 37, 23, sixteen_bit, {}), digest);
  }
}

TEST(LensSourceDigest, RefusesTranslucentPixelsAndStopsWhenCancelled) {
  auto px8 = photo(4, 4, false);
  px8[4 * 9 + 3] = 254;
  EXPECT_EQ(lens_source_digest(px8, 4, 4, false, {}).error(),
            EngineError::unsupported_operation("lensCorrection.spaceUnsupported"));
  auto px16 = photo(4, 4, true);
  px16[8 * 15 + 6] = 0xFE;
  EXPECT_EQ(lens_source_digest(px16, 4, 4, true, {}).error(),
            EngineError::unsupported_operation("lensCorrection.spaceUnsupported"));
  EXPECT_FALSE(lens_source_digest(std::span(px8).first(60), 4, 4, false, {}));

  // Asked before pixel 0, every 16 rows of a narrow image, and at the end.
  const auto px = photo(10, 40, false);
  int asked = 0;
  EXPECT_TRUE(lens_source_digest(px, 10, 40, false, [&] { return ++asked, false; }));
  EXPECT_EQ(asked, 3 + 1);  // pixels 0, 160, 320, then the end
  int calls = 0;
  EXPECT_EQ(lens_source_digest(px, 10, 40, false, [&] { return ++calls == 2; }).error(),
            EngineError::unsupported_operation("lensCorrection.cancelled"));
}

LensCorrectionRecordV1 valid_record() {
  LensCorrectionRecordV1 r;
  r.schema_version = 2;
  r.enabled = true;
  r.strength_milli = 80000;
  r.distortion_milli = -1200;
  r.vignette_milli = 3000;
  r.midpoint_milli = 50000;
  r.red_milli = 40;
  r.blue_milli = -40;
  r.zoom_bits = std::bit_cast<std::uint32_t>(1.0f);
  r.frame = {1, 640, 480, "u16", "srgb_code", std::string(62, 'a') + "09"};
  r.vignette_mapping_version = 2;
  r.fringe_model_version = 1;
  return r;
}

TEST(LensRecord, WrittenAndReadBackGivesTheSameSettings) {
  const auto settings = lens_settings_from_record(valid_record());
  ASSERT_TRUE(settings.has_value()) << settings.error().display();
  EXPECT_EQ(settings->frame.width, 640u);
  EXPECT_TRUE(settings->frame.sixteen_bit);
  EXPECT_EQ(settings->frame.pixel_sha256[31], 0x09);
  const auto record = lens_record_from_settings(*settings);
  EXPECT_EQ(record, valid_record());
  const std::string text = json::write_text(record);
  const auto read = json::read_text<LensCorrectionRecordV1>(text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(lens_settings_from_record(*read), settings);

  // Schema 1 writes neither version key and reads back the defaults.
  auto v1 = valid_record();
  v1.schema_version = 1;
  v1.red_milli = v1.blue_milli = 0;
  v1.vignette_mapping_version.reset();
  v1.fringe_model_version.reset();
  const std::string v1_text = json::write_text(v1);
  EXPECT_EQ(v1_text.find("fringe_model_version"), std::string::npos);
  const auto v1_settings = lens_settings_from_record(*json::read_text<LensCorrectionRecordV1>(v1_text));
  ASSERT_TRUE(v1_settings.has_value());
  EXPECT_EQ(v1_settings->vignette_mapping_version, 1u);
  EXPECT_EQ(v1_settings->fringe_model_version, 0u);
  EXPECT_EQ(lens_record_from_settings(*v1_settings), v1);
}

TEST(LensRecord, RefusalsInOrder) {
  const EngineError newer = EngineError::invalid_parameter("lensCorrection.newerVersion");
  struct Case {
    const char* name;
    void (*change)(LensCorrectionRecordV1&);
    EngineError error;
  };
  const Case cases[] = {
      {"schema 1 with a mapping version", [](auto& r) { r.schema_version = 1, r.fringe_model_version.reset(); },
       newer},
      {"schema 2 with fringe model 2", [](auto& r) { r.fringe_model_version = 2; }, newer},
      {"schema 2 with mapping 3", [](auto& r) { r.vignette_mapping_version = 3; }, newer},
      {"schema 3", [](auto& r) { r.schema_version = 3; }, newer},
      {"source kind", [](auto& r) { r.source_kind = "auto"; }, newer},
      {"frame revision", [](auto& r) { r.frame.revision = 2; }, newer},
      {"encoding", [](auto& r) { r.frame.encoding = "linear"; }, newer},
      {"upper-case digest", [](auto& r) { r.frame.pixel_sha256 = std::string(64, 'A'); }, newer},
      {"63-digit digest", [](auto& r) { r.frame.pixel_sha256.pop_back(); }, newer},
      {"red beyond 100000", [](auto& r) { r.red_milli = 100001; }, newer},
      {"longer than 4096 bytes", [](auto& r) { r.frame.bit_depth = std::string(5000, 'u'); }, newer},
      {"schema 1 with fringe",
       [](auto& r) {
         r.schema_version = 1;
         r.vignette_mapping_version.reset();
         r.fringe_model_version.reset();
       },
       EngineError::unsupported_operation("lensCorrection.newerVersion")},
      {"float photo", [](auto& r) { r.frame.bit_depth = "f32"; },
       EngineError::unsupported_operation("lensCorrection.spaceUnsupported")},
      {"other depth", [](auto& r) { r.frame.bit_depth = "u12"; }, newer},
      {"zoom one bit off", [](auto& r) { r.zoom_bits ^= 1; },
       EngineError::unsupported_operation("lensCorrection.changed")},
      {"lens model range", [](auto& r) { r.strength_milli = 100001; },
       EngineError::invalid_parameter("invalid lens distortion parameters or window")},
      {"vignette midpoint range", [](auto& r) { r.midpoint_milli = 95001; },
       EngineError::invalid_parameter("invalid lens distortion parameters or window")},
      {"tiny photo", [](auto& r) { r.frame.width = 1; }, EngineError::unsupported_operation("lensCorrection.documentOnly")},
  };
  for (const Case& c : cases) {
    auto r = valid_record();
    c.change(r);
    const auto s = lens_settings_from_record(r);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name << ": " << s.error().display();
  }
}

TEST(LensRecord, BindsOnlyToThePhotoItWasMadeFor) {
  auto px = photo(8, 6, true);
  const auto digest = lens_source_digest(px, 8, 6, true, {});
  ASSERT_TRUE(digest.has_value());
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(px);
  const LensSource source{8, 6, 77, shared, *digest, true};

  auto record = valid_record();
  record.frame.width = 8;
  record.frame.height = 6;
  record.frame.pixel_sha256 = core::hex_lower(*digest);
  const auto bound = check_lens_record_source(record, source);
  ASSERT_TRUE(bound.has_value()) << bound.error().display();
  EXPECT_EQ(bound->frame.source_asset_id, 77u);
  EXPECT_EQ(bound->frame.pixels, shared);

  const EngineError changed = EngineError::invalid_parameter("lensCorrection.changed");
  auto other = record;
  other.frame.pixel_sha256 = core::sha256_hex(std::string_view("another photo"));
  EXPECT_EQ(check_lens_record_source(other, source).error(), changed);
  auto wider = record;
  wider.frame.width = 9;
  EXPECT_EQ(check_lens_record_source(wider, source).error(), changed);
  auto eight_bit = record;
  eight_bit.frame.bit_depth = "u8";
  EXPECT_EQ(check_lens_record_source(eight_bit, source).error(), changed);
}

TEST(LensRecord, ReaderRefusesForeignShapes) {
  const std::string good = json::write_text(valid_record());
  ASSERT_TRUE(json::read_text<LensCorrectionRecordV1>(good));
  std::string extra = good;
  extra.insert(1, "\"colour\":1,");
  EXPECT_FALSE(json::read_text<LensCorrectionRecordV1>(extra));
  std::string null_frame = good;
  const auto at = null_frame.find("\"frame\":");
  null_frame.replace(at, null_frame.find('}', at) - at + 1, "\"frame\":null");
  EXPECT_FALSE(json::read_text<LensCorrectionRecordV1>(null_frame));
  EXPECT_FALSE(json::read_text<LensCorrectionFrameV1>(R"({"revision":1,"width":1,"height":1,"bit_depth":16,)"
                                                      R"("encoding":"srgb_code","pixel_sha256":""})"));
}

TEST(LensSource, PreparedFromTheSinglePhoto) {
  std::vector<layers::Layer> stack(1);
  stack[0].size = {8, 6};
  stack[0].source_asset_id = 41;
  auto u16 = std::make_shared<const std::vector<std::uint8_t>>(photo(8, 6, true));
  auto f32 = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(8 * 6 * 16));
  std::shared_ptr<const std::vector<std::uint8_t>> stored = u16;
  LensSourceDocument doc{false, [&](std::uint64_t id) { return id == 41 ? stored : nullptr; }};
  const render_contract::RenderContractParams params;

  const auto source = prepare_lens_source(doc, stack, 8, 6, params, {});
  ASSERT_TRUE(source.has_value()) << source.error().display();
  EXPECT_EQ(source->source_asset_id, 41u);
  EXPECT_TRUE(source->sixteen_bit);
  EXPECT_EQ(source->pixels, u16);
  EXPECT_EQ(source->pixel_sha256, *lens_source_digest(*u16, 8, 6, true, {}));

  EXPECT_EQ(prepare_lens_source(doc, stack, 8, 6, params, [] { return true; }).error(),
            EngineError::unsupported_operation("lensCorrection.cancelled"));
  EXPECT_EQ(prepare_lens_source(doc, stack, 9, 6, params, {}).error(),
            EngineError::unsupported_operation("lensCorrection.documentOnly"));
  LensSourceDocument retouched = doc;
  retouched.retouch_state = true;
  EXPECT_EQ(prepare_lens_source(retouched, stack, 8, 6, params, {}).error(),
            EngineError::unsupported_operation("lensCorrection.retouchConflict"));
  stored = f32;
  EXPECT_EQ(prepare_lens_source(doc, stack, 8, 6, params, {}).error(),
            EngineError::unsupported_operation("lensCorrection.spaceUnsupported"));
  stored = nullptr;
  EXPECT_EQ(prepare_lens_source(doc, stack, 8, 6, params, {}).error(), EngineError::source_missing());
}

TEST(LensAdmission, OnlyASinglePhoto) {
  const EngineError document_only = EngineError::unsupported_operation("lensCorrection.documentOnly");
  struct Case {
    const char* name;
    std::function<void(std::vector<layers::Layer>&, render_contract::RenderContractParams&)> change;
    std::optional<EngineError> error;
  };
  const Case cases[] = {
      {"single photo", [](auto&, auto&) {}, std::nullopt},
      {"two layers", [](auto& l, auto&) { l.push_back(l[0]); }, document_only},
      {"no layer", [](auto& l, auto&) { l.clear(); }, document_only},
      {"offset (1, 0)", [](auto& l, auto&) { l[0].offset = {1, 0}; }, document_only},
      {"opacity 0.99", [](auto& l, auto&) { l[0].opacity = 0.99f; }, document_only},
      {"hidden", [](auto& l, auto&) { l[0].visible = false; }, document_only},
      {"multiply", [](auto& l, auto&) { l[0].blend = layers::BlendMode::Multiply; }, document_only},
      {"smaller than the canvas", [](auto& l, auto&) { l[0].size = {63, 48}; }, document_only},
      {"mask", [](auto& l, auto&) { l[0].mask.emplace(); }, document_only},
      {"shadow", [](auto& l, auto&) { l[0].display_effects.shadow.emplace(); }, document_only},
      {"transform", [](auto& l, auto&) { l[0].transform.rotation_degrees = 1; }, document_only},
      {"own exposure", [](auto& l, auto&) { l[0].tone.exposure_ev = 0.5f; }, document_only},
      {"document vignette 5", [](auto&, auto& p) { p.develop.vignette = 5; },
       EngineError::unsupported_operation("lensCorrection.legacyConflict")},
      {"document distortion", [](auto&, auto& p) { p.develop.distortion = -1; },
       EngineError::unsupported_operation("lensCorrection.legacyConflict")},
      {"document exposure", [](auto&, auto& p) { p.exposure_ev = 1; }, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<layers::Layer> stack(1);
    stack[0].size = {64, 48};
    render_contract::RenderContractParams params;
    c.change(stack, params);
    const auto r = check_lens_correction_admission(stack, 64, 48, params);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvo::engine::document
