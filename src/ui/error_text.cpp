#include "ui/error_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "app_core/i18n/i18n.h"
#include "core/embed.h"
#include "core/log.h"

ORVO_DECLARE_EMBEDDED(orvo_ui_shared_texts);

namespace orvo::ui {
namespace {

constexpr const char* kTarget = "orvo_ui::shared";
constexpr std::size_t kCodeLimit = 96;

struct KindText {
  std::string_view key;
  bool detail;
};

constexpr KindText kKindTexts[] = {
    {"r83.error.document_not_found", false}, {"r83.error.stale", false},
    {"r83.error.invalid_parameter", true},   {"r83.error.history_unavailable", false},
    {"r83.error.save_failed", true},         {"r83.error.source_missing", false},
    {"r83.error.cancelled", false},          {"r83.error.memory", false},
    {"r83.error.invalid_project", true},     {"r83.error.editor_unavailable", false},
    {"r83.error.something_wrong", true},     {"r83.error.unsupported_depth", true},
    {"r83.error.unsupported_source", true},  {"r83.error.unsupported_operation", true},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The part of `detail` before the first Unicode white space or ':'.
std::string_view leading_code(std::string_view detail) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(detail.data());
  const auto length = static_cast<std::int32_t>(detail.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c == ':' || (c >= 0 && u_isUWhiteSpace(c)))
      return detail.substr(0, static_cast<std::size_t>(start));
  }
  return detail;
}

bool is_code(std::string_view code) {
  if (code.empty() || code.size() > kCodeLimit) return false;
  bool separator = false;
  for (const char ch : code) {
    const bool alnum =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (ch == '.' || ch == '_') separator = true;
    if (!alnum && ch != '.' && ch != '_' && ch != '-') return false;
  }
  return separator;
}

}  // namespace

void register_shared_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto r = i18n::register_extra_table(ORVO_EMBEDDED(orvo_ui_shared_texts)); !r) {
      ORVO_LOG_ERROR(kTarget, "shared texts not registered: {}", r.error());
    }
  });
}

std::string clean_windows_paths(std::string_view text) {
  std::string out(text);
  replace_all(out, "\\\\?\\UNC\\", "\\\\");
  replace_all(out, "\\\\?\\", "");
  return out;
}

std::string_view error_key(EngineError::Kind kind) noexcept {
  return kKindTexts[static_cast<std::size_t>(kind)].key;
}

std::string document_error_text(const EngineError& error) {
  if (core::log::level_enabled(core::log::Level::Warn)) {
    ORVO_LOG_WARN(kTarget, "document error shown to the user: {}", error.diagnostic());
  }
  const KindText& entry = kKindTexts[static_cast<std::size_t>(error.kind())];
  std::string text = i18n::translate(entry.key);
  if (!entry.detail) return text;
  const std::string& detail = error.text();
  if (!detail.empty() && i18n::has_key(detail)) return text + ": " + detail;
  const std::string_view code = leading_code(detail);
  if (is_code(code)) {
    text += ": ";
    text += code;
  }
  return text;
}

std::optional<std::string> refusal_text_if_matches(const EngineError& error,
                                                   std::optional<std::string_view> tool,
                                                   std::string_view key) {
  if (error.kind() != EngineError::Kind::UnsupportedOperation || error.text() != key)
    return std::nullopt;
  std::string text = i18n::translate(key);
  if (tool) return std::string(*tool) + ": " + text;
  return text;
}

std::string original_tool_unavailable_text(std::optional<std::string_view> tool) {
  if (tool) return i18n::translate_with("files.psd.original_tool_unavailable", {{"tool", *tool}});
  return i18n::translate("files.psd.original_editing_limits");
}

std::optional<std::string> original_profile_refusal_text(const EngineError& error,
                                                         std::optional<std::string_view> tool) {
  if (error.kind() != EngineError::Kind::UnsupportedOperation ||
      error.text() != kOriginalProfileRefusal) {
    return std::nullopt;
  }
  return original_tool_unavailable_text(tool);
}

std::optional<std::string> original_edit_refusal_text(const EngineError& error,
                                                      std::optional<std::string_view> tool) {
  if (auto t = original_profile_refusal_text(error, tool)) return t;
  if (auto t = refusal_text_if_matches(error, tool, kCurvesStructureReadOnly)) return t;
  return refusal_text_if_matches(error, tool, kCurvesReadOnly);
}

std::string engine_refusal_text(const EngineError* error, std::optional<std::string_view> tool) {
  if (error == nullptr) return i18n::translate("r83.error.command_rejected");
  if (auto t = refusal_text_if_matches(*error, tool, kCurvesStructureReadOnly)) return *t;
  if (auto t = original_edit_refusal_text(*error, std::nullopt)) return *t;
  return document_error_text(*error);
}

std::string engine_error_text(const EngineError& error) {
  if (auto t = original_edit_refusal_text(error, std::nullopt)) return *t;
  return document_error_text(error);
}

}  // namespace orvo::ui
