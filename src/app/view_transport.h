#pragma once
// The main canvas view's transport between the canvas and the engine's
// views. Until the canvas is built it has no view: it consumes the view
// actions it owns and applies view intents with no effect.

#include "ui/action.h"
#include "ui/context.h"
#include "ui/rail/rail_records.h"
#include "ui/shared.h"

namespace orvo::app {

class ViewTransport {
 public:
  void frame_step(ui::Context&, ui::Shared&) {}
  // Consumes ViewRegion and RestorePreviousView.
  bool handle_action(ui::Context&, ui::Shared&, const ui::Action& action) {
    return action.kind == ui::Action::Kind::ViewRegion || action.kind == ui::Action::Kind::RestorePreviousView;
  }
  // Moves the main view; `absolute` is set for fit and zoom, clear for zoom
  // by a factor and pan.
  void apply_intent(ui::Context&, ui::Shared&, const ui::ViewIntent&, bool absolute) { (void)absolute; }
};

}  // namespace orvo::app
