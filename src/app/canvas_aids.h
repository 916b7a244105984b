#pragma once
// The canvas aids (navigator, quick selection, screen mode) behind the one
// registry the frame talks to: their frame start, the actions they consume
// or launch from, their part in discarding unsaved work and their pending
// work. The registry holds no aids yet; every call answers "nothing".

#include <string>
#include <string_view>
#include <vector>

#include "ui/action.h"
#include "ui/context.h"
#include "ui/shared.h"

namespace orvo::app {

class CanvasAidRegistry {
 public:
  // The owner text of the aids' pending-work reasons.
  static constexpr std::string_view kOwner = "canvas-aids";

  void frame_begin(ui::Context&, ui::Shared&) {}
  // Offered every routed action before the features; true consumes it.
  bool handle_action(ui::Context&, ui::Shared&, const ui::Action&) { return false; }
  // Offered what reaches the application's own handler (the aids' launch
  // commands); true consumes it.
  bool launch(ui::Context&, ui::Shared&, const ui::Action&) { return false; }
  void discard_unsaved(ui::Shared&) {}
  // Translation keys of the aids' unfinished work.
  std::vector<std::string> pending_reasons(const ui::Shared&) const { return {}; }
};

}  // namespace orvo::app
