#include "engine/error/engine_error.h"

#include <gtest/gtest.h>

namespace orvo::engine {
namespace {

struct Case {
  EngineError error;
  const char* display;
  const char* diagnostic;
};

TEST(EngineError, DisplayAndDiagnosticForms) {
  const Case cases[] = {
      {EngineError::document_not_found(), "document not found", "DocumentNotFound"},
      {EngineError::stale_revision(5, 7), "stale revision: expected 5, current 7",
       "StaleRevision { expected: 5, current: 7 }"},
      {EngineError::invalid_parameter("layer not found"), "invalid parameter: layer not found",
       R"(InvalidParameter("layer not found"))"},
      {EngineError::invalid_parameter(""), "invalid parameter: ", R"(InvalidParameter(""))"},
      {EngineError::history_unavailable(), "history unavailable", "HistoryUnavailable"},
      {EngineError::save_failed("disk full"), "save failed: disk full", R"(SaveFailed("disk full"))"},
      {EngineError::source_missing(), "source missing", "SourceMissing"},
      {EngineError::original_rgb_cancelled(), "original colour preparation cancelled",
       "OriginalRgbCancelled"},
      {EngineError::original_rgb_budget_rejected(10, 20, 30),
       "not enough memory for the original colour profile",
       "OriginalRgbBudgetRejected { requested_bytes: 10, retained_bytes: 20, limit_bytes: 30 }"},
      {EngineError::invalid_project("bad"), "invalid project: bad", R"(InvalidProject("bad"))"},
      {EngineError::runtime_unavailable(), "runtime unavailable", "RuntimeUnavailable"},
      {EngineError::internal_error("engine reply lost"), "internal error: engine reply lost",
       R"(InternalError("engine reply lost"))"},
      {EngineError::unsupported_native_layer_depth("32"), "unsupported native layer depth: 32",
       R"(UnsupportedNativeLayerDepth("32"))"},
      {EngineError::unsupported_native_layer_source("x"), "unsupported native layer source: x",
       R"(UnsupportedNativeLayerSource("x"))"},
      {EngineError::unsupported_operation("lensBlur.tooLarge"),
       "unsupported operation: lensBlur.tooLarge", R"(UnsupportedOperation("lensBlur.tooLarge"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(EngineError, KindsKeepTheirDiscriminants) {
  EXPECT_EQ(static_cast<int>(EngineError::document_not_found().kind()), 0);
  EXPECT_EQ(static_cast<int>(EngineError::runtime_unavailable().kind()), 9);
  EXPECT_EQ(static_cast<int>(EngineError::unsupported_operation("").kind()), 13);
}

TEST(EngineError, BudgetNumbersOnlyInTheDiagnosticForm) {
  const auto a = EngineError::original_rgb_budget_rejected(1, 2, 3);
  const auto b = EngineError::original_rgb_budget_rejected(4, 5, 6);
  EXPECT_EQ(a.display(), b.display());
  EXPECT_NE(a.diagnostic(), b.diagnostic());
}

TEST(EngineError, TextsStandUnchangedInDisplayAndEscapedInDiagnostic) {
  const auto e = EngineError::internal_error("say \"hi\"\nnow");
  EXPECT_EQ(e.display(), "internal error: say \"hi\"\nnow");
  EXPECT_EQ(e.diagnostic(), R"(InternalError("say \"hi\"\nnow"))");
}

TEST(EngineError, CopyIsIndependentOfTheOriginal) {
  auto original = std::make_unique<EngineError>(EngineError::save_failed("disk full"));
  const EngineError copy = *original;
  original.reset();
  EXPECT_EQ(copy.display(), "save failed: disk full");
  EXPECT_EQ(copy, EngineError::save_failed("disk full"));
}

TEST(EngineError, KeyIsFoundInDisplayText) {
  const auto e = EngineError::unsupported_operation("lensBlur.tooLarge");
  EXPECT_NE(e.display().find("lensBlur.tooLarge"), std::string::npos);
}

}  // namespace
}  // namespace orvo::engine
