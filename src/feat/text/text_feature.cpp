#include "feat/text/text_feature.h"

namespace orvo::feat::text {

TextFeature::TextFeature(TextStyle style) : style_(std::move(style)) {}

void TextFeature::start(ui::Context&, ui::Shared&) {}

void TextFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> TextFeature::tools() const {
  static constexpr ui::Tool kTools[] = {ui::Tool::Text};
  return kTools;
}
}  // namespace orvo::feat::text
