#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <mutex>

#include "app/application.h"
#include "app/close_trace.h"
#include "core/log.h"
#include "ui/testing/ui_driver.h"

namespace orvo::app {
namespace {

using ui::Action;
using K = Action::Kind;

// Log lines of the application's target, captured while a test runs.
class CapturedLog final : public core::log::Logger {
 public:
  CapturedLog() {
    previous_ = core::log::replace_logger_for_tests(this);
    level_ = core::log::max_level();
    core::log::set_max_level(core::log::Level::Debug);
  }
  ~CapturedLog() override {
    core::log::replace_logger_for_tests(previous_);
    core::log::set_max_level(level_);
  }
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void log(const core::log::Record& r) override {
    if (r.target != "orvo_app::app") return;
    std::lock_guard lock(mutex_);
    const char* level = r.level == core::log::Level::Debug ? "debug" : r.level == core::log::Level::Warn ? "warn" : "other";
    lines_.push_back(std::string(level) + ": " + std::string(r.message));
  }
  void flush() override {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  core::log::Logger* previous_ = nullptr;
  core::log::Level level_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A feature whose answers the test sets, writing "<feature> <hook> <action>"
// for every action it answers true for (and for tool changes).
class Fake final : public ui::FeatureModule {
 public:
  Fake(std::string id, std::vector<std::string>* log) : id_(std::move(id)), log_(log) {}
  std::string_view id() const override { return id_; }
  void start(ui::Context&, ui::Shared&) override {}
  void update(ui::Context& ctx, ui::Shared& shared) override {
    if (on_update) on_update(ctx, shared);
  }
  bool handle_action(const Action& a, ui::Shared& shared) override {
    seen.push_back(a);
    return answer("handle", handles, a, shared);
  }
  bool intercept_action(const Action& a, ui::Shared& shared) override {
    return answer("intercept", intercepts, a, shared);
  }
  bool handle_unclaimed_action(const Action& a, ui::Shared& shared) override {
    return answer("unclaimed", unclaimed, a, shared);
  }
  void tool_changed(ui::Tool from, ui::Tool to, ui::Shared&) override {
    log_->push_back(id_ + " tool " + std::string(ui::debug_name(from)) + "->" + std::string(ui::debug_name(to)));
  }
  void active_document_changed(std::optional<std::uint64_t> doc, ui::Shared&) override {
    log_->push_back(id_ + " active " + (doc ? std::to_string(*doc) : "none"));
  }
  std::span<const ui::Tool> tools() const override { return tools_; }

  using Answer = std::function<bool(const Action&, ui::Shared&)>;
  Answer handles, intercepts, unclaimed;
  std::function<void(ui::Context&, ui::Shared&)> on_update;
  std::vector<ui::Tool> tools_;
  std::vector<Action> seen;

 private:
  bool answer(std::string_view hook, const Answer& f, const Action& a, ui::Shared& shared) {
    if (!f || !f(a, shared)) return false;
    log_->push_back(id_ + " " + std::string(hook) + " " + a.debug());
    return true;
  }
  std::string id_;
  std::vector<std::string>* log_;
};

struct Routing {
  std::vector<std::string> log;
  ui::testing::UiDriver driver;
  std::vector<Fake*> fakes;
  std::unique_ptr<App> app;

  Routing() {
    AppInputs inputs;
    for (auto id : ui::kFeatureOrder) {
      auto f = std::make_unique<Fake>(std::string(id), &log);
      fakes.push_back(f.get());
      inputs.features.push_back(std::move(f));
    }
    // The files feature confirms an exit at once.
    feature("files").handles = [](const Action& a, ui::Shared& s) {
      if (a != Action::custom("files.confirm_exit")) return false;
      s.exit_confirmed = true;
      return true;
    };
    ImGui::SetCurrentContext(driver.imgui());
    app = std::make_unique<App>(driver.context(), std::move(inputs));
  }
  Fake& feature(std::string_view id) {
    for (Fake* f : fakes) {
      if (f->id() == id) return *f;
    }
    throw std::logic_error("no such feature");
  }
  ui::Shared& shared() { return app->shared(); }
  void loop() {
    driver.frame([&](ui::Context& c) { app->run_action_loop(c); });
  }
  void update() {
    driver.frame([&](ui::Context& c) { app->update(c); });
  }
  void lock(core::json::Value value = core::json::Value(true)) {
    shared().settings.extra["live.system.locked"] = std::move(value);
  }
};

bool claims_test_commands(const Action& a, ui::Shared&) { return a.command_id().starts_with("test."); }

TEST(ActionRouting, TwoQuitsAreHeldBackAndTheExitIsConfirmedOnceAfterTheOthers) {
  close_trace::allow();
  Routing r;
  r.feature("layers").handles = claims_test_commands;
  r.shared().actions = {Action::quit(), Action::custom("test.a"), Action::quit(), Action::custom("test.b")};
  r.loop();
  EXPECT_EQ(r.log, (std::vector<std::string>{"layers handle Custom(\"test.a\")", "layers handle Custom(\"test.b\")",
                                             "files handle Custom(\"files.confirm_exit\")"}));
  EXPECT_TRUE(r.shared().actions.empty()) << "the confirmation was handled in the same run";
  EXPECT_TRUE(r.shared().exit_confirmed);
  EXPECT_TRUE(r.shared().close_allowed);
  EXPECT_FALSE(r.driver.context().close_sent()) << "both Quits were held back";
  // The next frame's Quit closes the window.
  r.update();
  EXPECT_TRUE(r.driver.context().close_sent());
  close_trace::cancel();
}

TEST(ActionRouting, LockedEditingLetsOnlyExitAndSaveActionsThrough) {
  CapturedLog captured;
  Routing r;
  r.lock();
  r.feature("develop").handles = [](const Action&, ui::Shared&) { return true; };
  r.shared().actions = {Action::of(K::Undo), Action::of(K::FileSave), Action::custom("system.ping"),
                        Action::custom("shell.settings_open"), Action::activate(4)};
  r.loop();
  EXPECT_EQ(r.log, (std::vector<std::string>{"develop handle FileSave", "develop handle Custom(\"system.ping\")",
                                             "develop handle ActivateDocument(4)"}));
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{"debug: locked: dropped Undo",
                                                        "debug: locked: dropped Custom(\"shell.settings_open\")"}));
  // A lock flag that is not a boolean true locks nothing.
  r.log.clear();
  r.lock(core::json::Value("yes"));
  r.shared().actions = {Action::of(K::Undo)};
  r.loop();
  EXPECT_EQ(r.log, std::vector<std::string>{"develop handle Undo"});
}

TEST(ActionRouting, GatedToolsNeedTheWorkspaceAndAListingFeature) {
  Routing r;
  r.feature("vector").tools_ = {ui::Tool::Star};
  r.update();  // builds the tool set
  ASSERT_TRUE(r.shared().tool_set.contains(ui::Tool::Star));
  r.shared().workspace = ui::Workspace::Retouch;
  r.shared().actions = {Action::select_tool(ui::Tool::Star)};
  r.loop();
  EXPECT_TRUE(r.log.empty()) << "dropped before any feature saw it";
  EXPECT_TRUE(r.feature("system").seen.empty());
  EXPECT_EQ(r.shared().current_tool, ui::Tool::Select);

  r.shared().workspace = ui::Workspace::Design;
  r.shared().actions = {Action::select_tool(ui::Tool::Star)};
  r.loop();
  EXPECT_EQ(r.shared().current_tool, ui::Tool::Star);
  EXPECT_EQ(r.log.size(), 13u);  // every feature heard of the change
  EXPECT_EQ(r.log.front(), "system tool Select->Star");

  // Without a listing feature even Studio refuses it; ungated tools pass.
  Routing bare;
  bare.shared().workspace = ui::Workspace::Studio;
  bare.shared().actions = {Action::select_tool(ui::Tool::Star)};
  bare.loop();
  EXPECT_EQ(bare.shared().current_tool, ui::Tool::Select);
  bare.shared().actions = {Action::select_tool(ui::Tool::Crop)};
  bare.loop();
  EXPECT_EQ(bare.shared().current_tool, ui::Tool::Crop);
}

TEST(ActionRouting, AnUninterceptedResolvePendingDraftsResumesNextRun) {
  Routing r;
  r.feature("layers").handles = claims_test_commands;
  r.shared().actions = {Action::resolve_pending_drafts({1}, Action::custom("test.resume"))};
  r.loop();
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(r.shared().actions, std::vector<Action>{Action::custom("test.resume")});
  r.loop();
  EXPECT_EQ(r.log, std::vector<std::string>{"layers handle Custom(\"test.resume\")"});
  // An intercepting feature consumes it instead.
  r.log.clear();
  r.feature("retouch").intercepts = [](const Action& a, ui::Shared&) { return a.kind == K::ResolvePendingDrafts; };
  r.shared().actions = {Action::resolve_pending_drafts({1}, Action::custom("test.resume"))};
  r.loop();
  EXPECT_TRUE(r.shared().actions.empty());
}

TEST(ActionRouting, AnUnauthorisedRestartTakenInAFrameHookIsNotHeld) {
  CapturedLog captured;
  Routing r;
  r.shared().settings.extra["live.system.modal"] = core::json::Value(true);
  r.feature("layers").handles = claims_test_commands;
  r.feature("files").on_update = [](ui::Context&, ui::Shared& s) {
    auto it = std::find(s.actions.begin(), s.actions.end(), Action::custom("files.restart"));
    if (it != s.actions.end()) s.actions.erase(it);
  };
  bool after_hooks_checked = false;
  r.feature("develop").on_update = [&](ui::Context&, ui::Shared& s) {
    // The last frame hook still sees the other restart queued.
    after_hooks_checked = std::count(s.actions.begin(), s.actions.end(), Action::custom("files.restart\n{}")) == 1;
  };
  r.shared().actions = {Action::custom("files.restart"), Action::custom("test.a"), Action::custom("files.restart\n{}"),
                        Action::custom("test.b")};
  r.update();
  EXPECT_TRUE(after_hooks_checked);
  EXPECT_FALSE(r.app->held_exit_request());
  EXPECT_FALSE(r.app->held_since());
  EXPECT_EQ(r.log, (std::vector<std::string>{"layers handle Custom(\"test.a\")", "layers handle Custom(\"test.b\")"}));
  for (const auto& line : captured.lines()) EXPECT_EQ(line.find("restart.not_authorized"), std::string::npos) << line;

  // A restart whose authorisation ends during the run is dropped with its
  // debug line.
  r.shared().settings.extra.erase("live.system.modal");
  r.feature("layers").handles = [](const Action& a, ui::Shared& s) {
    if (a.command_id() != "test.modal") return false;
    s.settings.extra["live.system.modal"] = core::json::Value(true);
    return true;
  };
  r.feature("system").handles = [](const Action& a, ui::Shared&) { return a.command_id() == "files.restart"; };
  r.shared().actions = {Action::custom("test.modal"), Action::custom("files.restart")};
  r.loop();
  ASSERT_FALSE(captured.lines().empty());
  EXPECT_EQ(captured.lines().back(), "debug: restart.not_authorized");
  EXPECT_EQ(std::count(r.feature("system").seen.begin(), r.feature("system").seen.end(), Action::custom("files.restart")), 0);
}

TEST(ActionRouting, AnAuthorisedRestartTakenByAFeatureIsHeld) {
  Routing r;
  r.feature("system").handles = [](const Action& a, ui::Shared&) { return a.command_id() == "files.restart"; };
  r.shared().actions = {Action::custom("files.restart")};
  r.loop();
  ASSERT_TRUE(r.app->held_exit_request());
  EXPECT_EQ(*r.app->held_exit_request(), Action::custom("files.restart"));
  // Once not authorised any more, the hold is withdrawn.
  r.shared().settings.extra["live.system.update_exit"] = core::json::Value(false);
  r.update();
  EXPECT_FALSE(r.app->held_exit_request());
  EXPECT_FALSE(r.app->held_since());
}

TEST(ActionRouting, AQuitHeldFourSecondsGoesToTheApplicationWithAWarning) {
  CapturedLog captured;
  close_trace::allow();
  Routing r;
  r.driver.frame_step = std::chrono::milliseconds(0);
  r.feature("retouch").handles = [](const Action& a, ui::Shared&) { return a.kind == K::Quit; };
  r.shared().actions = {Action::quit()};
  r.loop();
  ASSERT_TRUE(r.app->held_since());
  EXPECT_EQ(r.app->held_exit_request(), Action::quit());
  r.log.clear();
  r.driver.advance(std::chrono::milliseconds(3999));
  r.update();
  EXPECT_TRUE(r.log.empty()) << "still held";
  r.driver.advance(std::chrono::milliseconds(1));
  // Something else was queued meanwhile: the held Quit goes in front of it.
  r.shared().actions = {Action::custom("test.later")};
  r.feature("layers").handles = claims_test_commands;
  r.update();
  EXPECT_EQ(r.log, (std::vector<std::string>{"layers handle Custom(\"test.later\")",
                                             "files handle Custom(\"files.confirm_exit\")"}));
  EXPECT_EQ(r.feature("retouch").seen.front(), Action::quit()) << "seen in the first run";
  EXPECT_EQ(std::count(r.feature("retouch").seen.begin(), r.feature("retouch").seen.end(), Action::quit()), 1)
      << "the held Quit went straight to the application's handler";
  const auto lines = captured.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warn: exit request held back for 4s; routing it to the protection prompt"),
            lines.end());
  // The files feature took the confirmation over: that is what is held now.
  EXPECT_EQ(r.app->held_exit_request(), Action::custom("files.confirm_exit"));
  EXPECT_TRUE(r.shared().exit_confirmed);
  close_trace::cancel();
}

TEST(ActionRouting, ActivationWaitsForTheSwitchHold) {
  Routing r;
  for (std::uint64_t id : {1, 2}) {
    ui::DocumentTab tab;
    tab.document = id;
    r.shared().tabs.push_back(tab);
  }
  r.shared().active_document = 1;
  r.shared().switch_hold = true;
  r.shared().actions = {Action::activate(2)};
  r.loop();
  EXPECT_EQ(r.shared().active_document, 1u);
  EXPECT_EQ(r.app->pending_activation(), 2u);
  EXPECT_EQ(r.log.front(), "system active 1") << "told the still active document";
  r.update();
  EXPECT_EQ(r.shared().active_document, 1u) << "still held";
  r.shared().switch_hold = false;
  r.update();
  EXPECT_EQ(r.shared().active_document, 2u);
  EXPECT_FALSE(r.app->pending_activation());
}

TEST(ActionRouting, UnclaimedActionsAndOwnHandling) {
  CapturedLog captured;
  Routing r;
  r.feature("shell").unclaimed = [](const Action& a, ui::Shared&) { return a.command_id() == "shell.known"; };
  r.shared().actions = {Action::custom("shell.known"), Action::custom("nobody.knows"),
                        Action::custom("canvas.view\n"), Action::custom("canvas.view\n{\"kind\":\"fit\"}"),
                        Action::of(K::ZoomIn), Action::of(K::ViewRegion), Action::custom("canvas.compare_split"),
                        Action::set_workspace(ui::Workspace::Retouch), Action::show_panel(ui::DockPanel::Retouch)};
  Action layout = Action::of(K::SetViewLayout);
  layout.layout = ui::ViewLayout::TopBottom;
  r.shared().actions.push_back(layout);
  r.shared().actions.push_back(Action::of(K::ToggleOriginalPip));
  r.loop();
  EXPECT_EQ(r.log, std::vector<std::string>{"shell unclaimed Custom(\"shell.known\")"});
  EXPECT_EQ(captured.lines(), std::vector<std::string>{"debug: unhandled command Custom(\"nobody.knows\")"});
  EXPECT_EQ(r.shared().workspace, ui::Workspace::Retouch);
  EXPECT_EQ(r.shared().dock_panel, ui::DockPanel::Retouch);
  EXPECT_EQ(r.shared().view_layout, ui::ViewLayout::TopBottom);
  EXPECT_TRUE(r.shared().original_pip);
}

TEST(ActionRouting, DiscardAndNewWorkDuringAnExit) {
  Routing r;
  r.feature("layers").handles = claims_test_commands;
  r.shared().exit_confirmed = true;
  r.shared().actions = {Action::of(K::DiscardUnsaved)};
  r.loop();
  EXPECT_TRUE(r.feature("system").seen.empty()) << "DiscardUnsaved is offered to nobody's handler";
  EXPECT_TRUE(r.shared().close_allowed);
  // New work withdraws the confirmed exit; the files feature sees it first.
  r.shared().actions = {Action::of(K::FileNew)};
  r.loop();
  EXPECT_FALSE(r.shared().exit_confirmed);
  EXPECT_FALSE(r.shared().close_allowed);
  EXPECT_EQ(r.feature("files").seen.front(), Action::of(K::FileNew));
  EXPECT_EQ(std::count(r.feature("files").seen.begin(), r.feature("files").seen.end(), Action::of(K::FileNew)), 2);
}

TEST(ActionRouting, ToggleLockTransparencyPostsTheLayerCommand) {
  Routing r;
  std::vector<engine::LayerCommand> posted;
  r.shared().layer_commands = [&](std::string_view, std::uint64_t document, const engine::LayerCommand& c) {
    EXPECT_EQ(document, 3u);
    posted.push_back(c);
  };
  ui::DocumentTab tab;
  tab.document = 3;
  tab.state.layers = {{7, 0, "Base", true, false, std::nullopt, true}, {8, 0, "Locked", true, true, std::nullopt}};
  r.shared().tabs.push_back(tab);
  r.shared().active_document = 3;
  for (std::optional<std::uint64_t> layer : {std::optional<std::uint64_t>(7), std::optional<std::uint64_t>(8),
                                             std::optional<std::uint64_t>(9), std::optional<std::uint64_t>()}) {
    r.shared().tabs[0].selected_layer = layer;
    r.shared().actions = {Action::of(K::ToggleLockTransparency)};
    r.loop();
  }
  ASSERT_EQ(posted.size(), 1u) << "only the unlocked selected layer";
  EXPECT_EQ(posted[0].layer_id, 7u);
  EXPECT_FALSE(posted[0].value) << "the opposite of its current lock";
  // Nothing while the document may not be switched.
  r.shared().tabs[0].selected_layer = 7;
  r.shared().switch_hold = true;
  r.shared().actions = {Action::of(K::ToggleLockTransparency)};
  r.loop();
  EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace orvo::app
