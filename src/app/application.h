#pragma once
// The application object the main window's event loop drives: the frame's
// shared state, the thirteen feature modules and the exit bookkeeping. Once
// per frame the loop calls `update` and then `ui`; every 30 s and at shutdown
// `save`; once at the end `on_exit`.

#include <chrono>
#include <memory>
#include <optional>

#include "app/app_storage.h"
#include "app/feature_assembly.h"
#include "app/settings.h"
#include "app/toast_stack.h"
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

  // Runs the queued actions: each is offered to the features' intercepts,
  // then their handlers, then the application's own handling, then the
  // features' unclaimed-action handlers; the features' after-action hooks
  // run once the queue is drained.
  void run_action_loop(ui::Context& ctx);

 private:
  bool handle_own_action(ui::Context& ctx, const ui::Action& action);
  void refresh_pending_work();

  ui::Shared shared_;  // first member: the state handed to the features
  FeatureList features_;
  std::optional<engine::EngineHandle> engine_;
  std::shared_ptr<const void> keep_alive_;
  ToastStack toasts_;
  bool first_frame_done_ = false;
  bool paste_key_down_ = false;
  std::optional<std::uint64_t> pending_activation_;
};

// "\\?\UNC\" becomes "\\", then every "\\?\" is dropped.
std::string strip_verbatim_prefixes(std::string text);

}  // namespace orvo::app
