#pragma once
// The tools feature module. Its own hooks come with the tools feature's
// work; here it has its identity, tools, dock panels and empty frame hooks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::tools {

// The tool options the tools feature starts with.
struct ToolOptions {
  float brush_size = 24.0f;
  float brush_hardness = 0.8f;
  float opacity = 1.0f;
  bool operator==(const ToolOptions&) const = default;
};
ToolOptions default_tool_options();

class ToolsFeature final : public ui::FeatureModule {
 public:
  ToolsFeature(ToolOptions options, bool xfast_phases);

  std::string_view id() const override { return "tools"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const ui::Tool> tools() const override;
  std::span<const std::uint8_t> panels() const override;
  const ToolOptions& options() const { return options_; }
  bool xfast_phases() const { return xfast_phases_; }

 private:
  ToolOptions options_;
  bool xfast_phases_ = false;
};

}  // namespace orvo::feat::tools
