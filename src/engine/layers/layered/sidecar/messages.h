#pragma once
// The error texts the layered open and save show for a sidecar and its PSD,
// and the small parsing helpers of the pair reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "engine/error/engine_error.h"

namespace orvo::engine::layers::sidecar {

// Input/output, codec and JSON failures of the layered open and save:
// InternalError "layered document IO: {error}".
EngineError internal_from_text(std::string_view error);
EngineError internal_from_json(const core::json::Error& error);

// Nothing for versions 5 and 7, which carry the adjustment scope; otherwise
// the refusal naming the version found.
std::expected<void, EngineError> check_adjustment_scope_version(std::uint32_t version);

// "Invalid v{version} QOR sidecar: {message}" for a sidecar that carries
// resources; none for one that does not (the pair then counts as absent).
std::optional<EngineError> sidecar_section_error(bool resource_bearing, std::string_view version_text,
                                                 std::string_view message);

// "Invalid v{version} QOR sidecar: malformed JSON: {error}"; the version
// text is "5" when none is known.
EngineError malformed_sidecar_error(std::optional<std::string_view> version_text, const core::json::Error& error);

// A version text: an optional "+", then ASCII digits whose value fits 32
// bits. Anything else (empty, a lone sign, "-", other characters, overflow)
// gives none.
std::optional<std::uint32_t> parse_version_text(std::string_view text);

}  // namespace orvo::engine::layers::sidecar
