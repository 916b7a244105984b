#pragma once
// The dock navigation: which workspace the window shows and which dock panel
// was selected last. Both live in `Shared`.

#include "ui/action.h"
#include "ui/shared.h"

namespace orvo::app {

class DockNavigation {
 public:
  void select_panel(ui::Shared& shared, ui::DockPanel panel) { shared.dock_panel = panel; }
  void switch_workspace(ui::Shared& shared, ui::Workspace workspace) { shared.workspace = workspace; }
};

}  // namespace orvo::app
