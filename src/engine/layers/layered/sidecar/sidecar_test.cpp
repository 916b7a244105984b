#include "engine/layers/layered/sidecar/sidecar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;

json::Value value_of(const auto& record) { return json::write_value(record); }

// A layer row as the writer stores it, with chosen members taken out.
json::Value layer_row(std::uint64_t index, std::initializer_list<std::string_view> drop = {}) {
  SidecarLayer row;
  row.index = index;
  row.name = "Layer " + std::to_string(index);
  row.tone_scope = ToneScope::below;
  json::Value v = value_of(row);
  for (auto key : drop) v.as_object()->erase(std::string(key));
  return v;
}

// The smallest sidecar: the four required members.
json::Value minimal() {
  json::Object o;
  o["version"] = json::Value(std::uint64_t{6});
  o["psd_sha256"] = json::Value(std::string(64, 'a'));
  o["document_tone"] = value_of(render_contract::RenderContractParams{});
  o["layers"] = json::Value(json::Array{layer_row(0)});
  return json::Value(std::move(o));
}

TEST(Sidecar, MinimalObjectReadsWithDefaults) {
  auto sidecar = Sidecar::deserialize(minimal());
  ASSERT_TRUE(sidecar.has_value()) << sidecar.error().to_string();
  EXPECT_EQ(sidecar->version, 6u);
  EXPECT_EQ(sidecar->geometry, geometry::DevelopGeometry{});
  EXPECT_FALSE(sidecar->geometry.crop.has_value());
  EXPECT_EQ(sidecar->geometry.rotation, 0);
  EXPECT_TRUE(sidecar->geometry.perspective.is_zero());
  EXPECT_TRUE(sidecar->geometry.native_render_features.empty());
  EXPECT_FALSE(sidecar->geometry.lens_correction.has_value());
  EXPECT_EQ(sidecar->vectors.schema_version, 1u);
  EXPECT_EQ(sidecar->vectors.coordinate_space, "fabric_host_v1");
  EXPECT_TRUE(sidecar->vectors.objects.empty());
  EXPECT_TRUE(sidecar->local_mask_rasters.empty());
  EXPECT_TRUE(sidecar->local_source_v1_resources.empty());
  ASSERT_EQ(sidecar->layers.size(), 1u);
  EXPECT_EQ(sidecar->layers[0].tone_scope, ToneScope::below);
}

TEST(Sidecar, MissingMembersAreNamedInOrder) {
  struct Case {
    std::vector<std::string> drop;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"version", "layers"}, "version"},
      {{"psd_sha256", "document_tone"}, "psd_sha256"},
      {{"document_tone", "layers"}, "document_tone"},
      {{"layers"}, "layers"},
  };
  for (const auto& c : cases) {
    json::Value v = minimal();
    for (const auto& key : c.drop) v.as_object()->erase(key);
    auto sidecar = Sidecar::deserialize(v);
    ASSERT_FALSE(sidecar.has_value()) << c.named;
    EXPECT_EQ(sidecar.error().to_string(), "missing field `" + c.named + "`");
  }
}

TEST(Sidecar, UnknownSectionsDoNotDisturbTheRecord) {
  json::Value v = minimal();
  auto& o = *v.as_object();
  o["groups"] = json::parse(R"({"groups": [], "stack_ids": [1]})").value();
  o["opening"] = json::parse(R"({"anything": [1, 2, {"x": null}]})").value();
  o["future_section"] = json::Value(true);
  auto with = Sidecar::deserialize(v);
  auto without = Sidecar::deserialize(minimal());
  ASSERT_TRUE(with.has_value()) << with.error().to_string();
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(*with, *without);
}

TEST(Sidecar, LayerRowDefaultsAndRefusals) {
  // Rows written before the scope was stored mean a layer's own adjustment.
  json::Value v = minimal();
  (*v.as_object())["layers"] =
      json::Value(json::Array{layer_row(0, {"tone_scope", "locked", "lock_alpha"}), layer_row(1)});
  auto sidecar = Sidecar::deserialize(v);
  ASSERT_TRUE(sidecar.has_value()) << sidecar.error().to_string();
  EXPECT_EQ(sidecar->layers[0].tone_scope, ToneScope::layer);
  EXPECT_FALSE(sidecar->layers[0].locked);
  EXPECT_FALSE(sidecar->layers[0].lock_alpha);
  EXPECT_EQ(sidecar->layers[1].tone_scope, ToneScope::below);

  (*v.as_object())["layers"] = json::Value(json::Array{layer_row(0, {"opacity"})});
  auto refused = Sidecar::deserialize(v);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "missing field `opacity`");
}

TEST(Sidecar, ArrayFormTakesSixToEightMembers) {
  const json::Value object = minimal();
  const auto& o = *object.as_object();
  const json::Array full = {o.at("version"),
                            o.at("psd_sha256"),
                            o.at("document_tone"),
                            value_of(geometry::DevelopGeometry{}),
                            value_of(VectorSnapshot{}),
                            o.at("layers"),
                            json::Value(json::Array{}),
                            json::Value(json::Array{})};
  const auto expected = Sidecar::deserialize(object);
  ASSERT_TRUE(expected.has_value());
  for (std::size_t n = 5; n <= 9; ++n) {
    json::Array items(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 8)));
    if (n == 9) items.push_back(json::Value(json::Array{}));
    auto sidecar = Sidecar::deserialize(json::Value(items));
    if (n >= 6 && n <= 8) {
      ASSERT_TRUE(sidecar.has_value()) << n << ": " << sidecar.error().to_string();
      EXPECT_EQ(*sidecar, *expected) << n;
    } else {
      EXPECT_FALSE(sidecar.has_value()) << n;
    }
  }
}

TEST(Sidecar, OtherJsonTypesAreRefused) {
  for (const char* text : {"6", "\"sidecar\"", "null", "true"}) {
    auto sidecar = Sidecar::deserialize(json::parse(text).value());
    ASSERT_FALSE(sidecar.has_value()) << text;
    EXPECT_NE(sidecar.error().to_string().find("expected struct Sidecar"), std::string::npos)
        << sidecar.error().to_string();
  }
}

TEST(Sidecar, WrittenRecordReadsBack) {
  Sidecar s;
  s.version = 8;
  s.psd_sha256 = sha256_lower_hex("psd bytes");
  s.document_tone.exposure_ev = 0.5f;
  s.geometry.rotation = 90;
  s.geometry.flip_h = true;
  s.vectors.schema_version = 2;
  s.vectors.objects.push_back(json::parse(R"({"kind": "arrow"})").value());
  SidecarLayer row;
  row.index = 0;
  row.name = "Base";
  row.tone_scope = ToneScope::below;
  row.locked = true;
  s.layers.push_back(row);
  s.local_mask_rasters.push_back({7, 2, 3, "iVBORw0KGgo="});
  const std::string text = json::write_text(s, {.pretty = true});
  auto back = Sidecar::deserialize(json::parse(text).value());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

TEST(Sidecar, DigestAndPath) {
  EXPECT_EQ(sha256_lower_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sidecar_path_for("/photos/photo.psd"), std::filesystem::path("/photos/photo.psd.qor.json"));
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
