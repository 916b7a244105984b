#include "feat/files/files_feature.h"

#include "app_core/i18n/i18n.h"

namespace orvo::feat::files {

FilesFeature::FilesFeature(NewCanvasDefaults defaults) : defaults_(std::move(defaults)) {}

NewCanvasDefaults new_canvas_defaults() {
  return {i18n::translate("general.untitled"), 2480, 3508};
}

void FilesFeature::start(ui::Context&, ui::Shared&) {}

void FilesFeature::update(ui::Context&, ui::Shared&) {}

bool FilesFeature::handle_action(const ui::Action& action, ui::Shared& shared) {
  if (action.kind != ui::Action::Kind::Custom || action.text != "files.confirm_exit") return false;
  shared.exit_confirmed = true;
  return true;
}

std::span<const std::uint8_t> FilesFeature::panels() const {
  static constexpr std::uint8_t kPanels[] = {10};
  return kPanels;
}
}  // namespace orvo::feat::files
