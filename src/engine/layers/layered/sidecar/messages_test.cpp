#include "engine/layers/layered/sidecar/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"

namespace orvo::engine::layers::sidecar {
namespace {

TEST(SidecarMessages, ParseVersionText) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"6", 6u},           {"+8", 8u},          {"08", 8u},         {"0", 0u},
      {"4294967295", 4294967295u},              {"4294967296", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt}, {"-1", std::nullopt}, {"6 ", std::nullopt},
      {"6.0", std::nullopt}, {"++6", std::nullopt}, {"0x6", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version_text(text), expected) << text;
}

TEST(SidecarMessages, Texts) {
  EXPECT_TRUE(check_adjustment_scope_version(5).has_value());
  EXPECT_TRUE(check_adjustment_scope_version(7).has_value());
  auto v6 = check_adjustment_scope_version(6);
  ASSERT_FALSE(v6.has_value());
  EXPECT_EQ(v6.error().text(), "PSD requires a v5 QOR sidecar (adjustment scope); found version 6");

  EXPECT_FALSE(sidecar_section_error(false, "6", "bad").has_value());
  auto section = sidecar_section_error(true, "6", "invalid geometry guard: x");
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->kind(), EngineError::Kind::InvalidParameter);
  EXPECT_EQ(section->text(), "Invalid v6 QOR sidecar: invalid geometry guard: x");

  const auto error = core::json::parse("{").error();
  EXPECT_EQ(malformed_sidecar_error(std::nullopt, error).text(),
            "Invalid v5 QOR sidecar: malformed JSON: " + error.to_string());
  EXPECT_EQ(malformed_sidecar_error("7", error).text(), "Invalid v7 QOR sidecar: malformed JSON: " + error.to_string());

  const auto io = internal_from_json(error);
  EXPECT_EQ(io.kind(), EngineError::Kind::InternalError);
  EXPECT_EQ(io.text(), "layered document IO: " + error.to_string());
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
