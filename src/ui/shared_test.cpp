#include "ui/shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_core/i18n/i18n.h"

namespace orvo::ui {
namespace {

using engine::DocumentState;
using engine::DocumentView;
using engine::EngineError;

DocumentState state_of(std::uint64_t document, std::vector<std::uint64_t> layers = {},
                       std::uint64_t revision = 0) {
  DocumentState s;
  s.document_id = document;
  s.revision = revision;
  for (auto id : layers) s.layers.push_back({id, 0, "layer", true, false, std::nullopt});
  return s;
}

EngineUiEvent opened(std::uint64_t document, std::optional<std::string> path = std::nullopt,
                     std::vector<std::uint64_t> layers = {}) {
  event::Opened e;
  e.state = state_of(document, std::move(layers));
  e.document = document;
  e.path = std::move(path);
  e.open_kind = 2;
  return e;
}

std::vector<std::uint64_t> tab_ids(const Shared& shared) {
  std::vector<std::uint64_t> ids;
  for (const auto& t : shared.tabs) ids.push_back(t.document);
  return ids;
}

class SharedState : public testing::Test {
 protected:
  void SetUp() override { i18n::set_language(i18n::Language::English); }
  // Tabs for the documents in order, the last one active, queues emptied.
  void open(std::vector<std::uint64_t> documents) {
    for (auto d : documents) shared.apply_engine_event(opened(d), std::nullopt);
    shared.actions.clear();
    shared.notices.clear();
  }
  Shared shared;
};

// --- Tab events -------------------------------------------------------------

struct TabCase {
  const char* name;
  std::vector<std::uint64_t> open;
  std::optional<std::uint64_t> active;  // made active before the event
  EngineUiEvent event;
  std::vector<std::uint64_t> tabs_after;
  std::optional<std::uint64_t> active_after;
  std::vector<Action> actions_after;
  std::vector<std::string> notices_after;
};

TEST_F(SharedState, TabEvents) {
  DocumentState refused = state_of(2);
  const TabCase cases[] = {
      {"close the active third of four",
       {1, 2, 3, 4},
       3,
       event::Closed{3},
       {1, 2, 4},
       2,
       {Action::activate(2)},
       {}},
      {"close the active first of several",
       {1, 2, 3},
       1,
       event::Closed{1},
       {2, 3},
       2,
       {Action::activate(2)},
       {}},
      {"close the only tab", {7}, 7, event::Closed{7}, {}, std::nullopt, {}, {}},
      {"close a tab that is not active", {1, 2, 3}, 3, event::Closed{1}, {2, 3}, 3, {}, {}},
      {"close a document without a tab", {1, 2}, 2, event::Closed{9}, {1, 2}, 2, {}, {}},
      {"open a document that has a tab", {1, 2, 3}, 3, opened(1), {2, 3, 1}, 1, {}, {}},
      {"open a new document", {1}, 1, opened(5), {1, 5}, 5, {}, {}},
      {"a refused receipt without error",
       {1, 2},
       2,
       event::CommandReceipt{std::nullopt, refused, false},
       {1, 2},
       2,
       {},
       {"That change couldn’t be applied."}},
      {"an applied receipt",
       {1, 2},
       2,
       event::CommandReceipt{std::nullopt, refused, true},
       {1, 2},
       2,
       {},
       {}},
      {"a refused receipt with an error",
       {1, 2},
       1,
       event::CommandReceipt{EngineError::history_unavailable(), refused, false},
       {1, 2},
       1,
       {},
       {"There is nothing to undo or redo here."}},
      {"a notice event",
       {1},
       1,
       event::NoticeEvent{Notice{"saved", NoticeLevel::Success, {}}},
       {1},
       1,
       {},
       {"saved"}},
      {"a batch applies in order",
       {1, 2},
       2,
       event::Batch{{event::Closed{2}, opened(2)}},
       {1, 2},
       2,
       {Action::activate(1)},
       {}},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shared s;
    for (auto d : c.open) s.apply_engine_event(opened(d), std::nullopt);
    s.active_document = c.active;
    s.actions.clear();
    s.apply_engine_event(c.event, std::nullopt);
    EXPECT_EQ(tab_ids(s), c.tabs_after);
    EXPECT_EQ(s.active_document, c.active_after);
    EXPECT_EQ(s.actions, c.actions_after);
    std::vector<std::string> texts;
    for (const auto& n : s.notices) texts.push_back(n.text);
    EXPECT_EQ(texts, c.notices_after);
  }
}

TEST_F(SharedState, OpenedTabTakesTitleLayerAndRecentFile) {
  event::Opened e = std::get<event::Opened>(opened(4, "/photos/trip/a.psd", {11, 12}).value);
  e.view = DocumentView{2.0, 3.0, 4.0};
  e.state.source = std::make_shared<engine::SourceRecord>(engine::SourceRecord{"a.psd source"});
  e.open_flags = {1, 2, 3, 4, 5, 6, 7};
  shared.switch_hold = true;  // an opening activates even while the switch is held
  shared.apply_engine_event(e, std::nullopt);
  ASSERT_EQ(shared.tabs.size(), 1u);
  const DocumentTab& tab = shared.tabs[0];
  EXPECT_EQ(tab.title, "a.psd");
  EXPECT_EQ(tab.selected_layer, 12u);
  EXPECT_EQ(tab.view, (DocumentView{2.0, 3.0, 4.0}));
  EXPECT_EQ(tab.source_name, "a.psd source");
  EXPECT_EQ(tab.open_flags, e.open_flags);
  EXPECT_EQ(tab.vector.coordinate_space, "fabric_host_v1");
  EXPECT_EQ(tab.vector.schema_version, 1u);
  EXPECT_EQ(shared.active_document, 4u);
  EXPECT_EQ(shared.active_target->load(), (ActiveTarget{4, 12}));
  ASSERT_EQ(shared.settings.recent_files.size(), 1u);
  EXPECT_EQ(shared.settings.recent_files[0], "/photos/trip/a.psd");

  shared.apply_engine_event(opened(5, "/photos/trip/"), std::nullopt);
  shared.apply_engine_event(opened(6), std::nullopt);
  EXPECT_EQ(shared.tabs[1].title, "Untitled");
  EXPECT_EQ(shared.tabs[2].title, "Untitled");
  EXPECT_EQ(shared.tabs[2].selected_layer, std::nullopt);
}

TEST_F(SharedState, ViewVectorAndStateEventsForAMissingTabChangeNothing) {
  open({1});
  const DocumentTab before = shared.tabs[0];
  shared.apply_engine_event(event::ViewChanged{9, DocumentView{5, 5, 5}}, std::nullopt);
  shared.apply_engine_event(event::StateChanged{state_of(9, {1})}, std::nullopt);
  shared.apply_engine_event(event::VectorChanged{engine::VectorSnapshot{2, "output_px_v1", {}}, 9},
                            std::nullopt);
  EXPECT_EQ(shared.tabs[0].view, before.view);
  EXPECT_EQ(shared.tabs[0].state, before.state);
  EXPECT_EQ(shared.tabs[0].vector, before.vector);

  shared.apply_engine_event(event::ViewChanged{1, DocumentView{5, 6, 7}}, std::nullopt);
  shared.apply_engine_event(event::VectorChanged{engine::VectorSnapshot{2, "output_px_v1", {}}, 1},
                            std::nullopt);
  EXPECT_EQ(shared.tabs[0].view, (DocumentView{5, 6, 7}));
  EXPECT_EQ(shared.tabs[0].vector.schema_version, 2u);
}

TEST_F(SharedState, RefreshKeepsOrMovesTheSelectedLayer) {
  shared.apply_engine_event(opened(1, std::nullopt, {10, 20, 30}), std::nullopt);
  ASSERT_TRUE(shared.select_layer(1, 20));
  shared.refresh_tab(state_of(1, {20, 40}, 3));
  EXPECT_EQ(shared.tabs[0].selected_layer, 20u);
  EXPECT_EQ(shared.tabs[0].state.revision, 3u);
  shared.refresh_tab(state_of(1, {50, 60}, 4));
  EXPECT_EQ(shared.tabs[0].selected_layer, 60u);
  EXPECT_EQ(shared.active_target->load(), (ActiveTarget{1, 60}));
  shared.refresh_tab(state_of(1, {}, 5));
  EXPECT_EQ(shared.tabs[0].selected_layer, std::nullopt);
  EXPECT_EQ(shared.active_target->load(), std::nullopt);
}

// --- Active target, layers, activation --------------------------------------------

TEST_F(SharedState, LookingUpTheActiveTabAdvancesTheTargetGeneration) {
  open({1, 2});
  const auto g0 = shared.active_target->generation();
  EXPECT_NE(shared.tab_state(1), nullptr);  // not active
  EXPECT_EQ(shared.active_target->generation(), g0);
  EXPECT_NE(shared.tab_state(2), nullptr);  // active: cleared even without a change
  EXPECT_EQ(shared.active_target->generation(), g0 + 1);
  EXPECT_NE(shared.active_tab_mut(), nullptr);
  EXPECT_EQ(shared.active_target->generation(), g0 + 2);
  EXPECT_EQ(shared.tab_state(42), nullptr);

  // Publishing the same target twice advances once.
  shared.publish_active_target();
  const auto g1 = shared.active_target->generation();
  shared.publish_active_target();
  EXPECT_EQ(shared.active_target->generation(), g1);
}

TEST_F(SharedState, SelectLayer) {
  shared.apply_engine_event(opened(1, std::nullopt, {10, 20}), std::nullopt);
  EXPECT_FALSE(shared.select_layer(1, 99));
  EXPECT_EQ(shared.tabs[0].selected_layer, 20u);
  EXPECT_FALSE(shared.select_layer(2, 10));
  EXPECT_TRUE(shared.select_layer(1, 10));
  EXPECT_EQ(shared.active_target->load(), (ActiveTarget{1, 10}));
  EXPECT_TRUE(shared.select_layer(1, std::nullopt));
  EXPECT_EQ(shared.tabs[0].selected_layer, std::nullopt);
  EXPECT_EQ(shared.active_target->load(), std::nullopt);
}

TEST_F(SharedState, ActivateTabHeldOrUnknownChangesNothing) {
  open({1, 2});
  shared.switch_hold = true;
  shared.activate_tab(1);
  EXPECT_EQ(shared.active_document, 2u);
  EXPECT_TRUE(shared.pending_replies.empty());
  EXPECT_TRUE(shared.notices.empty());
  shared.switch_hold = false;
  shared.activate_tab(9);
  EXPECT_EQ(shared.active_document, 2u);
  EXPECT_TRUE(shared.notices.empty());
  // Without an engine the activation still happens and the post fails.
  shared.activate_tab(1);
  EXPECT_EQ(shared.active_document, 1u);
  ASSERT_EQ(shared.notices.size(), 1u);
  EXPECT_EQ(shared.notices[0].text, "activate: engine stopped");
}

// --- Live state, tools, drafts, leases, recent files -----------------------------

TEST_F(SharedState, LiveStateFlags) {
  auto& extra = shared.settings.extra;
  extra["live.system.locked"] = core::json::Value(true);
  extra["live.text.editing"] = core::json::Value("true");
  EXPECT_EQ(live_state_flag(extra, "live.system.locked"), true);
  EXPECT_EQ(live_state_flag(extra, "live.text.editing"), std::nullopt);
  EXPECT_EQ(live_state_flag(extra, "live.absent"), std::nullopt);
  EXPECT_TRUE(shared.editing_locked());
  extra["live.system.locked"] = core::json::Value(false);
  EXPECT_FALSE(shared.editing_locked());
}

TEST_F(SharedState, FeatureProvidedToolsNeedTheirOwner) {
  EXPECT_TRUE(shared.feature_tool_enabled(Tool::Brush));
  EXPECT_FALSE(shared.feature_tool_enabled(Tool::Ruler));
  shared.enabled_feature_tools.insert(Tool::Ruler);
  EXPECT_TRUE(shared.feature_tool_enabled(Tool::Ruler));
  int provided = 0;
  for (std::uint8_t n = 0; n < kToolCount; ++n) {
    const Tool t = static_cast<Tool>(n);
    if (is_feature_provided(t)) {
      ++provided;
      EXPECT_TRUE(n == 9 || (n >= 26 && n <= 35)) << debug_name(t);
    }
  }
  EXPECT_EQ(provided, 11);
}

TEST_F(SharedState, DraftResolutionIsQueuedOnce) {
  shared.pending_drafts.push_back({"files", "draft", 3});
  EXPECT_FALSE(shared.queue_resolve_drafts({1, 2}, Action::quit()));
  EXPECT_TRUE(shared.actions.empty());
  EXPECT_TRUE(shared.queue_resolve_drafts({2, 3}, Action::quit()));
  EXPECT_TRUE(shared.queue_resolve_drafts({2, 3}, Action::quit()));
  ASSERT_EQ(shared.actions.size(), 1u);
  EXPECT_EQ(shared.actions[0], Action::resolve_pending_drafts({2, 3}, Action::quit()));
  EXPECT_TRUE(shared.queue_resolve_drafts({2, 3}, Action::close(3)));
  EXPECT_EQ(shared.actions.size(), 2u);
}

TEST_F(SharedState, LeasesCountProcessWideAndReleaseOnce) {
  const auto a = shared.acquire_operation_lease("develop.wb_auto");
  Shared other;
  const auto b = other.acquire_operation_lease("develop.wb_pick");
  EXPECT_GT(b, a);
  EXPECT_EQ(shared.leases.at(a), "develop.wb_auto");
  EXPECT_TRUE(shared.release_operation_lease(a));
  EXPECT_FALSE(shared.release_operation_lease(a));
  EXPECT_FALSE(shared.release_operation_lease(b));  // held by the other state
}

TEST_F(SharedState, RecentFiles) {
  app::Settings settings;
  for (int i = 0; i < 13; ++i)
    remember_recent_file(settings, "/p/" + std::to_string(i) + ".jpg", 1);
  ASSERT_EQ(settings.recent_files.size(), 12u);
  EXPECT_EQ(settings.recent_files.front(), "/p/12.jpg");
  EXPECT_EQ(settings.recent_files.back(), "/p/1.jpg");
  // The same path, written with a doubled separator, moves to the front.
  remember_recent_file(settings, "/p//5.jpg", 1);
  ASSERT_EQ(settings.recent_files.size(), 12u);
  EXPECT_EQ(settings.recent_files.front(), "/p//5.jpg");
  auto spelled = [&](const char* text) {
    return std::count_if(settings.recent_files.begin(), settings.recent_files.end(),
                         [&](const std::filesystem::path& p) { return p.native() == text; });
  };
  EXPECT_EQ(spelled("/p/5.jpg"), 0);
  // Letter case counts.
  remember_recent_file(settings, "/P/12.jpg", 1);
  EXPECT_EQ(spelled("/p/12.jpg"), 1);
  EXPECT_EQ(spelled("/P/12.jpg"), 1);
}

TEST_F(SharedState, IdleRule) {
  struct Case {
    engine::WorkStatus work;
    bool idle;
  };
  auto with = [](auto change) {
    engine::WorkStatus w;
    change(w);
    return w;
  };
  const Case cases[] = {
      {{}, true},
      {with([](auto& w) { w.flag = true, w.a = 1, w.b = 1; }), false},
      {with([](auto& w) { w.mode = 2, w.flag = true, w.a = 1, w.b = 1; }), true},
      {with([](auto& w) { w.flag = true, w.a = 1; }), true},
      {with([](auto& w) { w.a = 1, w.e = 1; }), true},
      {with([](auto& w) { w.flag = true, w.a = 0, w.d = 1; }), true},
      {with([](auto& w) { w.queued[8] = 1; }), false},
      {with([](auto& w) { w.pending = 1; }), false},
      {with([](auto& w) { w.busy = true; }), false},
      {with([](auto& w) { w.rendering = true; }), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    DocumentTab tab;
    tab.state.work = cases[i].work;
    EXPECT_EQ(tab.is_idle(), cases[i].idle) << "case " << i;
  }
}

// --- Notices and the error log ------------------------------------------------

TEST_F(SharedState, OnlyProblemNoticesAreLogged) {
  for (auto level :
       {NoticeLevel::Info, NoticeLevel::Success, NoticeLevel::Warning, NoticeLevel::Error}) {
    shared.push_notice(Notice{"n\\\\?\\C:\\photos\\a.psd", level, {}});
  }
  ASSERT_EQ(shared.notices.size(), 4u);
  EXPECT_EQ(shared.notices[0].text, "nC:\\photos\\a.psd");
  ASSERT_EQ(shared.error_log.size(), 2u);
  EXPECT_EQ(shared.error_log[0].text, "nC:\\photos\\a.psd");
  EXPECT_EQ(shared.error_log[0].occurrence, 1u);
  EXPECT_EQ(shared.error_log[1].occurrence, 2u);
  shared.record_error_cleaned("\\\\?\\UNC\\nas\\share\\b.jpg");
  EXPECT_EQ(shared.error_log.back().text, "\\\\nas\\share\\b.jpg");
  EXPECT_EQ(shared.notices.size(), 4u);
}

TEST_F(SharedState, TheLogKeepsTwoHundredEntriesAndCountsOn) {
  for (int i = 1; i <= 201; ++i) shared.record_error("error " + std::to_string(i));
  ASSERT_EQ(shared.error_log.size(), 200u);
  EXPECT_EQ(shared.error_log.front().occurrence, 2u);
  EXPECT_EQ(shared.error_log.front().text, "error 2");
  EXPECT_EQ(shared.error_log.back().occurrence, 201u);
  EXPECT_EQ(shared.error_occurrences, 201u);
  EXPECT_GE(shared.error_log.back().recorded_secs, shared.error_log.front().recorded_secs);
}

TEST_F(SharedState, LongTextsAreCutByCharacters) {
  const std::string ascii(600, 'x');
  shared.push_notice(Notice{ascii, NoticeLevel::Error, {}});
  EXPECT_EQ(shared.error_log.back().text, std::string(512, 'x'));
  EXPECT_EQ(shared.notices.back().text, ascii);
  shared.push_notice_logged(Notice{ascii, NoticeLevel::Warning, {}});
  EXPECT_EQ(shared.error_log.back().text, ascii);
  shared.push_notice_logged(
      Notice{ascii, NoticeLevel::Info, {}});  // nothing logged, nothing replaced
  EXPECT_EQ(shared.error_log.size(), 2u);

  std::string wide;
  for (int i = 0; i < 512; ++i) wide += "写";  // three bytes each
  shared.record_error(wide);
  EXPECT_EQ(shared.error_log.back().text, wide);
  shared.record_error(wide + "字");
  EXPECT_EQ(shared.error_log.back().text, wide);
  std::string emoji;
  for (int i = 0; i < 513; ++i) emoji += "\xF0\x9F\x93\xB7";  // four bytes each
  shared.record_error(emoji);
  EXPECT_EQ(shared.error_log.back().text, emoji.substr(0, 512 * 4));
}

}  // namespace
}  // namespace orvo::ui
