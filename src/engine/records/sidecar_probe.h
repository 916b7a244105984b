#pragma once
// The duplicate-key probe that every reader of a companion sidecar, photo
// recipe or their transfer texts runs on the text first. It walks the JSON
// text once with the strict reader's lexer, builds nothing, and reports
// member names repeated within one object.
//
// Whole-document mode: any repeated name fails with "duplicate QOR sidecar
// state key". State-section mode (named key `opening`, `retouch` or
// `redEye`): the outermost object may repeat `version`; a repeated name inside
// one of the three state sections does not fail, and the result turns false
// when it lies inside the named key's section, so the caller drops just that
// section. In either mode a member named `opening`, `retouch` or `redEye`
// nested inside the named key's section (and not already inside a state
// section) opens a state section there. Malformed text, trailing characters and nesting deeper than 127
// levels fail with the JSON reader's own errors, exactly where the reader
// would.

#include <expected>
#include <string_view>

#include "core/json/value.h"

namespace orvo::engine::records {

inline constexpr std::string_view duplicate_state_key = "duplicate QOR sidecar state key";

enum class ProbeMode : bool { whole_document, state_section };

// True when clean; false when the named state section holds a repeated name
// (state-section mode only).
std::expected<bool, core::json::Error> probe_sidecar_state_keys(std::string_view text,
                                                                ProbeMode mode,
                                                                std::string_view named_key);

}  // namespace orvo::engine::records
