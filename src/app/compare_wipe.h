#pragma once
// The comparison wipe over the canvas. Until the canvas is built it never
// runs: it is always at rest and closing it changes nothing.

#include <optional>

#include "ui/action.h"
#include "ui/context.h"
#include "ui/shared.h"

namespace orvo::app {

class CompareWipeTransport {
 public:
  void poll(ui::Context&, ui::Shared&) {}
  bool at_rest() const { return true; }
  bool running() const { return false; }
  // Closes a running comparison, restoring `layout` (or the remembered one).
  void close(ui::Shared&, std::optional<ui::ViewLayout> layout) { (void)layout; }
  // Opens the wipe with its divider at the middle over a single pane.
  void open_split(ui::Shared&) {}
};

}  // namespace orvo::app
