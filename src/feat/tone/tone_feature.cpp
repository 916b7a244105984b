#include "feat/tone/tone_feature.h"

namespace orvo::feat::tone {

void ToneFeature::start(ui::Context&, ui::Shared&) { started_ = true; }

void ToneFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> ToneFeature::tools() const {
  static constexpr ui::Tool kTools[] = {ui::Tool::Dodge, ui::Tool::Burn};
  return kTools;
}
}  // namespace orvo::feat::tone
