#pragma once
// The retouch feature module. Its own hooks come with the retouch feature's
// work; here it has its identity, tools, dock panels and empty frame hooks.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::native {
class NativeCodecs;
}

namespace orvo::feat::retouch {

class RetouchFeature final : public ui::FeatureModule {
 public:
  explicit RetouchFeature(std::shared_ptr<const native::NativeCodecs> codecs = nullptr);

  std::string_view id() const override { return "retouch"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const ui::Tool> tools() const override;
  std::span<const std::uint8_t> panels() const override;
  const std::shared_ptr<const native::NativeCodecs>& codecs() const { return codecs_; }

 private:
  std::shared_ptr<const native::NativeCodecs> codecs_;
};

}  // namespace orvo::feat::retouch
