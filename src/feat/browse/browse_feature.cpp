#include "feat/browse/browse_feature.h"

namespace orvo::feat::browse {

void BrowseFeature::start(ui::Context&, ui::Shared&) {}

void BrowseFeature::update(ui::Context&, ui::Shared&) {}

std::span<const std::uint8_t> BrowseFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {7};
  return kPanels;
}
}  // namespace orvo::feat::browse
