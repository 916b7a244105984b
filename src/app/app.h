#pragma once
// The process entry and the application run.

#include <string>
#include <vector>

#include "app/run_result.h"

namespace orvo::app {

// Chooses between the install broker and the editor, runs it and gives the
// process exit code.
int process_main(int argc, char** argv);

// The editor: logger, translation tables, identity, restart wait, the
// single-instance hand-off, then the start-up sequence.
RunResult run();

// Runs `body`; an exception that escapes it becomes a failed run carrying the
// exception's message, so the process still ends with "Error: " and exit code 1.
RunResult run_catching(RunResult (*body)());

}  // namespace orvo::app

namespace orvo::ui {
// Registers the shared UI kit's adjustment-transfer texts once per process.
void ensure_adjustment_transfer_strings();
}  // namespace orvo::ui
