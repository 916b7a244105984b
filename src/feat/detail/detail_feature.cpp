#include "feat/detail/detail_feature.h"

namespace orvo::feat::detail {

void DetailFeature::start(ui::Context&, ui::Shared&) { started_ = true; }

void DetailFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> DetailFeature::tools() const {
  static constexpr ui::Tool kTools[] = {ui::Tool::Blur, ui::Tool::Sharpen, ui::Tool::Smudge};
  return kTools;
}
}  // namespace orvo::feat::detail
