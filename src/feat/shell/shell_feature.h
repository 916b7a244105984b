#pragma once
// The shell feature module. Its own hooks come with the shell feature's
// work; here it has its identity and empty frame hooks.

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::shell {

class ShellFeature final : public ui::FeatureModule {
 public:
  ShellFeature() = default;

  std::string_view id() const override { return "shell"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;

 private:
  bool started_ = false;
};

}  // namespace orvo::feat::shell
