#include "engine/records/layer_vocabulary.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/layers/blend.h"

namespace orvo::engine::records {
namespace {

namespace json = core::json;

template <class E>
std::string read_error(const std::string& text) {
  auto e = json::read_text<E>(text);
  return e ? "" : e.error().to_string();
}

TEST(LayerVocabulary, ExactNamesOnly) {
  using layers::BlendMode;
  EXPECT_EQ(json::read_text<BlendMode>(R"("source-over")").value(), BlendMode::Normal);
  EXPECT_EQ(layers::blend_mode_code(json::read_text<BlendMode>(R"("lighter-color")").value()), 25);
  EXPECT_EQ(json::read_text<BlendMode>(R"({"multiply":null})").value(), BlendMode::Multiply);
  for (const char* bad :
       {R"("Source-Over")", R"("source-over ")", R"("darker_color")", R"("color-burnt")",
        R"("color-")", R"({"multiply":1})", R"({"multiply":null,"screen":null})"}) {
    EXPECT_NE(read_error<BlendMode>(bad), "") << bad;
  }
  EXPECT_EQ(read_error<ToneScope>(R"("Below")"),
            "unknown variant `Below`, expected `layer` or `below` at line 1 column 7");
  EXPECT_EQ(json::read_text<ToneScope>(R"("below")").value(), ToneScope::below);
  // "center" belongs to two tables; each takes only its own names.
  EXPECT_EQ(json::read_text<TextAlign>(R"("center")").value(), TextAlign::center);
  EXPECT_EQ(json::read_text<OutlineAlignment>(R"("center")").value(), OutlineAlignment::center);
  EXPECT_EQ(read_error<TextAlign>(R"("inside")"),
            "unknown variant `inside`, expected one of `left`, `center`, `right`, `justify` at "
            "line 1 column 8");
  EXPECT_EQ(read_error<OutlineAlignment>(R"("justify")"),
            "unknown variant `justify`, expected one of `inside`, `center`, `outside` at line 1 "
            "column 9");
  EXPECT_EQ(read_error<TextCase>(R"("Title")"),
            "unknown variant `Title`, expected one of `normal`, `upper`, `lower`, `title` at line "
            "1 column 7");
  EXPECT_EQ(read_error<PsdCurvesDispositionWire>(R"("appliedReadOnly")"),
            "unknown variant `appliedReadOnly`, expected `AppliedReadOnly` or `PreservedHidden` at "
            "line 1 column 17");
}

}  // namespace
}  // namespace orvo::engine::records
