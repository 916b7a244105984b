#include "engine/records/sidecar_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"

namespace orvo::engine::records {
namespace {

// "ok", "false" or the error text, for both modes.
std::string outcome(const std::string& text, ProbeMode mode, std::string_view key) {
  auto r = probe_sidecar_state_keys(text, mode, key);
  if (!r) return r.error().to_string();
  return *r ? "ok" : "false";
}

TEST(SidecarProbe, EdgeRowsInBothModes) {
  struct Row {
    std::string text;
    std::string key;
    std::string whole;    // whole-document mode
    std::string section;  // state-section mode
  };
  const std::string dup = "duplicate QOR sidecar state key";
  const std::vector<Row> rows = {
      {R"({"version":1,"version":2})", "opening", dup + " at line 1 column 22", "ok"},
      {R"({"opening":{},"opening":{}})", "opening", dup + " at line 1 column 23",
       dup + " at line 1 column 23"},
      {R"({"opening":{"a":1,"a":2}})", "opening", dup + " at line 1 column 21", "false"},
      {R"({"opening":{"a":1,"a":2}})", "retouch", dup + " at line 1 column 21", "ok"},
      {R"({"retouch":[{"x":1,"x":2}]})", "retouch", dup + " at line 1 column 22", "false"},
      {R"({"redEye":{"deep":[[{"q":null,"q":[]}]]}})", "redEye", dup + " at line 1 column 33",
       "false"},
      {R"({"other":{"a":1,"a":2}})", "opening", dup + " at line 1 column 19",
       dup + " at line 1 column 19"},
      {R"([{"opening":{"a":1,"a":2}}])", "opening", dup + " at line 1 column 22",
       dup + " at line 1 column 22"},
      {R"({"opening":null,"x":[null,true,false,-1.5e3,"\u00e9"]})", "opening", "ok", "ok"},
      {R"({"opening":{"a":1}} x)", "opening", "trailing characters at line 1 column 21",
       "trailing characters at line 1 column 21"},
      {R"({"opening":{"a":1,}})", "opening", "trailing comma at line 1 column 19",
       "trailing comma at line 1 column 19"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(outcome(r.text, ProbeMode::whole_document, r.key), r.whole) << r.text;
    EXPECT_EQ(outcome(r.text, ProbeMode::state_section, r.key), r.section) << r.text;
  }
}

// The probe refuses exactly what the reader refuses (duplicates aside), at the
// same place, including the nesting limit.
TEST(SidecarProbe, AgreesWithTheReaderOnMalformedTextAndNesting) {
  std::vector<std::string> texts = {
      "",
      " ",
      "{",
      "[",
      "]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "[1,]",
      "[1 2]",
      "{1:2}",
      "tru",
      "nul",
      "-",
      "01",
      "1.",
      "1e",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"a",
      "[\"\x01\"]",
      "{\"a\":1,}",
      "1e400",
      "[[]]]",
      "{\"a\":[{\"b\":{}}]}",
      "\xff",
      "\"\xc3\x28\"",
  };
  for (int depth : {126, 127, 128, 129}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "0" + std::string(depth, '}');
    texts.push_back(objects);
  }
  for (const auto& t : texts) {
    auto parsed = core::json::parse(t);
    auto probed = probe_sidecar_state_keys(t, ProbeMode::whole_document, "opening");
    ASSERT_EQ(parsed.has_value(), probed.has_value()) << t;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), probed.error()) << t;
    }
  }
  // 127 levels read, 128 do not.
  EXPECT_TRUE(probe_sidecar_state_keys(std::string(127, '[') + std::string(127, ']'),
                                       ProbeMode::whole_document, "")
                  .has_value());
  EXPECT_FALSE(probe_sidecar_state_keys(std::string(128, '[') + std::string(128, ']'),
                                        ProbeMode::whole_document, "")
                   .has_value());
}

}  // namespace
}  // namespace orvo::engine::records
