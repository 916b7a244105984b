#include "app/application.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app_creator.h"
#include "app/close_trace.h"
#include "app_core/i18n/i18n.h"
#include "feat/develop/develop_feature.h"
#include "feat/files/files_feature.h"
#include "feat/system/system_feature.h"
#include "feat/text/text_feature.h"
#include "feat/tools/tools_feature.h"
#include "ui/testing/ui_driver.h"
#include "ui/widgets.h"

namespace orvo::app {
namespace {

using ui::testing::UiDriver;

// A feature that writes every hook call into a shared log.
class Recording final : public ui::FeatureModule {
 public:
  Recording(std::string id, std::vector<std::string>* log) : id_(std::move(id)), log_(log) {}
  std::string_view id() const override { return id_; }
  void start(ui::Context&, ui::Shared&) override { note("start"); }
  void pre_update(ui::Context&, ui::Shared&) override { note("pre_update"); }
  void update(ui::Context&, ui::Shared&) override { note("update"); }
  void after_actions(ui::Shared&) override { note("after_actions"); }
  void on_exit(ui::Shared&) override { note("on_exit"); }
  void save_settings(Settings& s) override {
    note("save_settings");
    s.extra.erase("feature.transient");
    s.extra["feature." + id_] = core::json::Value(true);
  }
  void document_closed(std::uint64_t, ui::Shared&) override { note("document_closed"); }
  void active_document_changed(std::optional<std::uint64_t>, ui::Shared&) override {
    note("active_document_changed");
  }
  bool intercept_action(const ui::Action& a, ui::Shared&) override {
    if (a.kind != ui::Action::Kind::FileOpenPath || id_ != "files") return false;
    note("open " + a.path.string());
    return true;
  }
  void windows_ui(ui::Context& ctx, ui::Shared& shared) override {
    windows_ui_note();
    if (id_ != "system" || !quit_button) return;
    ImGui::SetNextWindowPos(ImVec2(400, 300));
    ImGui::Begin("test-window", nullptr, ImGuiWindowFlags_NoSavedSettings);
    if (ui::button(shared, "Quit now")) shared.actions.push_back(ui::Action::quit());
    ImGui::End();
    (void)ctx;
  }
  bool quit_button = false;
  bool handle_action(const ui::Action& a, ui::Shared& shared) override {
    // As the files feature does while it has no protection flow.
    if (id_ == "files" && a == ui::Action::custom("files.confirm_exit")) {
      note("confirm_exit");
      shared.exit_confirmed = true;
      return true;
    }
    if (a.command_id() != "test.claim" || id_ != claimer) return false;
    note("handle_action");
    return true;
  }
  std::string claimer = "layers";
  void windows_ui_note() { note("windows_ui"); }

 private:
  void note(std::string_view hook) { log_->push_back(std::string(hook) + ":" + id_); }
  std::string id_;
  std::vector<std::string>* log_;
};

std::vector<std::string> hooks_of(const std::vector<std::string>& log, std::string_view hook) {
  std::vector<std::string> ids;
  const std::string prefix = std::string(hook) + ":";
  for (const auto& line : log) {
    if (line.starts_with(prefix)) ids.push_back(line.substr(prefix.size()));
  }
  return ids;
}

const std::vector<std::string> kOrder(std::begin(ui::kFeatureOrder), std::end(ui::kFeatureOrder));

struct Fixture {
  std::vector<std::string> log;
  UiDriver driver;
  std::unique_ptr<App> app;

