#pragma once
// The files feature module. Its own hooks come with the files feature's
// work; here it has its identity, dock panels and empty frame hooks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::files {

// The new-canvas defaults of the files feature.
struct NewCanvasDefaults {
  std::string name;
  std::uint32_t width = 2480;
  std::uint32_t height = 3508;
};
// The document name is "general.untitled" in the current language.
NewCanvasDefaults new_canvas_defaults();

class FilesFeature final : public ui::FeatureModule {
 public:
  explicit FilesFeature(NewCanvasDefaults defaults);

  std::string_view id() const override { return "files"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const std::uint8_t> panels() const override;
  // "files.confirm_exit": with no protection flow yet there is nothing to
  // ask about, so the exit is confirmed at once.
  bool handle_action(const ui::Action& action, ui::Shared& shared) override;
  const NewCanvasDefaults& canvas_defaults() const { return defaults_; }

 private:
  NewCanvasDefaults defaults_;
};

}  // namespace orvo::feat::files
