#include "engine/error/engine_error.h"

#include <fmt/format.h>

#include "core/debug_text.h"

namespace orvo::engine {

const std::string& EngineError::text() const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&payload_);
  return s != nullptr ? *s : empty;
}

const char* EngineError::variant_name() const {
  switch (kind_) {
    case Kind::DocumentNotFound: return "DocumentNotFound";
    case Kind::StaleRevision: return "StaleRevision";
    case Kind::InvalidParameter: return "InvalidParameter";
    case Kind::HistoryUnavailable: return "HistoryUnavailable";
    case Kind::SaveFailed: return "SaveFailed";
    case Kind::SourceMissing: return "SourceMissing";
    case Kind::OriginalRgbCancelled: return "OriginalRgbCancelled";
    case Kind::OriginalRgbBudgetRejected: return "OriginalRgbBudgetRejected";
    case Kind::InvalidProject: return "InvalidProject";
    case Kind::RuntimeUnavailable: return "RuntimeUnavailable";
    case Kind::InternalError: return "InternalError";
    case Kind::UnsupportedNativeLayerDepth: return "UnsupportedNativeLayerDepth";
    case Kind::UnsupportedNativeLayerSource: return "UnsupportedNativeLayerSource";
    case Kind::UnsupportedOperation: return "UnsupportedOperation";
  }
  return "InternalError";
}

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::DocumentNotFound: return "document not found";
    case Kind::StaleRevision:
      return fmt::format("stale revision: expected {}, current {}", stale()->expected, stale()->current);
    case Kind::InvalidParameter: return "invalid parameter: " + text();
    case Kind::HistoryUnavailable: return "history unavailable";
    case Kind::SaveFailed: return "save failed: " + text();
    case Kind::SourceMissing: return "source missing";
    case Kind::OriginalRgbCancelled: return "original colour preparation cancelled";
    case Kind::OriginalRgbBudgetRejected: return "not enough memory for the original colour profile";
    case Kind::InvalidProject: return "invalid project: " + text();
    case Kind::RuntimeUnavailable: return "runtime unavailable";
    case Kind::InternalError: return "internal error: " + text();
    case Kind::UnsupportedNativeLayerDepth: return "unsupported native layer depth: " + text();
    case Kind::UnsupportedNativeLayerSource: return "unsupported native layer source: " + text();
    case Kind::UnsupportedOperation: return "unsupported operation: " + text();
  }
  return "internal error: " + text();
}

std::string EngineError::diagnostic() const {
  std::string out = variant_name();
  if (const auto* s = stale()) {
    out += fmt::format(" {{ expected: {}, current: {} }}", s->expected, s->current);
  } else if (const auto* b = budget()) {
    out += fmt::format(" {{ requested_bytes: {}, retained_bytes: {}, limit_bytes: {} }}",
                       b->requested_bytes, b->retained_bytes, b->limit_bytes);
  } else if (std::holds_alternative<std::string>(payload_)) {
    out.push_back('(');
    core::append_debug_quoted(out, text());
    out.push_back(')');
  }
  return out;
}

}  // namespace orvo::engine
