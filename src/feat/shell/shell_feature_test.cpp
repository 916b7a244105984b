#include "feat/shell/shell_feature.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app_core/i18n/i18n.h"
#include "core/json/reader.h"
#include "engine/image_open/raw_open_flag.h"
#include "feat/shell/shell_prefs.h"
#include "ui/kit/palette.h"
#include "ui/testing/ui_driver.h"

namespace orvo::feat::shell {
namespace {

namespace json = core::json;
using ui::Action;
using K = Action::Kind;

struct Harness {
  ui::testing::UiDriver driver;
  ui::Shared shared;
  int weekday = 1;
  ShellFeature shell{[this] { return weekday; }, [] { return std::optional<bool>(true); }};

  Harness() { ImGui::SetCurrentContext(driver.imgui()); }
  void start() {
    driver.frame([&](ui::Context& c) { shell.start(c, shared); });
  }
  void update() {
    driver.frame([&](ui::Context& c) { shell.update(c, shared); });
  }
  json::Object& map() { return shared.settings.extra; }
  void document() {
    ui::DocumentTab tab;
    tab.document = 1;
    shared.tabs.push_back(tab);
    shared.active_document = 1;
  }
};

TEST(ShellFeature, FirstFrameReadsThePreferences) {
  Harness h;
  h.map()["shell.pinned"] = *json::parse(R"(["edit.undo","layer.new","edit.undo","view.focus"])");
  h.map()["shell.recent_commands"] = json::Value(7);
  h.map()["shell.rail.families.v1"] =
      *json::parse(R"({"last":{"draw":"brush","draw2":"pen","tone":"brush","measure":"nothing"},"other":1})");
  h.map()["raw.open_float32"] = json::Value(true);
  h.map()["tools.ruler_unit"] = json::Value("Cm");
  h.map()["shell.rulers"] = json::Value("yes");
  h.map()["shell.workspace"] = *json::parse(R"({"Studio":null})");
  h.shared.settings.language = "zh-tw";
  h.start();
  EXPECT_EQ(h.shell.pinned_commands(), (std::vector<std::string>{"edit.undo", "view.focus"}));
  EXPECT_TRUE(h.shell.recent_commands().empty());
  EXPECT_EQ(h.shell.rail_families().last, (std::map<std::string, std::string, std::less<>>{{"draw", "brush"}}));
  EXPECT_TRUE(engine::raw_open_float32.load());
  EXPECT_EQ(h.shell.ruler_unit(), 1);
  EXPECT_TRUE(h.shell.rulers_visible());
  EXPECT_EQ(live_state_text(h.map(), "shell.ruler_unit"), "cm");
  EXPECT_EQ(live_state_bool(h.map(), "shell.rulers"), true);
  EXPECT_EQ(h.shared.workspace, ui::Workspace::Studio);
  EXPECT_EQ(h.shared.dock_panel, ui::DockPanel::Layers);
  EXPECT_EQ(live_state_bool(h.map(), "live.shell.focus"), false);
  EXPECT_EQ(i18n::current_language(), i18n::Language::TraditionalChinese);
  EXPECT_EQ(h.shared.settings.language, "zh-Hant");
  app::Settings saved = h.shared.settings;
  h.shell.save_settings(saved);
  EXPECT_EQ(saved.language, "zh-Hant");
  i18n::set_language(i18n::Language::English);
  engine::raw_open_float32.store(false);

  // Lower-case units are not the tools feature's text; an unknown language is English.
  Harness lower;
  lower.map()["tools.ruler_unit"] = json::Value("cm");
  lower.shared.settings.language = "xx";
  lower.start();
  EXPECT_EQ(lower.shell.ruler_unit(), 0);
  EXPECT_EQ(lower.shared.settings.language, "en");
}

TEST(ShellFeature, FamilyMemoryIsMergedOnSave) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> saved;  // as JSON text
  };
  const Case cases[] = {
      {std::nullopt, R"({"last":{"draw":"pen"}})"},
      {R"("a text")", R"("a text")"},
      {R"({"last":{"tone":"dodge"},"keep":1})", R"({"keep":1,"last":{"draw":"pen","tone":"dodge"}})"},
      {R"({"last":[1]})", R"({"last":[1]})"},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.stored) h.map()["shell.rail.families.v1"] = *json::parse(*c.stored);
    h.start();
    h.shared.current_tool = ui::Tool::Pen;
    h.update();
    app::Settings saved = h.shared.settings;
    h.shell.save_settings(saved);
    ASSERT_TRUE(saved.extra.contains("shell.rail.families.v1"));
    EXPECT_EQ(saved.extra["shell.rail.families.v1"], *json::parse(*c.saved)) << c.stored.value_or("(absent)");
  }
}

