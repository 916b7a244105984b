#pragma once
// The develop feature module. Its own hooks come with the develop feature's
// work; here it has its identity, dock panels and empty frame hooks.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::native {
class NativeCodecs;
}

namespace orvo::feat::develop {

class DevelopFeature final : public ui::FeatureModule {
 public:
  DevelopFeature() = default;

  std::string_view id() const override { return "develop"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const std::uint8_t> panels() const override;
  void set_codecs(std::shared_ptr<const native::NativeCodecs> codecs) {
    codecs_ = std::move(codecs);
  }
  const std::shared_ptr<const native::NativeCodecs>& codecs() const { return codecs_; }

 private:
  std::shared_ptr<const native::NativeCodecs> codecs_;
};

}  // namespace orvo::feat::develop
