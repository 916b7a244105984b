#pragma once
// The start-up worker (thread "orvo-startup") and the start-up state machine.
//
// The worker decodes the splash picture, creates the native codecs, installs
// the process-wide host, starts the engine owner thread with its GPU device
// and reads the interface fonts. It reports progress through a one-entry
// status slot and ends with exactly one outcome: the resources the main thread
// needs (Ready) or a failure with a cause. The state machine on the main
// thread consumes both, runs the fallback timer and the minimum display time
// and fade, and hands the resources over exactly once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/fonts.h"
#include "app/startup_gpu.h"
#include "core/channel.h"
#include "engine/owner/engine_handle.h"
#include "native/bridge/native_codecs.h"

namespace orvo::app {

// The start-up failure cause with its support code.
enum class StartupCause : std::uint8_t {
  Unknown = 0,
  Graphics = 1,
  Codecs = 2,
  Fonts = 3,
  Dx12Compiler = 4
};
// "OVS-000" .. "OVS-104"; a value outside 1..4 counts as 0.
std::string_view support_code(StartupCause cause);
std::string_view cause_key(StartupCause cause);
StartupCause cause_from_byte(std::uint8_t value);

enum class StartupPhase : std::uint8_t { Loading, Ready, Fallback, Failed, Handoff, Cancelled };
std::string_view phase_name(StartupPhase phase);

struct StartupEvent {
  enum class Kind : std::uint8_t {
    ResourcesMark = 0,
    FontsMark = 1,
    GraphicsMark = 2,
    Progress = 3,
    FailureMark = 4
  };
  Kind kind = Kind::Progress;
  std::uint32_t token = 1;
  std::uint8_t percent = 0;
  std::string_view key;  // static text
};

// The decoded splash picture: 1040 x 650 RGBA, 8 bits per sample.
struct SplashPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The worker's one-time hand-off to the main thread.
struct StartupResources {
  std::optional<FontDefinitions> fonts;
  std::optional<engine::EngineHandle> engine;
  std::shared_ptr<engine::GpuContext> gpu;
  std::shared_ptr<const native::NativeCodecs> codecs;
  std::vector<std::pair<std::string, double>> timings;
};

struct StartupOutcome {
  struct Failed {
    StartupCause cause;
    std::string text;
  };
  std::variant<StartupResources, Failed> value;
};

template <typename T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

// The objects both threads share. The main thread keeps the receiver.
struct StartupShared {
  std::shared_ptr<Slot<StartupEvent>> status = std::make_shared<Slot<StartupEvent>>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Slot<std::optional<SplashPicture>>> splash_image =
      std::make_shared<Slot<std::optional<SplashPicture>>>();
  std::uint32_t token = 1;
  std::function<void()> wake;
};

// What the worker does at each stage; the defaults are the real ones, tests
// replace them.
struct StartupStages {
  std::function<std::optional<SplashPicture>()> decode_splash;
  std::function<std::shared_ptr<const native::NativeCodecs>()> install_codecs;
  std::function<bool(const native::NativeCodecs&)> segmentation_loaded;
  std::function<void(std::shared_ptr<const native::NativeCodecs>)> install_host;
  std::function<bool()> backend_is_dx12;
  std::function<bool()> dx12_compiler_loadable;
  std::function<std::expected<std::pair<engine::EngineHandle, std::shared_ptr<engine::GpuContext>>,
                              std::string>()>
      spawn_engine;
  std::function<FontDefinitions()> build_fonts;
};
// The program's stages; `surface_extensions` go to the engine's GPU instance.
StartupStages default_startup_stages(std::vector<std::string> surface_extensions);

// Always false here: there is no Direct3D 12 shader compiler on this system.
bool dx12_compiler_loadable();

// The worker body. Sends exactly one outcome on `outcome`.
void startup_worker(StartupShared shared, core::Sender<StartupOutcome> outcome,
                    StartupStages stages);

void set_startup_progress(const StartupShared& shared, std::uint8_t percent, std::string_view key);
void record_stage_timing(std::vector<std::pair<std::string, double>>& timings,
                         std::string_view name, std::chrono::steady_clock::time_point start);

// The timers of the state machine, in milliseconds.
struct StartupTimers {
  std::uint64_t fallback_ms = 12'000;
  std::uint64_t min_display_ms = 3'550;
  std::uint64_t reduced_motion_ms = 4'000;
  std::uint64_t fade_ms = 450;
};

using StartupClock = std::function<std::chrono::steady_clock::time_point()>;

class StartupState {
 public:
  StartupState(StartupShared shared, core::Receiver<StartupOutcome> outcome, bool reduced_motion,
               StartupClock clock = {}, StartupTimers timers = {});

  StartupPhase phase = StartupPhase::Loading;
  std::uint8_t progress = 0;
  std::string_view display_key = "loading.starting";
  std::string_view latest_stage_key = "loading.starting";
  bool marks[3] = {false, false, false};
  bool ready = false;
  std::uint64_t ready_ms = 0;
  std::uint64_t start_ms = 0;
  bool reduced_motion = false;
  StartupCause cause = StartupCause::Unknown;
  std::string failure_text;
  bool handed_over = false;

  // Milliseconds since the state's clock started (saturating).
  std::uint64_t now_ms() const;
  const StartupTimers& timers() const { return timers_; }
  bool has_payload() const { return payload_.has_value(); }
  const StartupShared& shared() const { return shared_; }

  friend void poll_startup(StartupState& state);
  friend void fail_startup(StartupState& state, StartupCause cause, std::string text);
  friend std::optional<StartupResources> take_startup_payload(StartupState& state);
  friend void cancel_startup(StartupState& state);

 private:
  StartupShared shared_;
  core::Receiver<StartupOutcome> outcome_;
  StartupClock clock_;
  std::chrono::steady_clock::time_point origin_;
  StartupTimers timers_;
  std::optional<StartupResources> payload_;
};

void poll_startup(StartupState& state);
void apply_startup_event(StartupState& state, const StartupEvent& event, std::uint64_t now);
void fail_startup(StartupState& state, StartupCause cause, std::string text);
std::optional<StartupResources> take_startup_payload(StartupState& state);
// The user cancelled: cancel flag set, phase Cancelled, a payload dropped.
void cancel_startup(StartupState& state);

// The splash's opacity (0..255) for the state at `now`.
std::uint8_t splash_opacity(const StartupState& state, std::uint64_t now);

}  // namespace orvo::app