TEST(ShellFeature, SaveWritesTheShellKeysAndNeverTheFocusFlag) {
  Harness h;
  h.shared.settings.skin = "riso";
  h.start();
  EXPECT_TRUE(h.shell.skin_manual());
  EXPECT_EQ(h.shell.skin_index(), 1);
  h.shared.actions.clear();
  h.shell.handle_unclaimed_action(Action::of(K::ToggleFocus), h.shared);
  EXPECT_EQ(live_state_bool(h.map(), "live.shell.focus"), true);
  h.shared.workspace = ui::Workspace::Design;
  h.update();
  app::Settings saved = h.shared.settings;
  h.shell.save_settings(saved);
  EXPECT_FALSE(saved.extra.contains("live.shell.focus"));
  EXPECT_EQ(saved.skin, "riso");
  EXPECT_EQ(live_state_text(saved.extra, "shell.skin_mode"), "manual");
  EXPECT_EQ(live_state_text(saved.extra, "shell.workspace"), "Design");
  EXPECT_EQ(live_state_text_list(saved.extra, "shell.pinned"), std::vector<std::string>{});
  EXPECT_EQ(live_state_bool(saved.extra, "shell.rulers"), true);
}

TEST(ShellFeature, AutomaticSkinFollowsTheWeekday) {
  const std::uint8_t expected[7] = {1, 0, 1, 2, 0, 1, 2};  // Sunday .. Saturday
  Harness h;
  h.shared.settings.skin = "dark";  // names no skin: automatic
  h.weekday = 0;
  h.start();
  EXPECT_FALSE(h.shell.skin_manual());
  EXPECT_EQ(h.shell.skin_index(), expected[0]);
  for (int day = 1; day < 7; ++day) {
    h.weekday = day;
    h.update();
    EXPECT_EQ(h.shell.skin_index(), expected[day - 1]) << "not before the hourly check";
    h.driver.advance(std::chrono::seconds(3600));
    h.update();
    EXPECT_EQ(h.shell.skin_index(), expected[day]) << day;
  }
  // The installed palette is the skin's.
  EXPECT_EQ(ui::kit::Palette::for_mode(h.driver.context(), false).colours[0],
            ui::kit::Palette::for_skin(expected[6]).colours[0]);
  // A manual skin never changes by itself.
  Harness manual;
  manual.map()["shell.skin_mode"] = json::Value("manual");
  manual.shared.settings.skin = "sumi";
  manual.start();
  manual.weekday = 4;
  manual.driver.advance(std::chrono::seconds(7200));
  manual.update();
  EXPECT_EQ(manual.shell.skin_index(), 2);
}

TEST(ShellFeature, DispatchFiltersOptionalToolsAndRunsRegistryCommands) {
  Harness h;
  h.start();
  h.document();
  h.shared.workspace = ui::Workspace::Develop;
  h.shared.enabled_feature_tools = {ui::Tool::Dodge, ui::Tool::Ruler};
  h.shell.dispatch_action(Action::select_tool(ui::Tool::Dodge), h.shared);
  EXPECT_TRUE(h.shared.actions.empty()) << "Develop does not offer dodge";
  h.shared.workspace = ui::Workspace::Browse;
  h.shell.dispatch_action(Action::select_tool(ui::Tool::Crop), h.shared);
  EXPECT_EQ(h.shared.actions, std::vector<Action>{Action::select_tool(ui::Tool::Crop)})
      << "only the optional tools are checked at dispatch";
  EXPECT_EQ(h.shell.command_runs().size(), 1u) << "run as the registry's tool.crop";
  // No registry command: queued, unless busy.
  h.shared.actions.clear();
  h.shell.dispatch_action(Action::custom("test.other"), h.shared);
  EXPECT_EQ(h.shared.actions.size(), 1u);
  h.shared.actions.clear();
  h.map()["live.files.busy"] = json::Value(true);
  h.shell.dispatch_action(Action::custom("test.other"), h.shared);
  EXPECT_TRUE(h.shared.actions.empty());
}

TEST(ShellFeature, RunningWorkspaceAndLayersCommands) {
  Harness h;
  h.start();
  h.document();
  h.shell.handle_unclaimed_action(Action::of(K::ToggleFocus), h.shared);
  ASSERT_TRUE(h.shell.focus_mode());
  h.shell.run_command(*find_command("workspace.retouch"), h.shared);
  EXPECT_EQ(h.shared.actions, (std::vector<Action>{Action::set_workspace(ui::Workspace::Retouch),
                                                   Action::show_panel(ui::DockPanel::Retouch)}));
  EXPECT_FALSE(h.shell.focus_mode());
  EXPECT_EQ(live_state_bool(h.map(), "live.shell.focus"), false);
  h.shared.actions.clear();
  h.shell.run_command(*find_command("tool.layers"), h.shared);
  EXPECT_EQ(h.shared.actions,
            (std::vector<Action>{Action::select_tool(ui::Tool::Layers), Action::show_panel(ui::DockPanel::Layers)}));
  // A disabled command does nothing.
  h.shared.actions.clear();
  h.shell.run_command(*find_command("edit.undo"), h.shared);
  EXPECT_TRUE(h.shared.actions.empty());
}

