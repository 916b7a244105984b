#pragma once
// The browse feature module. Its own hooks come with the browse feature's
// work; here it has its identity, dock panels and empty frame hooks.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::native {
class NativeCodecs;
}

namespace orvo::feat::browse {

class BrowseFeature final : public ui::FeatureModule {
 public:
  BrowseFeature() = default;

  std::string_view id() const override { return "browse"; }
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

}  // namespace orvo::feat::browse
