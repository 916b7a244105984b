#pragma once
// The detail feature module. Its own hooks come with the detail feature's
// work; here it has its identity, tools and empty frame hooks.

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::detail {

class DetailFeature final : public ui::FeatureModule {
 public:
  DetailFeature() = default;

  std::string_view id() const override { return "detail"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const ui::Tool> tools() const override;

 private:
  bool started_ = false;
};

}  // namespace orvo::feat::detail
