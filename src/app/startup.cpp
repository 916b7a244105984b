#include "app/startup.h"

namespace orvo::app {

RunResult startup() {
  // The splash, the engine and the main window come with the start-up work;
  // until then a start-up that reaches here ends the run successfully.
  return {};
}

}  // namespace orvo::app
