#pragma once
// The one error value of the editing engine. Every engine operation returns its
// result or an EngineError; other engine error enumerations turn into it at the
// engine's boundary. Texts are English phrases or dotted translation keys; the
// engine never translates, so keys travel inside the display text untouched.

#include <cstdint>
#include <string>
#include <variant>

namespace orvo::engine {

class EngineError {
 public:
  // Discriminants 0..13, in this order.
  enum class Kind : std::uint8_t {
    DocumentNotFound = 0,
    StaleRevision = 1,
    InvalidParameter = 2,
    HistoryUnavailable = 3,
    SaveFailed = 4,
    SourceMissing = 5,
    OriginalRgbCancelled = 6,
    OriginalRgbBudgetRejected = 7,
    InvalidProject = 8,
    RuntimeUnavailable = 9,
    InternalError = 10,
    UnsupportedNativeLayerDepth = 11,
    UnsupportedNativeLayerSource = 12,
    UnsupportedOperation = 13,
  };

  struct Stale {
    std::uint64_t expected;  // the revision the request named
    std::uint64_t current;   // the document's revision when the request arrived
    bool operator==(const Stale&) const = default;
  };
  struct Budget {
    std::uint64_t requested_bytes;
    std::uint64_t retained_bytes;
    std::uint64_t limit_bytes;
    bool operator==(const Budget&) const = default;
  };

  static EngineError document_not_found() { return EngineError(Kind::DocumentNotFound); }
  static EngineError stale_revision(std::uint64_t expected, std::uint64_t current) {
    return EngineError(Kind::StaleRevision, Stale{expected, current});
  }
  static EngineError invalid_parameter(std::string text) {
    return EngineError(Kind::InvalidParameter, std::move(text));
  }
  static EngineError history_unavailable() { return EngineError(Kind::HistoryUnavailable); }
  static EngineError save_failed(std::string text) { return EngineError(Kind::SaveFailed, std::move(text)); }
  static EngineError source_missing() { return EngineError(Kind::SourceMissing); }
  static EngineError original_rgb_cancelled() { return EngineError(Kind::OriginalRgbCancelled); }
  static EngineError original_rgb_budget_rejected(std::uint64_t requested, std::uint64_t retained,
                                                  std::uint64_t limit) {
    return EngineError(Kind::OriginalRgbBudgetRejected, Budget{requested, retained, limit});
  }
  static EngineError invalid_project(std::string text) {
    return EngineError(Kind::InvalidProject, std::move(text));
  }
  static EngineError runtime_unavailable() { return EngineError(Kind::RuntimeUnavailable); }
  static EngineError internal_error(std::string text) {
    return EngineError(Kind::InternalError, std::move(text));
  }
  static EngineError unsupported_native_layer_depth(std::string text) {
    return EngineError(Kind::UnsupportedNativeLayerDepth, std::move(text));
  }
  static EngineError unsupported_native_layer_source(std::string text) {
    return EngineError(Kind::UnsupportedNativeLayerSource, std::move(text));
  }
  static EngineError unsupported_operation(std::string text) {
    return EngineError(Kind::UnsupportedOperation, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The carried text of the seven text kinds; empty for the others.
  const std::string& text() const;
  // Only meaningful for StaleRevision / OriginalRgbBudgetRejected.
  const Stale* stale() const { return std::get_if<Stale>(&payload_); }
  const Budget* budget() const { return std::get_if<Budget>(&payload_); }

  // What logs, notices and error lines show ("stale revision: expected 5, current 7").
  std::string display() const;
  // Structural form used when the error is embedded in another message
  // (InvalidParameter("layer not found"), StaleRevision { expected: 12, current: 13 }).
  std::string diagnostic() const;
  // The variant's name, e.g. "InvalidParameter".
  const char* variant_name() const;

  bool operator==(const EngineError&) const = default;

 private:
  explicit EngineError(Kind kind) : kind_(kind) {}
  EngineError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}
  EngineError(Kind kind, Stale s) : kind_(kind), payload_(s) {}
  EngineError(Kind kind, Budget b) : kind_(kind), payload_(b) {}

  Kind kind_;
  std::variant<std::monostate, std::string, Stale, Budget> payload_;
};

}  // namespace orvo::engine
