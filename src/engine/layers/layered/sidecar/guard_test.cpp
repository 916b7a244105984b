#include "engine/layers/layered/sidecar/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "engine/document/geometry_record.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;

geometry::DevelopGeometry read_geometry(std::string_view text) {
  auto g = json::read_text<geometry::DevelopGeometry>(text);
  EXPECT_TRUE(g.has_value()) << text << ": " << (g ? "" : g.error().to_string());
  return g.value_or(geometry::DevelopGeometry{});
}

struct GuardCase {
  const char* label;
  std::uint32_t version;
  std::string geometry;  // the stored `geometry` member
  const char* refusal;   // nullptr: accepted
};

TEST(GeometryGuard, DecodeTable) {
  const std::vector<GuardCase> cases = {
      {"v4 without extended fields", 4, R"({"rotation": 90})", nullptr},
      {"v4 with straighten 0", 4, R"({"straighten_millidegrees": 0})", nullptr},
      {"v4 with straighten 1500", 4, R"({"straighten_millidegrees": 1500})",
       "extended geometry fields require a v5 sidecar"},
      {"v4 with an all-zero perspective member", 4, R"({"perspective": {}})",
       "extended geometry fields require a v5 sidecar"},
      {"v4 with a guard", 4, R"({"native_render_features": ["curve_points_v1"]})",
       "extended geometry fields require a v5 sidecar"},
      {"v5 straighten with its guard", 5,
       R"({"straighten_millidegrees": 1500, "native_render_features": ["straighten_v1"]})", nullptr},
      {"straighten without its guard", 5, R"({"straighten_millidegrees": 1500})",
       "straighten requires its StraightenV1 guard"},
      {"unsorted guard", 5,
       R"({"straighten_millidegrees": 1500, "native_render_features": ["straighten_v1", "curve_points_v1"]})",
       "native render feature guard must be sorted and unique"},
      {"repeated guard entry", 5, R"({"native_render_features": ["curve_points_v1", "curve_points_v1"]})",
       "native render feature guard must be sorted and unique"},
      {"reserved below_scope", 5, R"({"native_render_features": ["below_scope"]})",
       "reserved native render feature in guard"},
      {"reserved raster_local_masks", 6, R"({"native_render_features": ["raster_local_masks"]})",
       "reserved native render feature in guard"},
      {"lens guard without a lens record", 6, R"({"native_render_features": ["lens_correction_v1"]})",
       "lensCorrection.newerVersion"},
      {"lens geometry guard without a lens record", 6, R"({"native_render_features": ["lens_geometry_v1"]})",
       "lensCorrection.newerVersion"},
      {"perspective without its guard", 6, R"({"perspective": {"vertical_milli": 5}})",
       "perspective requires exactly its PerspectiveV1 guard"},
      {"perspective guard without perspective", 6, R"({"native_render_features": ["perspective_v1"]})",
       "perspective requires exactly its PerspectiveV1 guard"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.geometry).value();
    const bool perspective_member = value.as_object()->contains("perspective");
    auto result = decode_geometry_guard(c.version, read_geometry(c.geometry), perspective_member);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << (result ? "" : result.error().text());
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().kind(), EngineError::Kind::InvalidParameter) << c.label;
      EXPECT_EQ(result.error().text(), c.refusal) << c.label;
    }
  }
}

TEST(GeometryGuard, LensRecordNeedsTheGuardOfItsVersion) {
  using F = records::NativeRenderFeature;
  struct Case {
    std::uint32_t record_version;
    std::vector<F> guard;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {1, {F::lens_correction_v1}, true},
      {2, {F::lens_correction_v2}, true},
      {1, {F::lens_correction_v2}, false},
      {2, {F::lens_correction_v1}, false},
      {1, {}, false},
      {3, {F::lens_correction_v1, F::lens_correction_v2}, false},
  };
  for (const auto& c : cases) {
    geometry::DevelopGeometry g;
    g.lens_correction = geometry::LensCorrectionSettings{};
    g.lens_correction->schema_version = c.record_version;
    g.native_render_features = c.guard;
    auto r = decode_geometry_guard(6, g, false);
    EXPECT_EQ(r.has_value(), c.accepted) << c.record_version;
    if (!r) {
      EXPECT_EQ(r.error().text(), "lensCorrection.newerVersion");
    }
  }
}

TEST(GeometryGuard, PerspectiveBounds) {
  struct Bound {
    std::int32_t geometry::PerspectiveParams::*member;
    std::int32_t last_in, first_out;
  };
  using P = geometry::PerspectiveParams;
  const std::vector<Bound> bounds = {
      {&P::vertical_milli, 1000, 1001},      {&P::vertical_milli, -1000, -1001},
      {&P::horizontal_milli, 1000, 1001},    {&P::horizontal_milli, -1000, -1001},
      {&P::rotate_millidegrees, 10000, 10001}, {&P::rotate_millidegrees, -10000, -10001},
      {&P::aspect_milli, 1000, 1001},        {&P::aspect_milli, -1000, -1001},
      {&P::scale_milli, 1000, 1001},         {&P::scale_milli, -500, -501},
      {&P::offset_x_milli, 500, 501},        {&P::offset_x_milli, -500, -501},
      {&P::offset_y_milli, 500, 501},        {&P::offset_y_milli, -500, -501},
  };
  for (const auto& b : bounds) {
    geometry::DevelopGeometry g;
    g.native_render_features = {records::NativeRenderFeature::perspective_v1};
    g.perspective.*(b.member) = b.last_in;
    auto in = decode_geometry_guard(6, g, true);
    ASSERT_TRUE(in.has_value()) << b.last_in << ": " << in.error().text();
    EXPECT_TRUE(in->transform_in_force);
    g.perspective.*(b.member) = b.first_out;
    auto out = decode_geometry_guard(6, g, true);
    ASSERT_FALSE(out.has_value()) << b.first_out;
    EXPECT_EQ(out.error().text(), "lens.perspective.outOfRange");
  }
}

TEST(GeometryGuard, PerspectiveRecordRefusesUnknownMembers) {
  EXPECT_FALSE(json::read_text<geometry::PerspectiveParams>(R"({"tilt_milli": 3})").has_value());
  auto positional = json::read_text<geometry::PerspectiveParams>("[1, 2, 3]");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->rotate_millidegrees, 3);
}

TEST(GeometryGuard, EncodeChecksTheListAndRoundTrips) {
  using F = records::NativeRenderFeature;
  geometry::DevelopGeometry g;
  g.straighten_millidegrees = -2500;
  g.perspective.scale_milli = -500;
  const std::vector<F> features = {F::curve_points_v1, F::straighten_v1, F::perspective_v1};
  auto written = encode_geometry_guard(g, features);
  ASSERT_TRUE(written.has_value());
  const std::string text = json::write_text(*written);
  auto back = decode_geometry_guard(6, read_geometry(text), true);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->geometry, *written);

  const std::vector<std::pair<std::vector<F>, std::string>> refused = {
      {{F::straighten_v1, F::curve_points_v1}, "native render feature guard must be sorted and unique"},
      {{F::straighten_v1, F::straighten_v1}, "native render feature guard must be sorted and unique"},
      {{F::below_scope}, "reserved native render feature in guard"},
  };
  for (const auto& [list, text_expected] : refused) {
    auto r = encode_geometry_guard(g, list);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), text_expected);
  }
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
