#include "feat/layers/layers_feature.h"

namespace orvo::feat::layers {

LayersFeature::LayersFeature(std::shared_ptr<const native::NativeCodecs> codecs)
    : codecs_(std::move(codecs)) {}

void LayersFeature::start(ui::Context&, ui::Shared&) {}

void LayersFeature::update(ui::Context&, ui::Shared&) {}

std::span<const std::uint8_t> LayersFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {1, 2, 3};
  return kPanels;
}
}  // namespace orvo::feat::layers