TEST(ShellFeature, ACommandRunEntersTheRecentListOnceItsEffectShows) {
  Harness h;
  h.driver.frame_step = std::chrono::milliseconds(0);
  h.start();
  h.shell.run_command(*find_command("workspace.develop"), h.shared);
  h.update();
  EXPECT_TRUE(h.shell.recent_commands().empty()) << "the workspace has not changed yet";
  h.shared.workspace = ui::Workspace::Develop;
  h.update();
  EXPECT_EQ(h.shell.recent_commands(), std::vector<std::string>{"workspace.develop"});
  EXPECT_TRUE(h.shell.command_runs().empty());

  h.shell.run_command(*find_command("workspace.design"), h.shared);
  h.driver.advance(std::chrono::milliseconds(4999));
  h.update();
  EXPECT_EQ(h.shell.command_runs().size(), 1u);
  h.driver.advance(std::chrono::milliseconds(1));
  h.update();
  EXPECT_TRUE(h.shell.command_runs().empty());
  h.shared.workspace = ui::Workspace::Design;
  h.update();
  EXPECT_EQ(h.shell.recent_commands(), std::vector<std::string>{"workspace.develop"}) << "never after 5 s";
}

TEST(ShellFeature, UnclaimedNamedCommands) {
  Harness h;
  h.start();
  EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom("shell.settings_open\nshell.raw_float"), h.shared));
  EXPECT_EQ(h.shell.page(), ShellPage::Settings);
  EXPECT_EQ(h.shell.settings_tab(), 4);
  EXPECT_EQ(h.shell.settings_anchor(), "raw");
  EXPECT_FALSE(h.shell.handle_unclaimed_action(Action::custom("shell.settings_open\nshell.unknown"), h.shared));
  EXPECT_FALSE(h.shell.handle_unclaimed_action(Action::custom("nobody.knows"), h.shared));
  EXPECT_TRUE(h.shell.recent_commands().empty());

  EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom("shell.toggle_rulers"), h.shared));
  EXPECT_EQ(live_state_bool(h.map(), "shell.rulers"), false);
  EXPECT_EQ(h.shell.recent_commands(), std::vector<std::string>{"view.rulers"});
  EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom("shell.rotate_left"), h.shared));
  EXPECT_EQ(h.shell.recent_commands(), std::vector<std::string>{"view.rulers"}) << "rotation is never recorded";
  EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom("shell.request_exit"), h.shared));
  EXPECT_EQ(h.shared.actions.back(), Action::quit());
  EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom("shell.tasks"), h.shared));
  EXPECT_EQ(h.shell.page(), ShellPage::Tasks);
}

TEST(ShellFeature, CloseModalCases) {
  Harness h;
  h.start();
  const Action close = Action::of(K::CloseModal);
  EXPECT_FALSE(h.shell.handle_unclaimed_action(close, h.shared)) << "nothing open: left for others";
  h.shell.handle_unclaimed_action(Action::of(K::ShowAbout), h.shared);
  h.shell.handle_unclaimed_action(Action::of(K::ShowDiagnostics), h.shared);
  EXPECT_EQ(h.shell.page(), ShellPage::Diagnostics);
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared));
  EXPECT_EQ(h.shell.page(), ShellPage::About) << "back to About";
  // While an input method composes, Escape belongs to it.
  h.driver.context().composition_events = {true};
  h.update();
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared));
  EXPECT_EQ(h.shell.page(), ShellPage::About);
  h.driver.context().composition_events = {false};
  h.update();
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared)) << "ended this frame: still swallowed";
  EXPECT_EQ(h.shell.page(), ShellPage::About);
  h.update();
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared));
  EXPECT_EQ(h.shell.page(), ShellPage::None);
  // Then the command search, then focus mode.
  h.shell.handle_unclaimed_action(Action::of(K::CommandPalette), h.shared);
  h.shell.handle_unclaimed_action(Action::of(K::ToggleFocus), h.shared);
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared));
  EXPECT_FALSE(h.shell.command_search_open());
  EXPECT_TRUE(h.shell.focus_mode());
  EXPECT_TRUE(h.shell.handle_unclaimed_action(close, h.shared));
  EXPECT_FALSE(h.shell.focus_mode());
  // Losing the window's focus ends a composition.
  h.driver.context().composition_events = {true};
  h.update();
  EXPECT_TRUE(h.shell.composing());
  h.driver.context().window_focused = false;
  h.update();
  EXPECT_FALSE(h.shell.composing());
}

