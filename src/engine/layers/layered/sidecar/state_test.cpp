#include "engine/layers/layered/sidecar/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "engine/records/sidecar_probe.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;
using records::ProbeMode;

struct ProbeCase {
  const char* label;
  const char* text;
  ProbeMode mode;
  const char* probed;
  // none: fails with the duplicate-key refusal; otherwise the clean flag.
  std::optional<bool> clean;
};

TEST(SidecarStateKeys, ProbeTableInBothModes) {
  const auto both_true = ProbeMode::state_section;
  const auto both_false = ProbeMode::whole_document;
  const std::vector<ProbeCase> cases = {
      {"repeated layers, flags true", R"({"layers": [], "layers": []})", both_true, "opening", std::nullopt},
      {"repeated layers, flags false", R"({"layers": [], "layers": []})", both_false, "opening", std::nullopt},
      {"repeated version, flags true", R"({"version": 6, "version": 7})", both_true, "opening", true},
      {"repeated version, flags false", R"({"version": 6, "version": 7})", both_false, "opening", std::nullopt},
      {"repetition inside a layer row", R"({"layers": [{"a": 1, "a": 2}]})", both_true, "opening", std::nullopt},
      {"repetition inside retouch, probing opening", R"({"retouch": {"a": 1, "a": 2}})", both_true, "opening", true},
      {"repetition inside redEye, probing redEye", R"({"redEye": {"x": {"a": 1, "a": 2}}})", both_true, "redEye",
       false},
      {"repetition inside retouch, probing redEye", R"({"retouch": {"a": 1, "a": 2}, "redEye": {}})", both_true,
       "redEye", true},
      {"flags false: repetition inside retouch", R"({"retouch": {"a": 1, "a": 2}})", both_false, "opening",
       std::nullopt},
      {"flags false: retouch nested in opening", R"({"opening": {"retouch": {"a": 1, "a": 2}}})", both_false,
       "opening", false},
  };
  for (const auto& c : cases) {
    auto r = records::probe_sidecar_state_keys(c.text, c.mode, c.probed);
    if (!c.clean) {
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_TRUE(r.error().to_string().starts_with(records::duplicate_state_key)) << c.label;
    } else {
      ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.clean) << c.label;
    }
  }
}

TEST(SidecarStateKeys, CheckRefusesTrailingTextAndRepeatsOutsideStateSections) {
  EXPECT_FALSE(check_sidecar_state_keys(R"({"version": 6, "version": 6, "opening": {"a": 1, "a": 1}})"));
  EXPECT_TRUE(check_sidecar_state_keys(R"({"version": 6} x)"));
  EXPECT_TRUE(check_sidecar_state_keys(R"({"version": 6}})"));
  auto repeated = check_sidecar_state_keys(R"({"groups": {"a": 1, "a": 2}})");
  ASSERT_TRUE(repeated);
  EXPECT_TRUE(repeated->to_string().starts_with(records::duplicate_state_key));
}

TEST(SidecarStateKeys, EachSectionFilterDropsOnlyItsOwnSection) {
  const json::Value red_eye = json::parse(R"({"eyes": []})").value();
  const json::Value retouch = json::parse(R"({"spots": []})").value();
  const std::string repeat_in_red_eye = R"({"redEye": {"eyes": [], "eyes": []}, "retouch": {"spots": []}})";
  EXPECT_TRUE(keep_red_eye_section(repeat_in_red_eye, red_eye).is_null());
  EXPECT_EQ(keep_retouch_section(repeat_in_red_eye, retouch), retouch);

  const std::string repeat_in_retouch = R"({"redEye": {"eyes": []}, "retouch": {"spots": [], "spots": []}})";
  EXPECT_EQ(keep_red_eye_section(repeat_in_retouch, red_eye), red_eye);
  EXPECT_TRUE(keep_retouch_section(repeat_in_retouch, retouch).is_null());

  // A text the probe refuses keeps neither section.
  EXPECT_TRUE(keep_red_eye_section(R"({"redEye": {}, "layers": 1, "layers": 2})", red_eye).is_null());
}

TEST(AutoWbProvenance, ReadsItsMembersStrictly) {
  const std::string full = R"({"schema_version": 1, "algorithm_revision": 2, "domain": "raw_linear",
      "resolved_bits": 7, "raw_baseline_bits": 9, "source_kind": "psd_sha256", "source_fingerprint": "ab"})";
  auto record = json::read_value<AutoWbProvenance>(json::parse(full).value());
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
  EXPECT_EQ(record->raw_baseline_bits, 9u);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"schema_version": 1, "algorithm_revision": 2, "domain": "d", "resolved_bits": 7,
          "source_kind": "psd_sha256", "source_fingerprint": "ab"})",
       ""},
      {R"({"schema_version": 1, "algorithm_revision": 2, "resolved_bits": 7,
          "source_kind": "psd_sha256", "source_fingerprint": "ab"})",
       "missing field `domain`"},
      {R"({"schema_version": 1, "algorithm_revision": 2, "domain": "d", "resolved_bits": 7,
          "source_kind": "psd_sha256", "source_fingerprint": "ab", "extra": 1})",
       "unknown field `extra`"},
  };
  for (const auto& [text, refusal] : cases) {
    auto r = json::read_value<AutoWbProvenance>(json::parse(text).value());
    if (refusal.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_FALSE(r->raw_baseline_bits.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_TRUE(r.error().to_string().starts_with(refusal)) << r.error().to_string();
    }
  }
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
