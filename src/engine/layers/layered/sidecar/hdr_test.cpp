#include "engine/layers/layered/sidecar/hdr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "engine/layers/layered/sidecar/probes.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;

HdrMergeProvenanceV1 provenance(std::uint32_t w = 40, std::uint32_t h = 30) {
  HdrMergeProvenanceV1 p;
  p.algorithm = "debevec";
  p.alignment = "mtb";
  p.working_space = "linear_rec2020";
  p.size = {w, h};
  p.sources = {json::parse(R"({"name": "a.dng"})").value(), json::parse(R"({"name": "b.dng"})").value()};
  p.sorted_indices = {1, 0};
  return p;
}

std::string sidecar(std::string_view version, std::string_view extra, const HdrMergeProvenanceV1* p) {
  std::string s = "{\"version\": " + std::string(version) + ", \"layers\": []";
  if (p) s += ", \"hdr_merge\": " + json::write_text(*p);
  if (!extra.empty()) s += ", " + std::string(extra);
  return s + "}";
}

TEST(HdrUnwrap, OrdinarySidecarPassesThrough) {
  for (const char* version : {"5", "08", "\"8\""}) {
    const std::string text = sidecar(version, "", nullptr);
    auto r = unwrap_hdr_sidecar(text, false, 40, 30);
    ASSERT_TRUE(r.has_value()) << version << ": " << r.error().text();
    EXPECT_EQ(r->text, text);
    EXPECT_EQ(r->version, 0u);
    EXPECT_FALSE(r->provenance.has_value());
  }
}

TEST(HdrUnwrap, RefusalTable) {
  const auto p = provenance();
  const auto transposed = provenance(30, 40);
  auto newer = provenance();
  newer.schema_version = 2;
  struct Case {
    const char* label;
    std::string text;
    bool marker;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"version 5 with hdr_merge", sidecar("5", "", &p), false, "HDR PSD/sidecar pair is missing or mismatched"},
      {"version 5 with the marker", sidecar("5", "", nullptr), true, "HDR PSD/sidecar pair is missing or mismatched"},
      {"leading zero is not 8", sidecar("08", "", &p), true, "HDR PSD/sidecar pair is missing or mismatched"},
      {"version 8 without the marker", sidecar("8", "", &p), false, "HDR PSD/sidecar pair is missing or mismatched"},
      {"two version members", sidecar("8", "\"version\": 8", &p), true,
       "HDR PSD/sidecar pair is missing or mismatched"},
      {"version 8 without hdr_merge", sidecar("8", "", nullptr), true, "missing HDR source information"},
      {"transposed size", sidecar("8", "", &transposed), true, "HDR source dimensions differ from PSD canvas"},
      {"newer provenance", sidecar("8", "", &newer), true, "hdr.newer_settings"},
  };
  for (const auto& c : cases) {
    auto r = unwrap_hdr_sidecar(c.text, c.marker, 40, 30);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::InvalidParameter) << c.label;
    EXPECT_EQ(r.error().text(), c.refusal) << c.label;
  }
}

TEST(HdrUnwrap, BrokenTextsAreInputOutputFailures) {
  const auto p = provenance();
  const std::vector<std::string> texts = {
      sidecar("8", "\"layers\": []", &p),         // repeated member
      sidecar("8", "", &p) + " trailing",          // trailing text
      sidecar("8", "\"hdr_merge\": 1", &p),        // repeated hdr_merge
  };
  for (const auto& text : texts) {
    auto r = unwrap_hdr_sidecar(text, true, 40, 30);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::InternalError) << text;
    EXPECT_TRUE(r.error().text().starts_with("layered document IO: ")) << r.error().text();
  }
  auto missing = unwrap_hdr_sidecar(sidecar("8", "", nullptr).insert(1, "\"hdr_merge\": {\"schema_version\": 1}, "),
                                    true, 40, 30);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "layered document IO: missing field `algorithm`");
}

TEST(HdrUnwrap, EffectiveVersionFollowsTheWrappedSections) {
  const auto p = provenance();
  const std::string mask_guard = R"("geometry": {"native_render_features": ["local_mask_composite_v1"]})";
  struct Case {
    std::string extra;
    std::uint32_t version;
  };
  const std::vector<Case> cases = {
      {"\"transform_originals\": [], " + mask_guard, 6},
      {mask_guard, 7},
      {R"("geometry": {"native_render_features": ["curve_points_v1"]})", 5},
      {"", 5},
  };
  for (const auto& c : cases) {
    auto r = unwrap_hdr_sidecar(sidecar("8", c.extra, &p), true, 40, 30);
    ASSERT_TRUE(r.has_value()) << c.extra << ": " << r.error().text();
    EXPECT_EQ(r->version, c.version) << c.extra;
    EXPECT_EQ(r->provenance, p);
    EXPECT_EQ(json_top_level_integer_texts(r->text, "version"),
              (std::vector<std::optional<std::string>>{std::to_string(c.version)}));
    EXPECT_TRUE(json_has_top_level_key(r->text, "hdr_merge"));
  }
}

TEST(HdrUnwrap, ProvenanceSizeLimit) {
  // Pad the provenance with a source text so that its compact form is exactly
  // at, then one byte past, the limit.
  auto p = provenance();
  p.sources = {json::Value(std::string())};
  const std::uint64_t base = json::count_size(p).value();
  for (std::uint64_t target : {hdr_provenance_size_limit, hdr_provenance_size_limit + 1}) {
    p.sources = {json::Value(std::string(target - base, 'x'))};
    ASSERT_EQ(json::count_size(p).value(), target);
    auto r = unwrap_hdr_sidecar(sidecar("8", "", &p), true, 40, 30);
    if (target == hdr_provenance_size_limit) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "HDR source information exceeds size limit");
    }
  }
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