  explicit Fixture(Settings settings = {}) {
    AppInputs inputs;
    inputs.settings = std::move(settings);
    for (auto id : ui::kFeatureOrder)
      inputs.features.push_back(std::make_unique<Recording>(std::string(id), &log));
    ImGui::SetCurrentContext(driver.imgui());
    app = std::make_unique<App>(driver.context(), std::move(inputs));
  }
  void frame() {
    driver.frame([&](ui::Context& ctx) {
      app->update(ctx);
      app->ui(ctx);
    });
  }
};

TEST(App, CallsTheThirteenModulesInTheirFixedOrderEveryFrame) {
  Fixture f;
  EXPECT_TRUE(f.log.empty()) << "construction calls no hook";
  f.frame();
  EXPECT_EQ(hooks_of(f.log, "start"), kOrder);
  EXPECT_EQ(hooks_of(f.log, "pre_update"), kOrder);
  EXPECT_EQ(hooks_of(f.log, "update"), kOrder);
  EXPECT_EQ(hooks_of(f.log, "windows_ui"), kOrder);
  // Pre-frame hooks all come before the first frame hook.
  const auto first_update = std::find(f.log.begin(), f.log.end(), "update:system");
  const auto last_pre = std::find(f.log.begin(), f.log.end(), "pre_update:develop");
  EXPECT_LT(last_pre, first_update);

  f.log.clear();
  f.frame();
  EXPECT_TRUE(hooks_of(f.log, "start").empty()) << "start runs on the first frame only";
  EXPECT_EQ(hooks_of(f.log, "update"), kOrder);
}

TEST(App, WindowTitleOnTheFirstFrameOnlyInTheSettingsLanguage) {
  Settings s;
  s.language = "zh-hant";
  Fixture f(s);
  EXPECT_EQ(i18n::current_language(), i18n::Language::TraditionalChinese);
  f.frame();
  auto title = f.driver.context().take_title();
  ASSERT_TRUE(title);
  EXPECT_EQ(*title,
            "Orvo Photo " + i18n::release_label("0.1.9", i18n::Language::TraditionalChinese));
  f.frame();
  EXPECT_FALSE(f.driver.context().take_title());
  i18n::set_language(i18n::Language::English);
}

TEST(App, ActionsGoToTheFirstFeatureThatClaimsThem) {
  Fixture f;
  f.app->shared().actions.push_back(ui::Action::custom("test.claim\n{}"));
  f.frame();
  EXPECT_EQ(hooks_of(f.log, "handle_action"), std::vector<std::string>{"layers"});
  EXPECT_EQ(hooks_of(f.log, "after_actions").size(), 26u)
      << "the loop runs in update and at the end of ui";
}

TEST(App, ACloseRequestAsksForConfirmationOnceThenCloses) {
  close_trace::allow();
  Fixture f;
  auto& ctx = f.driver.context();
  f.frame();
  ctx.set_close_requested(true);
  f.driver.frame([&](ui::Context& c) { f.app->update(c); });
  EXPECT_TRUE(ctx.close_cancelled()) << "close allowed is clear: the window stays";
  int confirms = 0;
  for (const auto& a : f.app->shared().actions) confirms += a.command_id() == "files.confirm_exit";
  EXPECT_EQ(confirms, 1);
  // A second request before it is handled queues nothing more.
  ctx.set_close_requested(true);
  f.driver.frame([&](ui::Context& c) { f.app->update(c); });
  // The files feature confirms: the exit is confirmed, Quit closes.
  bool closed = false;
  for (int i = 0; i < 6 && !closed; ++i) {
    ctx.set_close_requested(ctx.close_sent());
    ctx.clear_close_sent();
    f.frame();
    closed = ctx.close_requested() && !ctx.close_cancelled();
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(f.app->shared().close_allowed);
  EXPECT_TRUE(close_trace::granted());
  f.app->on_exit();
  EXPECT_EQ(hooks_of(f.log, "on_exit"), kOrder);
  close_trace::cancel();
}

TEST(App, NoExitHooksWithoutCloseAllowed) {
  Fixture f;
  f.frame();
  f.app->on_exit();
  EXPECT_TRUE(hooks_of(f.log, "on_exit").empty());
}

class MemoryStorage final : public KeyValueStorage {
 public:
  void set_string(std::string_view key, std::string value) override {
    map[std::string(key)] = std::move(value);
  }
  std::optional<std::string> get_string(std::string_view key) const override {
    auto it = map.find(std::string(key));
    return it == map.end() ? std::nullopt : std::optional(it->second);
  }
  std::map<std::string, std::string> map;
};

TEST(App, SaveLeavesLiveKeysOutAndKeepsThemInTheLiveRecord) {
  Settings s;
  s.extra["live.system.locked"] = core::json::Value(true);
  s.extra["feature.transient"] = core::json::Value(1);
  Fixture f(s);
  MemoryStorage storage;
  f.app->save(storage);
  EXPECT_EQ(hooks_of(f.log, "save_settings"), kOrder);
  ASSERT_TRUE(storage.map.count("orvo.settings"));
  auto stored = decode_settings(storage.map["orvo.settings"]);
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_FALSE(stored->extra.count("live.system.locked"));
  EXPECT_FALSE(stored->extra.count("feature.transient")) << "the features removed it";
  EXPECT_TRUE(stored->extra.count("feature.develop"));
  EXPECT_EQ(stored->language, "en");
  const auto& live = f.app->shared().settings.extra;
  EXPECT_TRUE(live.count("live.system.locked"));
  EXPECT_TRUE(live.count("feature.transient")) << "a key from before the save comes back";
  EXPECT_TRUE(live.count("feature.system"));
}

TEST(App, DroppedFilesBecomeOpenActionsUnlessLocked) {
  Fixture f;
  f.driver.context().dropped_files = {"/photos/a.jpg", "", "/photos/b.png"};
  f.driver.frame([&](ui::Context& c) { f.app->update(c); });
  EXPECT_EQ(hooks_of(f.log, "open /photos/a.jpg"), std::vector<std::string>{"files"});
  std::vector<std::string> opens;
  for (const auto& line : f.log) {
    if (line.starts_with("open ")) opens.push_back(line);
  }
  EXPECT_EQ(opens,
            (std::vector<std::string>{"open /photos/a.jpg:files", "open /photos/b.png:files"}));
  Settings locked;
  locked.extra["live.system.locked"] = core::json::Value(true);
  Fixture g(locked);
  g.driver.context().dropped_files = {"/photos/a.jpg"};
  g.driver.frame([&](ui::Context& c) { g.app->update(c); });
  EXPECT_TRUE(g.driver.context().dropped_files.empty());
  EXPECT_TRUE(g.app->shared().actions.empty());
}

TEST(App, AClickOnAButtonFoundByItsLabelQueuesItsAction) {
  Fixture f;
  static_cast<Recording&>(*f.app->features().front()).quit_button = true;
  auto body = [&](ui::Context& c) {
    f.app->update(c);
    f.app->ui(c);
  };
  f.driver.frame(body);
  ASSERT_NE(f.app->shared().find_node("Quit now"), nullptr);
  EXPECT_FALSE(f.driver.context().close_sent());
  ASSERT_TRUE(f.driver.click_node(f.app->shared(), "Quit now", body));
  EXPECT_EQ(hooks_of(f.log, "confirm_exit"), std::vector<std::string>{"files"})
      << "the press queued Quit, which asked for the exit to be confirmed";
  f.driver.frame(body);
  EXPECT_TRUE(f.driver.context().close_sent()) << "the confirmed exit's Quit asked the window to close";
  EXPECT_FALSE(f.driver.click_node(f.app->shared(), "No such button", body));
}

TEST(App, TopBarFallbackIsFoundByItsLabel) {
  Fixture f;
  f.frame();
  const ui::AccessNode* node = f.app->shared().find_node("Orvo Photo");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role, "text");
  EXPECT_LT(node->min_y, 88.0f);
}

TEST(FeatureAssembly, ThirteenModulesInOrderWithTheirInputs) {
  for (bool with_codecs : {false, true}) {
    std::shared_ptr<const native::NativeCodecs> codecs =
        with_codecs ? native::create_native_codecs() : nullptr;
    const auto before = codecs.use_count();
    FeatureList list = build_feature_modules(codecs);
    ASSERT_EQ(list.size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(list[i]->id(), ui::kFeatureOrder[i]);
    if (with_codecs) {
      EXPECT_EQ(codecs.use_count(), before + 4) << "develop, retouch, browse and layers";
    }
    auto& develop = static_cast<feat::develop::DevelopFeature&>(*list[12]);
    EXPECT_EQ(develop.codecs() != nullptr, with_codecs);
    auto& system = static_cast<feat::system::SystemFeature&>(*list[0]);
    EXPECT_EQ(system.version(), "0.1.9");
    EXPECT_EQ(system.release_version(), "0.1.9");
    EXPECT_EQ(system.recheck_interval(), std::chrono::seconds(1800));
    EXPECT_FALSE(system.deadline());
    EXPECT_TRUE(system.sender().try_send({"probe", ""}).has_value());
    EXPECT_TRUE(system.receiver().try_recv().has_value());
    auto& files = static_cast<feat::files::FilesFeature&>(*list[2]);
    EXPECT_EQ(files.canvas_defaults().width, 2480u);
    EXPECT_EQ(files.canvas_defaults().height, 3508u);
    auto& text = static_cast<feat::text::TextFeature&>(*list[4]);
    EXPECT_EQ(text.style(), feat::text::TextStyle{});
    EXPECT_EQ(text.style().family, "-apple-system, BlinkMacSystemFont, Segoe UI, sans-serif");
  }
}

TEST(FeatureAssembly, AnEmptyFastPhasesVariableCountsAsPresent) {
  ::setenv("ORVO_XFAST_PHASES", "", 1);
  auto on = build_feature_modules(nullptr);
  ::unsetenv("ORVO_XFAST_PHASES");
  auto off = build_feature_modules(nullptr);
  EXPECT_TRUE(static_cast<feat::tools::ToolsFeature&>(*on[6]).xfast_phases());
  EXPECT_FALSE(static_cast<feat::tools::ToolsFeature&>(*off[6]).xfast_phases());
}

TEST(AppCreator, VerbatimPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\UNC\server\share\a.jpg)", R"(\\server\share\a.jpg)"},
      {R"(\\?\C:\photos\a.jpg)", R"(C:\photos\a.jpg)"},
      {"/home/me/a.jpg", "/home/me/a.jpg"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(strip_verbatim_prefixes(in), out);
}

TEST(AppCreator, NoRenderStateBuildsNothingAndReleasesTheEngine) {
  auto engine = ui::testing::fake_engine();
  ASSERT_TRUE(engine) << engine.error();
  AppCreatorInput input;
  input.engine = *engine;
  auto creator = make_app_creator(std::move(input));
  UiDriver driver;
  auto ctx = std::shared_ptr<ui::Context>(&driver.context(), [](ui::Context*) {});
  CreationContext creation{ctx, nullptr};
  auto app = creator(creation);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "the GPU render state is missing");
  EXPECT_TRUE(engine->shutdown_until(std::chrono::seconds(1)));
}

TEST(AppCreator, QueuesTheStartupNoticeInTheSettingsLanguage) {
  UiDriver driver;
  ImGui::SetCurrentContext(driver.imgui());
  std::vector<std::string> log;
  AppCreatorInput input;
  input.settings.language = "xx";  // unknown: English
  input.notice_key = "app.migration.invalid";
  for (auto id : ui::kFeatureOrder)
    input.features.push_back(std::make_unique<Recording>(std::string(id), &log));
  auto ctx = std::shared_ptr<ui::Context>(&driver.context(), [](ui::Context*) {});
  RenderState render;
  CreationContext creation{ctx, &render};
  auto app = make_app_creator(std::move(input))(creation);
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ((*app)->shared().notices.size(), 1u);
  EXPECT_EQ((*app)->shared().notices[0].level, ui::NoticeLevel::Error);
  EXPECT_EQ((*app)->shared().notices[0].text,
            i18n::translate_in(i18n::Language::English, "app.migration.invalid"));
}

}  // namespace
}  // namespace orvo::app
