#pragma once
// The start-up sequence: settings, splash, start-up worker, main window and the
// user-interface event loop, then shutdown of the engine and a pending restart.

#include <optional>

#include "app/main_window.h"
#include "app/run_result.h"
#include "app/startup_worker.h"

namespace orvo::app {

// What a benchmark or test may change; the defaults are the program's.
struct StartupOptions {
  StartupTimers timers;
  std::optional<bool> reduced_motion;  // none: ask the desktop
  NativeRunHooks window_hooks;
};

RunResult startup();
RunResult startup_with(const StartupOptions& options);

// False when SDL's video runs without a display (the offscreen or dummy
// driver chosen because nothing else works): windows could not be seen.
bool has_visible_display();

// The start-up notice key for a settings failure: the error's text when it is
// an invalid-parameter or internal error whose text begins with
// "app.migration.", else "app.migration.failed".
std::string settings_notice_key(const engine::EngineError& error);

}  // namespace orvo::app
