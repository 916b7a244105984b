#include "feat/vector/vector_feature.h"

namespace orvo::feat::vector {

void VectorFeature::start(ui::Context&, ui::Shared&) { started_ = true; }

void VectorFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> VectorFeature::tools() const {
  static constexpr ui::Tool kTools[] = {
      ui::Tool::Select, ui::Tool::Pen,   ui::Tool::Rect, ui::Tool::Ellipse,      ui::Tool::Polygon,
      ui::Tool::Line,   ui::Tool::Arrow, ui::Tool::Star, ui::Tool::SpeechBubble, ui::Tool::Lasso};
  return kTools;
}

std::span<const std::uint8_t> VectorFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {1, 3};
  return kPanels;
}
}  // namespace orvo::feat::vector
