#include "feat/tools/tools_feature.h"

namespace orvo::feat::tools {

ToolsFeature::ToolsFeature(ToolOptions options, bool xfast_phases)
    : options_(options), xfast_phases_(xfast_phases) {}

ToolOptions default_tool_options() { return {}; }

void ToolsFeature::start(ui::Context&, ui::Shared&) {}

void ToolsFeature::update(ui::Context&, ui::Shared&) {}

std::span<const ui::Tool> ToolsFeature::tools() const {
  static constexpr ui::Tool kTools[] = {
      ui::Tool::Select,    ui::Tool::MarqueeRect, ui::Tool::MarqueeEllipse, ui::Tool::PixelLasso,
      ui::Tool::MagicWand, ui::Tool::Crop,        ui::Tool::Hand,           ui::Tool::Zoom,
      ui::Tool::Brush,     ui::Tool::Eraser,      ui::Tool::Stamp,          ui::Tool::Warp,
      ui::Tool::Healing,   ui::Tool::SpotHeal,    ui::Tool::ObjectRemove,   ui::Tool::Fill,
      ui::Tool::Gradient,  ui::Tool::Eyedropper,  ui::Tool::Layers};
  return kTools;
}

std::span<const std::uint8_t> ToolsFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {3, 9};
  return kPanels;
}
}  // namespace orvo::feat::tools
