#include "engine/layers/layered/sidecar/folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;

FolderSection sample(bool with_stack, bool with_collage) {
  FolderSection s;
  if (with_stack) s.stack_ids = {11, 12, 13};
  s.next_id = 3;
  s.groups.push_back({1, "Outer", std::nullopt, {11, 12}, true, false, true});
  s.groups.push_back({2, "Inner \"q\"", 1, {12}, false, true, false});
  if (with_collage) {
    Collage c;
    c.template_id = "grid_2x2";
    c.style = {8, 16, 4, {255, 250, 240, 255}};
    c.background = 13;
    c.slots = {{11, std::nullopt, 1.0f, {0, 0}}, {12, 7, 1.5f, {-0.25f, 0.5f}}};
    s.collage = c;
  }
  return s;
}

TEST(FolderSection, RoundTripsWithAndWithoutOptionalParts) {
  for (bool with_stack : {false, true}) {
    for (bool with_collage : {false, true}) {
      const FolderSection s = sample(with_stack, with_collage);
      const json::Value v = s.to_value();
      const auto& o = *v.as_object();
      EXPECT_EQ(o.contains("stack_ids"), with_stack);
      EXPECT_EQ(o.contains("collage"), with_collage);
      EXPECT_TRUE(o.contains("next_id"));
      EXPECT_TRUE(o.contains("groups"));
      // Every group is written with all its members, a top-level one with a null parent.
      const auto& first = *o.at("groups").as_array()->at(0).as_object();
      EXPECT_EQ(first.size(), 7u);
      EXPECT_TRUE(first.at("parent").is_null());
      auto back = FolderSection::from_value(json::parse(json::write(v)).value());
      ASSERT_TRUE(back.has_value()) << back.error().to_string();
      EXPECT_EQ(*back, s);
    }
  }
}

TEST(FolderSection, ReadingDefaultsAndRefusals) {
  auto minimal = FolderSection::from_value(
      json::parse(R"({"version": 1, "groups": [{"id": 1, "name": "G", "visible": true, "locked": false,
                      "members": [4], "future": 1}], "other": []})")
          .value());
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_TRUE(minimal->stack_ids.empty());
  EXPECT_EQ(minimal->next_id, 0u);
  EXPECT_FALSE(minimal->groups[0].collapsed);
  EXPECT_FALSE(minimal->groups[0].parent.has_value());
  EXPECT_FALSE(minimal->collage.has_value());

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"groups": []})", "missing field `version`"},
      {R"({"version": 1, "groups": [{"id": 1, "name": "G", "visible": true, "members": []}]})",
       "missing field `locked`"},
      {R"({"version": 1, "stack_ids": [1, -2]})", "invalid value"},
      {R"([1, [], 0, []])", "invalid type: sequence, expected struct FolderSection"},
      {R"("groups")", "invalid type"},
  };
  for (const auto& [text, refusal] : refused) {
    auto r = FolderSection::from_value(json::parse(text).value());
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().to_string().starts_with(refusal)) << r.error().to_string();
  }
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