TEST(ShellFeature, ToolCycles) {
  struct Case {
    ui::Workspace workspace;
    ui::Tool current;
    bool tone;
    std::optional<ui::Tool> selected;
  };
  const Case cases[] = {
      {ui::Workspace::Retouch, ui::Tool::Dodge, true, ui::Tool::Burn},
      {ui::Workspace::Retouch, ui::Tool::Brush, true, ui::Tool::Dodge},
      {ui::Workspace::Retouch, ui::Tool::Burn, true, ui::Tool::Dodge},
      {ui::Workspace::Develop, ui::Tool::Brush, true, std::nullopt},  // Develop offers neither
      {ui::Workspace::Develop, ui::Tool::ColorSampler, false, ui::Tool::Ruler},
      {ui::Workspace::Retouch, ui::Tool::ColorSampler, false, ui::Tool::ColorSampler},  // Retouch has no ruler
      {ui::Workspace::Studio, ui::Tool::Hand, false, ui::Tool::ColorSampler},
  };
  {
    // Without native layers the tone tools are not available: no cycle.
    Harness h;
    h.start();
    h.document();
    h.shared.workspace = ui::Workspace::Retouch;
    h.shared.enabled_feature_tools = {ui::Tool::Dodge, ui::Tool::Burn};
    h.shell.set_document_info({1, 5, 0, NativeLayer::Yes});  // another revision
    EXPECT_EQ(h.shell.native_layer_state(h.shared), NativeLayer::Unknown);
    h.shell.handle_unclaimed_action(Action::custom("tools.cycle_tone"), h.shared);
    EXPECT_TRUE(h.shared.actions.empty());
  }
  for (const auto& c : cases) {
    Harness h;
    h.start();
    h.document();
    h.shared.workspace = c.workspace;
    h.shared.current_tool = c.current;
    h.shared.enabled_feature_tools = {ui::Tool::Dodge, ui::Tool::Burn, ui::Tool::ColorSampler, ui::Tool::Ruler};
    h.shell.set_document_info({1, 0, 0, NativeLayer::Yes});
    h.shared.actions.clear();
    EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom(c.tone ? "tools.cycle_tone" : "tools.cycle_measure"),
                                                h.shared));
    if (c.selected) {
      EXPECT_EQ(h.shared.actions, std::vector<Action>{Action::select_tool(*c.selected)});
    } else {
      EXPECT_TRUE(h.shared.actions.empty());
    }
  }
}

TEST(ShellFeature, PluginRequestRefusals) {
  struct Case {
    std::string text;
    bool locked;
    std::string_view key;
  };
  const Case cases[] = {
      {"shell.plugins_enable\n" + std::string(1100, ' '), false, "s4.plugins.invalidRequest"},
      {"shell.plugins_enable\n{\"catalog_generation\":0,\"plugin_id\":\"a\"}", true, "s4.plugins.locked"},
      {"shell.plugins_reload\n{\"x\":1}", false, "s4.plugins.invalidRequest"},
      {"shell.plugins_reload", false, "s4.plugins.invalidRequest"},
      {"shell.plugins_enable\n{\"plugin_id\":\"a\"}", false, "s4.plugins.invalidRequest"},
      {"shell.plugins_disable\n{\"catalog_generation\":0,\"plugin_id\":\"a\"} x", false, "s4.plugins.invalidRequest"},
      {"shell.plugins_uninstall\n{\"catalog_generation\":0,\"plugin_id\":\"../etc\"}", false, "s4.plugins.unsafePath"},
      {"shell.plugins_enable\n{\"catalog_generation\":3,\"plugin_id\":\"a\"}", false, "s4.plugins.staleCatalog"},
      {"shell.plugins_enable\n{\"catalog_generation\":0,\"plugin_id\":\"a\"}", false, "s4.plugins.notFound"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.start();
    if (c.locked) h.map()["live.system.locked"] = json::Value(true);
    EXPECT_TRUE(h.shell.handle_unclaimed_action(Action::custom(c.text), h.shared)) << c.text;
    ASSERT_EQ(h.shared.notices.size(), 1u) << c.text;
    EXPECT_EQ(h.shared.notices[0].text, i18n::translate(c.key)) << c.text;
  }
  Harness ok;
  ok.start();
  EXPECT_TRUE(ok.shell.handle_unclaimed_action(Action::custom("shell.plugins_reload\n [ ] "), ok.shared));
  EXPECT_TRUE(ok.shared.notices.empty());
}

}  // namespace
}  // namespace orvo::feat::shell
