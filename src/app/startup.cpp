#include "app/startup.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/app_creator.h"
#include "app/close_trace.h"
#include "app/identity.h"
#include "app/restart.h"
#include "app/settings_migration.h"
#include "app/settings_paths.h"
#include "app/splash.h"
#include "app/splash_image.h"
#include "app_core/i18n/i18n.h"
#include "core/log.h"
#include "core/thread.h"
#include "engine/owner/engine_handle.h"

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app";
constexpr const char* kNativeTarget = "orvo_app::splash::native";
using Clock = std::chrono::steady_clock;

RunResult fail(std::string text) {
  return std::unexpected(RunError::app_creation(std::move(text)));
}

struct LoadedStartupSettings {
  Settings settings;
  std::optional<std::string> notice_key;
};

LoadedStartupSettings read_startup_settings() {
  LoadedStartupSettings out;
  if (!config_home()) return out;  // no configuration folder: defaults, nothing read
  auto loaded = load_user_settings();
  if (loaded) {
    ORVO_LOG_INFO(kTarget, "startup settings source={}", settings_source_name(loaded->source));
    out.settings = std::move(loaded->settings);
    return out;
  }
  out.notice_key = settings_notice_key(loaded.error());
  ORVO_LOG_ERROR(kTarget, "startup settings unusable: {}", *out.notice_key);
  return out;
}

enum class LoopEnd { Cancelled, HandedOver, Failed };

void show_restart_failure() {
  const std::string text = i18n::translate("restart.launch_failed");
  const std::string title = i18n::translate("restart.error_title");
  if (text.find('\0') != std::string::npos || title.find('\0') != std::string::npos) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
}

// The owner thread is still running past its deadline: end the process now,
// the way main would, without running the destructors and exit handlers that
// could tear the GPU device down under it.
[[noreturn]] void end_with_retained_engine(const RunResult& outcome) {
  close_trace::record_event("process.exit");
  close_trace::flush(std::chrono::milliseconds(300));
  if (!outcome) print_run_error(outcome.error());
  engine::end_process_now(outcome ? 0 : 1);
}

}  // namespace

bool has_visible_display() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  const std::string_view name(driver);
  if (name != "offscreen" && name != "dummy") return true;
  // Only an explicit choice of a windowless driver counts as a display.
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  return wanted != nullptr && name == wanted;
}

std::string settings_notice_key(const engine::EngineError& error) {
  using Kind = engine::EngineError::Kind;
  const std::string& text = error.text();
  if ((error.kind() == Kind::InvalidParameter || error.kind() == Kind::InternalError) &&
      text.size() >= 14 && text.starts_with("app.migration.")) {
    return text;
  }
  return "app.migration.failed";
}

RunResult startup() { return startup_with({}); }

