#include "app/app.h"

#include <cstdio>
#include <mutex>

#include "app/args.h"
#include "app/close_trace.h"
#include "app/identity.h"
#include "app/logger.h"
#include "app/restart.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app_core/i18n/app_tables.h"
#include "app_core/i18n/i18n.h"
#include "core/embed.h"
#include "core/log.h"
#include "core/thread.h"
#include "install_broker/install_broker.h"

ORVO_DECLARE_EMBEDDED(orvo_app_adjustment_transfer_table);

namespace orvo::ui {

void ensure_adjustment_transfer_strings() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The table is part of the program; a refusal would be a build fault.
    if (auto r = i18n::register_extra_table(ORVO_EMBEDDED(orvo_app_adjustment_transfer_table)); !r) {
      ORVO_LOG_ERROR("orvo_ui", "adjustment transfer texts unavailable: {}", r.error());
    }
  });
}

}  // namespace orvo::ui

namespace orvo::app {
namespace {
constexpr const char* kTarget = "orvo_app";
}

RunResult run() {
  install_process_logger();

  if (!i18n::register_extra_table(app_core::restart_table_json())) {
    return std::unexpected(RunError::app_creation(
        engine::EngineError::internal_error("restart.state_unavailable").display()));
  }
  if (auto r = i18n::register_extra_table(app_core::pane_table_json()); !r) {
    return std::unexpected(RunError::app_creation(r.error()));
  }
  if (auto r = i18n::register_extra_table(app_core::migration_table_json()); !r) {
    ORVO_LOG_ERROR(kTarget, "migration i18n unavailable: {}", r.error());
  }
  ui::ensure_adjustment_transfer_strings();

  if (auto r = set_app_user_model_id(); !r) {
    ORVO_LOG_WARN(kTarget, "native process identity not installed: {}", r.error().display());
  }

  auto paths = parse_restart_wait_argument(os_args());
  if (!paths) return std::unexpected(RunError::app_creation(paths.error().display()));

  const auto boot = single_instance::bootstrap(*paths);
  switch (boot.kind) {
    case single_instance::Bootstrap::Kind::Failed: {
      std::string text = "single-instance startup failed: " + boot.error_key;
      ORVO_LOG_ERROR(kTarget, "{}", text);
      return std::unexpected(RunError::app_creation(std::move(text)));
    }
    case single_instance::Bootstrap::Kind::TakenOver:
      return {};
    case single_instance::Bootstrap::Kind::FirstInstance:
      break;
  }
  return startup();
}

RunResult run_catching(RunResult (*body)()) {
  try {
    return body();
  } catch (...) {
    std::string message;
    try {
      message = core::current_exception_message();
    } catch (...) {
    }
    return std::unexpected(RunError::app_creation(std::move(message)));
  }
}

int process_main(int argc, char** argv) {
  remember_argv(argc, argv);
  const auto broker = install_broker::run_if_requested(os_args());
  if (broker.requested) return broker.exit_code;

  const RunResult result = run_catching(&run);
  close_trace::record_event("process.exit");
  close_trace::flush(std::chrono::milliseconds(300));
  if (!result) {
    print_run_error(result.error());
    return 1;
  }
  return 0;
}

}  // namespace orvo::app
