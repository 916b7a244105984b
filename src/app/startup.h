#pragma once
// The start-up sequence: settings, splash, start-up worker, main window and the
// user-interface event loop, then shutdown of the engine and a pending restart.

#include "app/run_result.h"

namespace orvo::app {

RunResult startup();

}  // namespace orvo::app
