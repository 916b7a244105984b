#pragma once
// User texts for engine errors.
//
// The engine reports failures as EngineError values whose texts are English
// or translation keys. The user never sees those texts raw: an engine error
// becomes a translated sentence, followed at most by a translation key or a
// short dotted or snake_case code taken from the engine's detail text, so
// that support can still tell failures apart. Three refusals get their own
// explanation: an edit refused because a PSD was opened in its original
// colour profile, and the two read-only states of imported PSD curves.
//
// "tool" is an optional tool or operation name shown to the user. Every text
// is in the current interface language.

#include <optional>
#include <string>
#include <string_view>

#include "engine/error/engine_error.h"

namespace orvo::ui {

using engine::EngineError;

// The detail text of an edit refused on a PSD opened in its original colour profile.
inline constexpr std::string_view kOriginalProfileRefusal =
    "This editing operation is not available for the file's original colour profile";
inline constexpr std::string_view kCurvesStructureReadOnly = "files.psd.curves_structure_read_only";
inline constexpr std::string_view kCurvesReadOnly = "files.psd.curves_read_only";

// Installs the translation table of these texts (once per process).
void register_shared_texts();

// Removes long-path prefixes: "\\?\UNC\" becomes "\\", then every "\\?\" goes.
std::string clean_windows_paths(std::string_view text);

// The translated sentence of the error's kind, with the detail rule applied.
std::string document_error_text(const EngineError& error);

std::optional<std::string> refusal_text_if_matches(const EngineError& error,
                                                   std::optional<std::string_view> tool,
                                                   std::string_view key);
std::string original_tool_unavailable_text(std::optional<std::string_view> tool);
std::optional<std::string> original_profile_refusal_text(const EngineError& error,
                                                         std::optional<std::string_view> tool);
// The first of the original-profile refusal and the two curves refusals that matches.
std::optional<std::string> original_edit_refusal_text(const EngineError& error,
                                                      std::optional<std::string_view> tool);
// The text of a refused command (no error: "r83.error.command_rejected").
std::string engine_refusal_text(const EngineError* error, std::optional<std::string_view> tool);
std::string engine_error_text(const EngineError& error);

// The translation key of an error kind.
std::string_view error_key(EngineError::Kind kind) noexcept;

}  // namespace orvo::ui
