#include "feat/retouch/retouch_feature.h"

namespace orvo::feat::retouch {

RetouchFeature::RetouchFeature(std::shared_ptr<const native::NativeCodecs> codecs)
    : codecs_(std::move(codecs)) {}

void RetouchFeature::start(ui::Context&, ui::Shared&) {}

void RetouchFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> RetouchFeature::tools() const {
  static constexpr ui::Tool kTools[] = {ui::Tool::Hand, ui::Tool::RedEye};
  return kTools;
}

std::span<const std::uint8_t> RetouchFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {8};
  return kPanels;
}
}  // namespace orvo::feat::retouch