RunResult startup_with(const StartupOptions& options) {
  // 1.
  close_trace::allow();
  // 2. Settings.
  LoadedStartupSettings loaded = read_startup_settings();
  // 3. Start-up preferences.
  const i18n::Language language =
      i18n::Language::from_tag(loaded.settings.language).value_or(i18n::Language{});
  const Skin skin = skin_from_settings(loaded.settings);
  const bool reduced_motion = options.reduced_motion.value_or(system_reduced_motion());
  ORVO_LOG_INFO(kTarget, "startup preferences palette={} language={} reduced_motion={}",
                skin_name(skin), language.tag(), reduced_motion);
  // 4.
  const auto splash_start = Clock::now();
  // 5.
  if (auto r = i18n::register_extra_table(startup_table_json()); !r) return fail(r.error());
  // 6. The splash.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return fail("register startup window: " + std::string(SDL_GetError()));
  struct SdlGuard {
    ~SdlGuard() {
      if (TTF_WasInit()) TTF_Quit();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  } sdl_guard;
  if (!has_visible_display()) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return fail("register startup window: no display to show windows on (video driver " +
                std::string(driver ? driver : "none") + ")");
  }
  auto splash = SplashWindow::create(language, skin, reduced_motion);
  if (!splash) return fail(splash.error());
  // 7.
  ORVO_LOG_INFO(kNativeTarget, "startup native first_paint_ms={:.3f}",
                std::chrono::duration<double, std::milli>(Clock::now() - splash_start).count());

  // 8. The shared objects and the state machine.
  std::vector<std::string> surface_extensions;
  std::string surface_error;
  if (auto exts = vulkan_surface_extensions()) {
    surface_extensions = std::move(*exts);
  } else {
    surface_error = exts.error();
  }
  StartupShared shared;
  auto [outcome_tx, outcome_rx] = core::channel<StartupOutcome>(1);
  StartupState state(shared, std::move(outcome_rx), reduced_motion, {}, options.timers);
  StartupStages stages = default_startup_stages(surface_extensions);
  if (!surface_error.empty()) {
    stages.spawn_engine = [surface_error]()
        -> std::expected<std::pair<engine::EngineHandle, std::shared_ptr<engine::GpuContext>>,
                         std::string> {
      return std::unexpected("GPU init failed: Surface(\"" + surface_error + "\")");
    };
  }
  // 9. The worker.
  auto worker = core::spawn_thread(
      "orvo-startup", [shared, tx = std::move(outcome_tx), stages = std::move(stages)]() mutable {
        startup_worker(std::move(shared), std::move(tx), std::move(stages));
      });
  if (!worker) {
    splash->reset();
    return fail("spawn startup worker: " + worker.error().message());
  }
  worker->detach();

  // 10. The splash loop.
  LoopEnd end = LoopEnd::Failed;
  std::string loop_failure;
  std::optional<StartupResources> payload;
  for (;;) {
    (*splash)->pump();
    if ((*splash)->cancel_requested()) {
      cancel_startup(state);
      splash->reset();
      end = LoopEnd::Cancelled;
      break;
    }
    poll_startup(state);
    if (auto picture = shared.splash_image->take(); picture && *picture)
      (*splash)->install_picture(**picture);
    (*splash)->show_state(state);
    if (!(*splash)->recovery_form()) (*splash)->set_opacity(splash_opacity(state, state.now_ms()));
    if (state.phase == StartupPhase::Handoff) {
      payload = take_startup_payload(state);
      if (!payload) {
        fail_startup(state, StartupCause::Unknown, "startup handoff payload missing");
        loop_failure = "startup missing handoff payload";
        end = LoopEnd::Failed;
      } else {
        end = LoopEnd::HandedOver;
      }
      splash->reset();
      break;
    }
    SDL_WaitEventTimeout(nullptr, 16);
  }
  // 11.
  if (end == LoopEnd::Cancelled) return {};
  if (end == LoopEnd::Failed) return fail(loop_failure);

  // 12.
  if (!payload->fonts) {
    if (payload->engine) payload->engine->shutdown_until(std::chrono::seconds(1));
    return fail("startup fonts missing");
  }
  // 13. Window options and the application creator's input.
  NativeOptions native;
  native.title = "Orvo Photo";
  native.app_id = std::string(kApplicationId);
  native.icon = decode_rgba8(logo_image_bytes());
  native.gpu = payload->gpu;
  const bool settings_unusable = loaded.notice_key.has_value();
  AppCreatorInput input;
  input.settings = std::move(loaded.settings);
  input.notice_key = std::move(loaded.notice_key);
  input.engine = payload->engine;
  input.fonts = std::make_shared<const FontDefinitions>(std::move(*payload->fonts));
  input.codecs = payload->codecs;
  // 14. The event loop.
  auto storage = StoreFileStorage::for_user();
  // The settings the store holds could not be used and the defaults run
  // instead: the first save would replace them, so the store is kept beside.
  if (storage && settings_unusable) storage->keep_before_first_write();
  RunResult result = run_native(native, make_app_creator(std::move(input)),
                                storage ? &*storage : nullptr, options.window_hooks);
  // 15.
  close_trace::record_event("run_native.returned");
  // 16. Release the start-up resources. An owner thread that outlived its
  // deadline may still be using the GPU device those resources hold, so then
  // nothing is released and the process ends below without touching them.
  bool engine_stuck = false;
  if (auto engine = std::exchange(payload->engine, std::nullopt)) {
    close_trace::record_event("engine.shutdown.begin");
    const auto t = Clock::now();
    const bool joined = engine->shutdown_until(std::chrono::seconds(1));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    close_trace::record_event("engine.shutdown.end", std::string("joined=") +
                                                         (joined ? "true" : "false") +
                                                         " took=" + std::to_string(took) + "ms");
    if (joined) {
      engine.reset();
    } else {
      engine_stuck = true;
      // Deliberately kept for the rest of the process; the handle is let go
      // of here all the same, as far as the exit path is concerned.
      new std::optional<StartupResources>(std::move(payload));
      new std::optional<engine::EngineHandle>(std::move(engine));
    }
    close_trace::record_event("engine.released");
  }
  close_trace::record_event("resources.release");
  payload.reset();
  // 17, 18.
  close_trace::suspend_watch("restart.complete.begin");
  auto restart = complete_pending_restart(result.has_value());
  close_trace::resume_watch("restart.complete.end");
  // 19.
  RunResult outcome = result;
  if (result && !restart) {
    // 20.
    ORVO_LOG_ERROR("orvo_app::restart", "restart.launch_failed");
    show_restart_failure();
    outcome = fail(restart.error().display());
  }
  close_trace::record_event("run.returned");
  if (engine_stuck) end_with_retained_engine(outcome);
  if (!result || restart) close_trace::flush(std::chrono::milliseconds(300));
  return outcome;
}

}  // namespace orvo::app
