// Time from the start of the start-up sequence (settings, splash, worker,
// engine and GPU device, fonts) to the first presented frame of the main
// window. The splash's minimum display time and fade are switched off, so
// the measure is the work itself. Needs an X display; on a machine without a
// GPU set ORVO_GPU_ALLOW_SOFTWARE=1.

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.h"

namespace {

void BM_StartupToFirstFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return;
  }
  // Settings, close trace and the single-instance folder of a scratch user.
  const auto home =
      std::filesystem::temp_directory_path() / ("orvo-startup-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);

  // Keep SDL's video up between the runs, as one process would.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  orvo::app::StartupOptions options;
  options.timers.min_display_ms = 0;
  options.timers.reduced_motion_ms = 0;
  options.timers.fade_ms = 0;
  options.reduced_motion = true;
  options.window_hooks.close_after_first_frame = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first_frame{};
    options.window_hooks.first_frame_presented = [&] {
      first_frame = std::chrono::steady_clock::now();
    };
    auto result = orvo::app::startup_with(options);
    if (!result) {
      state.SkipWithError(result.error().text.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(first_frame - start).count());
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
