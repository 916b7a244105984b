#pragma once
// The vector feature module. Its own hooks come with the vector feature's
// work; here it has its identity, tools, dock panels and empty frame hooks.

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::vector {

class VectorFeature final : public ui::FeatureModule {
 public:
  VectorFeature() = default;

  std::string_view id() const override { return "vector"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const ui::Tool> tools() const override;
  std::span<const std::uint8_t> panels() const override;

 private:
  bool started_ = false;
};

}  // namespace orvo::feat::vector
