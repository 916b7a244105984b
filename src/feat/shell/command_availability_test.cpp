#include "feat/shell/command_availability.h"

#include <gtest/gtest.h>

#include "app_core/i18n/i18n.h"
#include "feat/shell/command_lists.h"
#include "feat/shell/shell_prefs.h"
#include "core/json/reader.h"
#include <set>

namespace orvo::feat::shell {
namespace {

namespace json = core::json;

ui::Shared with_document(bool can_undo = false) {
  ui::Shared shared;
  ui::DocumentTab tab;
  tab.document = 4;
  tab.state.can_undo = can_undo;
  shared.tabs.push_back(tab);
  shared.active_document = 4;
  return shared;
}

std::optional<std::string> reason_for(std::string_view id, const ui::Shared& shared,
                                      NativeLayer native = NativeLayer::Yes) {
  const CommandSpec* command = find_command(id);
  EXPECT_NE(command, nullptr) << id;
  return command ? disabled_reason(*command, shared, native) : std::nullopt;
}

TEST(CommandAvailability, RulesInOrder) {
  i18n::set_language(i18n::Language::English);
  using R = std::optional<std::string>;
  const R none;
  ui::Shared empty;
  ui::Shared busy = with_document(true);
  busy.switch_hold = true;
  ui::Shared leased = with_document(false);
  leased.acquire_operation_lease("test");
  ui::Shared retouch = with_document(false);
  retouch.workspace = ui::Workspace::Retouch;
  retouch.current_tool = ui::Tool::Hand;
  retouch.acquire_operation_lease("test");
  retouch.settings.extra["live.retouch.history.active"] = json::Value(true);
  retouch.settings.extra["live.retouch.history.can_undo"] = json::Value(true);
  ui::Shared files_busy = with_document(true);
  files_busy.settings.extra["live.files.busy"] = json::Value(true);
  ui::Shared studio = with_document();
  studio.workspace = ui::Workspace::Studio;

  struct Case {
    std::string_view id;
    const ui::Shared* shared;
    NativeLayer native;
    R reason;
  };
  const Case cases[] = {
      // 1. Quit is always available.
      {"file.quit", &empty, NativeLayer::Unknown, none},
      {"file.quit", &busy, NativeLayer::No, none},
      // 2. Rail entries answer as the rail does.
      {"shell.navigator", &empty, NativeLayer::Yes, "Open or create a document first"},
      {"shell.rail.customise", &empty, NativeLayer::Yes, none},
      // 4. Object removal is off in this build.
      {"tool.object_remove", &studio, NativeLayer::Yes, "Remove is unavailable in this build."},
      {"object_remove.selected", &empty, NativeLayer::Yes, "Remove is unavailable in this build."},
      // 5. Optional tools need a feature that owns them.
      {"tool.dodge", &studio, NativeLayer::Yes, "Not available yet."},
      // 6. Document-bound commands need a document.
      {"edit.undo", &empty, NativeLayer::Yes, "Open or create a document first"},
      {"image.rotateLeft", &empty, NativeLayer::Yes, "Open or create a document first"},
      {"file.quickSave", &empty, NativeLayer::Yes, "Open or create a document first"},
      // 7. The retouch panel's history beats a held lease.
      {"edit.undo", &retouch, NativeLayer::Yes, none},
      {"edit.redo", &retouch, NativeLayer::Yes, "No later edit"},
      // 8. Busy.
      {"edit.undo", &busy, NativeLayer::Yes, "Finish the current operation first"},
      {"edit.undo", &leased, NativeLayer::Yes, "Finish the current operation first"},
      {"view.zoomIn", &files_busy, NativeLayer::Yes, "Finish the current operation first"},
      {"file.open", &busy, NativeLayer::No, none},
      {"file.new", &busy, NativeLayer::No, none},
      {"ui.settings", &busy, NativeLayer::No, none},
      // 9. Pixel tools need native layers; the hand does not.
      {"tool.brush", &studio, NativeLayer::Unknown, "Not available for this layer type yet."},
      {"tool.brush", &studio, NativeLayer::No, "Not available for this layer type yet."},
      {"tool.brush", &studio, NativeLayer::Yes, none},
      {"tool.hand", &studio, NativeLayer::Unknown, none},
      // 10. By action.
      {"image.mode16", &studio, NativeLayer::Unknown, "Not available for this layer type yet."},
      {"image.mode16", &studio, NativeLayer::Yes, none},
      {"edit.undo", &studio, NativeLayer::Yes, "No earlier edit"},
      {"edit.undo", &files_busy, NativeLayer::Unknown, "Finish the current operation first"},
      {"file.saveProject", &empty, NativeLayer::Yes,
       "Multi-photo projects aren't available yet. For now, save each photo on its own, or as a layered PSD."},
      {"edit.reopenTab", &empty, NativeLayer::Yes, "Reopen unavailable — closed tab had no source file"},
      {"view.focus", &empty, NativeLayer::Yes, none},
      {"panel.layers", &busy, NativeLayer::Yes, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_for(c.id, *c.shared, c.native), c.reason) << c.id;
  }
}

TEST(CommandAvailability, GroupAndUngroupReadTheLiveNumbers) {
  struct Case {
    std::optional<json::Value> vector, layers, can_ungroup;
    bool group, ungroup;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, false},
      {json::Value(2), std::nullopt, std::nullopt, true, true},
      {json::Value(1), json::Value(3), std::nullopt, false, true},  // one vector object: no group
      {json::Value(0), json::Value(3), std::nullopt, true, false},
      {std::nullopt, json::Value(3), json::Value(true), true, true},
      {json::Value(2.0), json::Value(3), std::nullopt, true, false},  // a float counts as absent
      {json::Value(-1), json::Value(0), json::Value("true"), false, false},
  };
  for (const auto& c : cases) {
    ui::Shared shared = with_document();
    auto& live = shared.settings.extra;
    if (c.vector) live["live.vector.selection_count"] = *c.vector;
    if (c.layers) live["live.layers.group_selection"] = *c.layers;
    if (c.can_ungroup) live["live.layers.can_ungroup"] = *c.can_ungroup;
    EXPECT_EQ(!reason_for("edit.group", shared), c.group);
    EXPECT_EQ(!reason_for("edit.ungroup", shared), c.ungroup);
  }
  EXPECT_EQ(reason_for("edit.group", with_document()), "Select two or more layers to group");
  EXPECT_EQ(reason_for("edit.ungroup", with_document()), "Select a group to ungroup");
}

TEST(CommandRegistry, LookupsShortcutsAndBindings) {
  for (std::string_view id : {"file.export", "tool.dodge", "tool.color_sampler", "view.focus", "ui.errors",
                              "view.compare", "workspace.browse", "workspace.design", "file.quit"}) {
    EXPECT_NE(find_command(id), nullptr) << id;
  }
  EXPECT_EQ(find_command("file.openMerged"), nullptr);
  // Ids are unique.
  std::set<std::string_view> ids;
  for (const auto& c : command_registry()) EXPECT_TRUE(ids.insert(c.id).second) << c.id;

  EXPECT_EQ(command_for_action(ui::Action::set_workspace(ui::Workspace::Retouch))->id, "workspace.retouch");
  EXPECT_EQ(command_for_action(ui::Action::custom("shell.toggle_rulers"))->id, "view.rulers");
  EXPECT_EQ(command_for_action(ui::Action::quit())->id, "file.quit");
  EXPECT_EQ(command_for_action(ui::Action::custom("nothing")), nullptr);

  const CommandSpec& redo = *find_command("edit.redo");
  json::Object prefs;
  EXPECT_EQ(command_shortcut_texts(redo, read_user_bindings(prefs)), (std::vector<std::string>{"Ctrl+Y", "Ctrl+Shift+Z"}));
  EXPECT_EQ(command_primary_shortcut(*find_command("workspace.develop"), prefs), "Ctrl+2");
  EXPECT_EQ(command_shortcut_text(*find_command("view.actual"), prefs), "");
  // The user binds Ctrl+Y to zoom in: redo loses it, zoom in shows only it.
  prefs["shell.shortcuts.v1"] = *json::parse(
      R"({"version":1,"bindings":{"view.zoomIn":[{"key":"Y","command":true}],"file.new":[["N",true,false,true]]}})");
  const auto bindings = read_user_bindings(prefs);
  EXPECT_EQ(command_shortcut_texts(redo, bindings), std::vector<std::string>{"Ctrl+Shift+Z"});
  EXPECT_EQ(command_shortcut_texts(*find_command("view.zoomIn"), bindings), std::vector<std::string>{"Ctrl+Y"});
  EXPECT_EQ(command_shortcut_texts(*find_command("file.new"), bindings), std::vector<std::string>{"Ctrl+Alt+N"});
  // Another version, or a binding with a non-boolean flag, counts for nothing.
  prefs["shell.shortcuts.v1"] = *json::parse(R"({"version":2,"bindings":{"edit.redo":[]}})");
  EXPECT_TRUE(read_user_bindings(prefs).empty());
  prefs["shell.shortcuts.v1"] = *json::parse(R"({"version":1,"bindings":{"edit.redo":[{"key":"R","shift":null}]}})");
  EXPECT_TRUE(read_user_bindings(prefs).empty());
  // An empty list leaves the command without shortcuts.
  prefs["shell.shortcuts.v1"] = *json::parse(R"({"version":1,"bindings":{"edit.redo":[]}})");
  EXPECT_TRUE(command_shortcut_texts(redo, read_user_bindings(prefs)).empty());
  i18n::set_language(i18n::Language::English);
  EXPECT_EQ(command_hover_text(*find_command("edit.redo"), prefs), i18n::translate("shortcuts.desc.redo"));
  EXPECT_EQ(command_hover_text(*find_command("workspace.develop"), json::Object{}),
            i18n::translate("studio.develop") + " · Ctrl+2");
}

TEST(CommandLists, RecordingAndCleaning) {
  std::vector<std::string> recent;
  record_recent_command(recent, "value.exposure");
  EXPECT_EQ(recent, std::vector<std::string>{"exposure"});
  record_recent_command(recent, "value.");
  record_recent_command(recent, "layer.new");
  record_recent_command(recent, "has space");
  EXPECT_EQ(recent.size(), 1u);
  for (std::string id : {"a", "b", "c", "d", "e"}) record_recent_command(recent, id);
  record_recent_command(recent, "c");
  EXPECT_EQ(recent, (std::vector<std::string>{"c", "e", "d", "b", "a", "exposure"}));
  record_recent_command(recent, "f");
  EXPECT_EQ(recent, (std::vector<std::string>{"f", "c", "e", "d", "b", "a"}));

  const std::string long_id(121, 'x');
  EXPECT_TRUE(clean_command_list({"layer.new", "", long_id, "photos.x", "recent.y"}).empty());
  EXPECT_EQ(clean_command_list({"a", "b", "a", "c", "d", "e", "f", "g", "h"}),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_TRUE(is_recordable_command_id(std::string(120, 'x')));
  EXPECT_TRUE(is_recordable_command_id("edit.undo:2-x_y"));
}

TEST(ShellPrefs, ReadersAndWriters) {
  json::Object map;
  map["n0"] = json::Value(0);
  map["n3"] = json::Value(3.0);
  map["neg"] = json::Value(-1);
  map["text3"] = json::Value("3");
  map["mixed"] = json::Value(json::Array{json::Value("a"), json::Value(1)});
  map["empty"] = json::Value(json::Array{});
  map["flag"] = json::Value(true);
  EXPECT_EQ(live_state_u64(map, "n0"), 0u);
  for (auto key : {"n3", "neg", "text3", "absent"}) EXPECT_FALSE(live_state_u64(map, key)) << key;
  EXPECT_FALSE(live_state_text_list(map, "mixed"));
  EXPECT_EQ(live_state_text_list(map, "empty"), std::vector<std::string>{});
  EXPECT_EQ(live_state_bool(map, "flag"), true);
  EXPECT_FALSE(live_state_bool(map, "n0"));
  EXPECT_EQ(live_state_text(map, "text3"), "3");

  const std::pair<std::uint8_t, std::string_view> units[] = {{0, "px"}, {1, "cm"}, {2, "in"}, {7, "in"}};
  for (auto [unit, text] : units) {
    put_ruler_unit_pref(map, unit);
    EXPECT_EQ(live_state_text(map, "shell.ruler_unit"), text);
  }
  put_skin_mode_pref(map, true);
  EXPECT_EQ(live_state_text(map, "shell.skin_mode"), "manual");
  put_skin_mode_pref(map, false);
  EXPECT_EQ(live_state_text(map, "shell.skin_mode"), "auto");
  put_rulers_pref(map, false);
  EXPECT_EQ(live_state_bool(map, "shell.rulers"), false);
  put_text_list_pref(map, "shell.pinned", {"a", "b"});
  EXPECT_EQ(live_state_text_list(map, "shell.pinned"), (std::vector<std::string>{"a", "b"}));

  EXPECT_FALSE(workspace_offers_tool(ui::Workspace::Retouch, ui::Tool::Crop));
  EXPECT_TRUE(workspace_offers_tool(ui::Workspace::Retouch, ui::Tool::ObjectRemove));
  EXPECT_TRUE(colour_swatches_visible(ui::Workspace::Develop, ui::Tool::Brush));
  EXPECT_FALSE(colour_swatches_visible(ui::Workspace::Develop, ui::Tool::Crop));
  EXPECT_FALSE(colour_swatches_visible(ui::Workspace::Browse, ui::Tool::Brush));
  EXPECT_TRUE(colour_swatches_visible(ui::Workspace::Design, ui::Tool::Crop));

  ui::Shared shared = with_document();
  shared.workspace = ui::Workspace::Retouch;
  shared.current_tool = ui::Tool::Hand;
  shared.settings.extra["live.retouch.history.active"] = json::Value(true);
  EXPECT_EQ(retouch_history_override("edit.undo", shared), false);
  EXPECT_EQ(retouch_history_override("file.save", shared), std::nullopt);
  shared.current_tool = ui::Tool::Brush;
  EXPECT_EQ(retouch_history_override("edit.undo", shared), std::nullopt);
}

}  // namespace
}  // namespace orvo::feat::shell
