#pragma once
// The canvas panes' state: the view layout, how split panes navigate, what
// the second pane shows and the before-adjustments picture-in-picture. The
// fields live in `Shared`; the pane actions change them here.

#include "ui/action.h"
#include "ui/shared.h"

namespace orvo::app {

class CanvasPaneState {
 public:
  // Handles SetViewLayout, SetViewNavigation, SetSplitContent,
  // ToggleOriginalPip and ResetOriginalPip; false for everything else.
  bool handle_action(ui::Shared& shared, const ui::Action& action) {
    using K = ui::Action::Kind;
    switch (action.kind) {
      case K::SetViewLayout: shared.view_layout = action.layout; return true;
      case K::SetViewNavigation:
        if (action.mode > 1) return false;
        shared.view_navigation = static_cast<ui::ViewNavigation>(action.mode);
        return true;
      case K::SetSplitContent:
        if (action.mode > 1) return false;
        shared.split_content = static_cast<ui::SplitContent>(action.mode);
        return true;
      case K::ToggleOriginalPip: shared.original_pip = !shared.original_pip; return true;
      case K::ResetOriginalPip: shared.original_pip = false; return true;
      default: return false;
    }
  }
};

}  // namespace orvo::app
