#include "feat/develop/develop_feature.h"

namespace orvo::feat::develop {

void DevelopFeature::start(ui::Context&, ui::Shared&) {}

void DevelopFeature::update(ui::Context&, ui::Shared&) {}

std::span<const std::uint8_t> DevelopFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {0, 4, 5, 6, 3};
  return kPanels;
}
}  // namespace orvo::feat::develop
