#pragma once
// The state sections of a sidecar (`opening`, `retouch`, `redEye`) and the
// automatic white balance record. Repeated member names are found on the raw
// text by the duplicate-key probe before the text is parsed (a parsed object
// keeps only the last of them): anywhere outside a state section they refuse
// the sidecar; inside the portrait sections they drop just that section.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/json/value.h"

namespace orvo::engine::layers::sidecar {

// The probe's failure for a sidecar text, or none: repeated `version` members
// at the top level and repetitions inside the state sections pass here.
std::optional<core::json::Error> check_sidecar_state_keys(std::string_view text);

// `section` (the value of `redEye`, respectively `retouch`) when no member
// name repeats inside that section of `text` and the text probes clean,
// otherwise JSON null.
core::json::Value keep_red_eye_section(std::string_view text, core::json::Value section);
core::json::Value keep_retouch_section(std::string_view text, core::json::Value section);

// How the automatic white balance of a document was found (`auto_wb`).
struct AutoWbProvenance {
  std::uint32_t schema_version = 1;
  std::uint32_t algorithm_revision = 0;
  std::string domain;
  std::uint64_t resolved_bits = 0;
  std::optional<std::uint64_t> raw_baseline_bits;
  std::string source_kind;
  std::string source_fingerprint;
  bool operator==(const AutoWbProvenance&) const = default;
};

constexpr auto describe_json(std::type_identity<AutoWbProvenance>) {
  namespace json = core::json;
  using T = AutoWbProvenance;
  return json::record<T>("AutoWbProvenance", json::field("schema_version", &T::schema_version),
                         json::field("algorithm_revision", &T::algorithm_revision),
                         json::field("domain", &T::domain), json::field("resolved_bits", &T::resolved_bits),
                         json::field("raw_baseline_bits", &T::raw_baseline_bits).skip_if_none(),
                         json::field("source_kind", &T::source_kind),
                         json::field("source_fingerprint", &T::source_fingerprint))
      .strict();
}

}  // namespace orvo::engine::layers::sidecar
