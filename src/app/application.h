#pragma once
// The application object the main window's event loop drives: the frame's
// shared state, the thirteen feature modules and the exit bookkeeping. Once
// per frame the loop calls `update` and then `ui`; every 30 s and at shutdown
// `save`; once at the end `on_exit`.

#include <chrono>
#include <memory>
#include <optional>

#include "app/app_storage.h"
#include "app/canvas_aids.h"
#include "app/canvas_panes.h"
#include "app/compare_wipe.h"
#include "app/dock_navigation.h"
#include "app/feature_assembly.h"
#include "app/settings.h"
#include "app/toast_stack.h"
#include "app/view_transport.h"
#include "engine/owner/engine_handle.h"
#include "ui/context.h"
#include "ui/shared.h"

namespace orvo::app {

// What the application is built from.
struct AppInputs {
  Settings settings;
  std::shared_ptr<const native::NativeCodecs> codecs;
  std::optional<engine::EngineHandle> engine;
  // Replaces the thirteen modules (tests); empty: build_feature_modules.
  FeatureList features;
  // Kept for the application's lifetime (the start-up's shared handle: the
  // font bytes the font atlas reads from).
  std::shared_ptr<const void> keep_alive;
};

class App {
 public:
  App(ui::Context& ctx, AppInputs inputs);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void update(ui::Context& ctx);
  void ui(ui::Context& ctx);
  void save(KeyValueStorage& storage);
  void on_exit();

  static constexpr std::chrono::seconds kAutoSaveInterval{30};
  // The clear colour of the window, RGBA.
  static constexpr float kClearColor[4] = {8.0f / 255, 8.0f / 255, 8.0f / 255, 180.0f / 255};
  static constexpr bool kPersistToolkitMemory = true;

  ui::Shared& shared() { return shared_; }
  const FeatureList& features() const { return features_; }
  const ToastStack& toasts() const { return toasts_; }
  bool first_frame_done() const { return first_frame_done_; }
  void set_keep_alive(std::shared_ptr<const void> handle) { keep_alive_ = std::move(handle); }

  // Routes the queued actions (application.cpp explains the order). The
  // actions queued while it runs wait for the next run.
  void run_action_loop(ui::Context& ctx);

  // How long an exit request that a feature took over may stay unanswered
  // before it goes to the application's own handler.
  static constexpr std::chrono::seconds kExitHoldLimit{4};

  const std::optional<ui::Action>& held_exit_request() const { return held_exit_request_; }
  std::optional<ui::Context::TimePoint> held_since() const { return held_since_; }
  std::optional<std::uint64_t> pending_activation() const { return pending_activation_; }

 private:
  struct RunState;
  void route(ui::Context& ctx, ui::Action action, RunState& run);
  bool handle_own_action(ui::Context& ctx, const ui::Action& action);
  void handle_quit(ui::Context& ctx);
  void toggle_lock_transparency();
  void refresh_pending_work();
  void hold_exit_request(const ui::Action& action, ui::Context::TimePoint now);
  void withdraw_restart();
  void request_confirm_exit();

  ui::Shared shared_;  // first member: the state handed to the features
  FeatureList features_;
  std::optional<engine::EngineHandle> engine_;
  std::shared_ptr<const void> keep_alive_;
  ToastStack toasts_;
  CanvasAidRegistry aids_;
  ViewTransport view_;
  CanvasPaneState panes_;
  CompareWipeTransport compare_;
  DockNavigation dock_;
  bool first_frame_done_ = false;
  bool paste_key_down_ = false;
  std::optional<std::uint64_t> pending_activation_;
  bool discard_in_progress_ = false;
  std::optional<ui::Action> held_exit_request_;
  std::optional<ui::Context::TimePoint> held_since_;
  std::uint64_t discard_requests_seen_ = 0;
};


// "\\?\UNC\" becomes "\\", then every "\\?\" is dropped.
std::string strip_verbatim_prefixes(std::string text);

}  // namespace orvo::app
