#include "ui/error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "app_core/i18n/i18n.h"

namespace orvo::ui {
namespace {

class ErrorText : public testing::Test {
 protected:
  void SetUp() override {
    register_shared_texts();
    i18n::set_language(i18n::Language::English);
  }
};

std::string translated(std::string_view key) { return i18n::translate(key); }

TEST_F(ErrorText, LongPathPrefixesAreRemoved) {
  EXPECT_EQ(clean_windows_paths("open \\\\?\\C:\\photos\\a.psd failed"),
            "open C:\\photos\\a.psd failed");
  EXPECT_EQ(clean_windows_paths("\\\\?\\UNC\\nas\\share\\b.jpg"), "\\\\nas\\share\\b.jpg");
  EXPECT_EQ(clean_windows_paths("a \\\\?\\x and \\\\?\\UNC\\h\\s"), "a x and \\\\h\\s");
  EXPECT_EQ(clean_windows_paths("/home/me/\\?\\keep"), "/home/me/\\?\\keep");
}

TEST_F(ErrorText, EveryKindHasItsSentence) {
  using E = EngineError;
  const std::pair<E, const char*> cases[] = {
      {E::document_not_found(), "This photo is no longer open."},
      {E::stale_revision(3, 4), "The photo changed while this was running. Please try again."},
      {E::invalid_parameter(""), "That value isn’t allowed. Check the setting and try again."},
      {E::history_unavailable(), "There is nothing to undo or redo here."},
      {E::save_failed(""), "The photo couldn’t be saved."},
      {E::source_missing(), "The original file can’t be found."},
      {E::original_rgb_cancelled(), "That was cancelled."},
      {E::original_rgb_budget_rejected(1, 2, 3),
       "There isn’t enough memory for this photo’s original colours."},
      {E::invalid_project(""), "This project file isn’t valid."},
      {E::runtime_unavailable(),
       "The editor isn’t available right now. Restart Orvo Photo and try again."},
      {E::internal_error(""), "Something went wrong. Please try again."},
      {E::unsupported_native_layer_depth(""),
       "This photo’s colour depth isn’t supported for that."},
      {E::unsupported_native_layer_source(""), "This kind of file isn’t supported for that."},
      {E::unsupported_operation(""), "That isn’t available for this photo right now."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(document_error_text(error), text) << error.variant_name();
  }
  EXPECT_EQ(engine_refusal_text(nullptr, std::nullopt), "That change couldn’t be applied.");
  EXPECT_EQ(translated("r83.error.reply_lost"),
            "The editor stopped before finishing. Please try again.");
}

TEST_F(ErrorText, OtherLanguagesHaveTheirOwnTable) {
  for (auto language : {i18n::Language::SimplifiedChinese, i18n::Language::TraditionalChinese,
                        i18n::Language::Malay, i18n::Language::Tamil}) {
    for (auto kind : {"r83.error.stale", "r83.error.reply_lost", "r83.error.command_rejected"}) {
      const std::string text = i18n::translate_in(language, kind);
      EXPECT_NE(text, kind);
      EXPECT_NE(text, i18n::translate_in(i18n::Language::English, kind)) << kind;
    }
  }
}

// The detail text after the sentence: a registered key whole, else a short
// code of letters, digits, '-', '.' and '_' with a '.' or '_' in it.
TEST_F(ErrorText, DetailRule) {
  const std::string invalid = translated("r83.error.invalid_parameter");
  const std::string internal = translated("r83.error.something_wrong");
  const std::string save = translated("r83.error.save_failed");
  const std::string long_code(97, 'a');
  const std::string max_code = std::string(95, 'a') + "_";
  struct Case {
    EngineError error;
    std::string expected;
  };
  const Case cases[] = {
      {EngineError::invalid_parameter("layer_missing: no layer 7"), invalid + ": layer_missing"},
      {EngineError::invalid_parameter("opacity out of range"), invalid},
      {EngineError::invalid_parameter("files.psd.curves_read_only"),
       invalid + ": files.psd.curves_read_only"},
      {EngineError::invalid_parameter("a-b.c\tmore"), invalid + ": a-b.c"},
      {EngineError::invalid_parameter("no-separator here"), invalid},
      {EngineError::invalid_parameter("bad/char_code rest"), invalid},
      {EngineError::invalid_parameter(""), invalid},
      // A no-break space (Unicode white space) ends the code too.
      {EngineError::invalid_parameter("snake_code\u00a0rest"), invalid + ": snake_code"},
      {EngineError::invalid_parameter(max_code + " tail"), invalid + ": " + max_code},
      {EngineError::internal_error(std::string(96, 'b') + "_ tail"), internal},  // 97 characters
      {EngineError::internal_error(long_code + "_x tail"), internal},
      // A registered key is appended whole, whatever its length.
      {EngineError::save_failed("r83.error.reply_lost"), save + ": r83.error.reply_lost"},
      {EngineError::unsupported_operation("files.psd.curves_read_only "),
       translated("r83.error.unsupported_operation") + ": files.psd.curves_read_only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_error_text(c.error), c.expected) << c.error.diagnostic();
  }
}

TEST_F(ErrorText, RegisteredKeyLongerThanTheCodeLimitStaysWhole) {
  const std::string key = "test.error_text." + std::string(100, 'k');
  const std::string entry = "{\"" + key + "\":\"x\"}";
  ASSERT_TRUE(i18n::register_extra_table("{\"en\":" + entry + ",\"zh\":" + entry +
                                         ",\"zh-Hant\":{},\"ms\":" + entry + ",\"ta\":{}}"));
  EXPECT_EQ(document_error_text(EngineError::save_failed(key)),
            translated("r83.error.save_failed") + ": " + key);
}

TEST_F(ErrorText, PsdRefusals) {
  const EngineError original =
      EngineError::unsupported_operation(std::string(kOriginalProfileRefusal));
  const EngineError structure =
      EngineError::unsupported_operation(std::string(kCurvesStructureReadOnly));
  const EngineError curves = EngineError::unsupported_operation(std::string(kCurvesReadOnly));
  const std::string limits = translated("files.psd.original_editing_limits");
  const std::string structure_text = translated("files.psd.curves_structure_read_only");

  EXPECT_EQ(kOriginalProfileRefusal.size(), 78u);
  EXPECT_EQ(original_edit_refusal_text(original, "Brush"),
            "Brush cannot edit this PSD yet. Export an sRGB picture copy, then open that copy to "
            "use the tool. "
            "The original stays unchanged.");
  EXPECT_EQ(engine_refusal_text(&original, "Brush"), limits);
  EXPECT_EQ(engine_error_text(original), limits);

  EXPECT_EQ(engine_refusal_text(&structure, "Layers"), "Layers: " + structure_text);
  EXPECT_EQ(engine_error_text(structure), structure_text);
  EXPECT_EQ(original_edit_refusal_text(curves, "Curves"),
            "Curves: Imported Curves are applied. Curve editing is not available yet.");
  EXPECT_EQ(engine_refusal_text(&curves, "Curves"), translated("files.psd.curves_read_only"));

  // Other kinds with the same text, or other texts, are no refusal.
  EXPECT_EQ(
      original_edit_refusal_text(EngineError::invalid_parameter(std::string(kCurvesReadOnly)), "X"),
      std::nullopt);
  EXPECT_EQ(original_edit_refusal_text(EngineError::unsupported_operation("other"), "X"),
            std::nullopt);
  const EngineError stale = EngineError::stale_revision(1, 2);
  EXPECT_EQ(engine_refusal_text(&stale, "Crop"), translated("r83.error.stale"));
}

}  // namespace
}  // namespace orvo::ui
