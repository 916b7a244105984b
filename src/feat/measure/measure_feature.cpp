#include "feat/measure/measure_feature.h"

namespace orvo::feat::measure {

void MeasureFeature::start(ui::Context&, ui::Shared&) { started_ = true; }

void MeasureFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> MeasureFeature::tools() const {
  static constexpr ui::Tool kTools[] = {ui::Tool::Ruler, ui::Tool::ColorSampler};
  return kTools;
}
}  // namespace orvo::feat::measure
