#include "app/application.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/close_trace.h"
#include "app/settings_store.h"
#include "app_core/i18n/app_tables.h"
#include "app_core/i18n/i18n.h"
#include "core/log.h"
#include "ui/kit/layer.h"
#include "ui/error_text.h"
#include "ui/widgets.h"

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app::app";
constexpr std::string_view kConfirmExit = "files.confirm_exit";
constexpr std::string_view kLivePrefix = "live.";

template <typename F>
void each(FeatureList& features, F&& f) {
  for (auto& feature : features) f(*feature);
}

template <typename F>
bool first(FeatureList& features, F&& f) {
  for (auto& feature : features) {
    if (f(*feature)) return true;
  }
  return false;
}

}  // namespace

std::string strip_verbatim_prefixes(std::string text) { return ui::clean_windows_paths(text); }

App::App(ui::Context&, AppInputs inputs)
    : shared_(inputs.engine), engine_(std::move(inputs.engine)), keep_alive_(std::move(inputs.keep_alive)) {
  if (ImGui::GetCurrentContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // The window layout is the frame's own; ImGui keeps nothing on disk.
    io.IniFilename = nullptr;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.ConfigInputTextCursorBlink = false;
    io.ConfigDragClickToInputText = false;
  }
  if (auto r = i18n::register_extra_table(app_core::restart_table_json()); !r) {
    ORVO_LOG_ERROR(kTarget, "restart.state_unavailable");
  }
  if (auto r = i18n::register_extra_table(app_core::pane_table_json()); !r) {
    ORVO_LOG_ERROR(kTarget, "panes.i18n_unavailable");
  }
  shared_.split_available = true;
  shared_.pip_available = true;
  shared_.settings = std::move(inputs.settings);
  if (auto language = i18n::Language::from_tag(shared_.settings.language))
    i18n::set_language(*language);
  features_ = inputs.features.empty() ? build_feature_modules(std::move(inputs.codecs))
                                      : std::move(inputs.features);
}

App::~App() { close_trace::record_event("app.drop"); }

void App::refresh_pending_work() {
  shared_.pending_work.clear();
  shared_.pending_drafts.clear();
  for (auto& f : features_) {
    if (auto reason = f->pending_work(shared_)) shared_.pending_work.push_back(std::move(*reason));
    for (auto& d : f->pending_drafts(shared_)) shared_.pending_drafts.push_back(std::move(d));
  }
}

void App::update(ui::Context& ctx) {
  // 1. First frame: the window title and the features' start hooks.
  if (!first_frame_done_) {
    ctx.send_title("Orvo Photo " + i18n::release_label(kVersion, i18n::current_language()));
    first_frame_done_ = true;
    each(features_, [&](ui::FeatureModule& f) { f.start(ctx, shared_); });
  }
  // 2. The tool set, and the feature-provided tools that are present.
  shared_.tool_set.clear();
  for (auto& f : features_) {
    for (ui::Tool t : f->tools()) shared_.tool_set.insert(t);
  }
  ui::collect_available_tools(features_, shared_);
  // 3. The engine's replies that arrived, in posting order.
  shared_.poll_engine_replies();
  // 4. Tabs and active document at the start of the frame.
  std::vector<std::uint64_t> start_tabs;
  for (const auto& tab : shared_.tabs) start_tabs.push_back(tab.document);
  const auto start_active = shared_.active_document;
  // 5. Pre-frame hooks.
  each(features_, [&](ui::FeatureModule& f) { f.pre_update(ctx, shared_); });
  // 7. Pending activation.
  if (pending_activation_) {
    const bool found = std::any_of(shared_.tabs.begin(), shared_.tabs.end(), [&](const ui::DocumentTab& t) {
      return t.document == *pending_activation_;
    });
    if (!found) {
      pending_activation_.reset();
    } else if (!shared_.switch_hold) {
      shared_.actions.push_back(ui::Action::activate(*pending_activation_));
      pending_activation_.reset();
    }
  }
  refresh_pending_work();
  // 9. Frame hooks.
  each(features_, [&](ui::FeatureModule& f) { f.update(ctx, shared_); });
  refresh_pending_work();
  // 12. Dropped files become open actions unless editing is locked.
  if (!shared_.live_flag("live.system.locked")) {
    for (auto& path : ctx.dropped_files) {
      if (!path.empty()) shared_.actions.push_back(ui::Action::open_path(path, false));
    }
  }
  ctx.dropped_files.clear();
  // 13. A confirmed exit keeps a Quit queued.
  if (shared_.exit_confirmed && !shared_.action_queued(ui::Action::quit())) {
    shared_.actions.push_back(ui::Action::quit());
  }
  // 14.
  run_action_loop(ctx);
  refresh_pending_work();
  // 16. Close allowed.
  if (shared_.exit_confirmed) {
    shared_.close_allowed = true;
  } else if (!shared_.pending_drafts.empty()) {
    shared_.close_allowed = false;
  }
  // 17. Closed documents.
  for (std::uint64_t id : start_tabs) {
    const bool shown = std::any_of(shared_.tabs.begin(), shared_.tabs.end(),
                                   [&](const ui::DocumentTab& t) { return t.document == id; });
    if (!shown) each(features_, [&](ui::FeatureModule& f) { f.document_closed(id, shared_); });
  }
  // 18. Active document.
  if (shared_.active_document && shared_.active_document != start_active) {
    each(features_, [&](ui::FeatureModule& f) {
      f.active_document_changed(shared_.active_document, shared_);
    });
  } else if (!shared_.active_document && start_active) {
    each(features_,
         [&](ui::FeatureModule& f) { f.active_document_changed(std::nullopt, shared_); });
  }
  // 19. Work in flight.
  if (!shared_.pending_replies.empty() || !shared_.leases.empty()) {
    ctx.request_repaint_after(std::chrono::milliseconds(16));
  }
  // 20. Window close request.
  if (ctx.close_requested()) {
    if (shared_.close_allowed) {
      close_trace::grant();
    } else {
      close_trace::request();
      ctx.cancel_close();
      const auto confirm = ui::Action::custom(std::string(kConfirmExit));
      if (!shared_.action_queued(confirm)) shared_.actions.push_back(confirm);
      ctx.request_repaint();
    }
  } else if (auto age = close_trace::granted_elapsed(); age && *age >= std::chrono::seconds(1)) {
    close_trace::cancel();
  }
}

bool App::handle_own_action(ui::Context& ctx, const ui::Action& action) {
  switch (action.kind) {
    case ui::Action::Kind::Quit:
      // With nothing pending, a quit closes the window (the close request
      // comes back through the window and is granted then).
      if (shared_.pending_work.empty() && shared_.pending_drafts.empty()) {
        shared_.close_allowed = true;
        ctx.send_close();
        ctx.request_repaint();
      }
      return true;
    case ui::Action::Kind::Custom:
      if (action.command_id() == kConfirmExit) {
        // Nothing claimed the exit (no unsaved work to ask about): confirmed.
        shared_.exit_confirmed = true;
        ctx.request_repaint();
        return true;
      }
      return false;
    case ui::Action::Kind::ActivateDocument:
      for (const auto& tab : shared_.tabs) {
        if (tab.document == action.document) {
          shared_.active_document = action.document;
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

void App::run_action_loop(ui::Context& ctx) {
  std::size_t guard = 0;
  while (!shared_.actions.empty() && guard++ < 1024) {
    ui::Action action = std::move(shared_.actions.front());
    shared_.actions.erase(shared_.actions.begin());
    if (first(features_, [&](ui::FeatureModule& f) { return f.intercept_action(action, shared_); }))
      continue;
    if (first(features_, [&](ui::FeatureModule& f) { return f.handle_action(action, shared_); }))
      continue;
    if (handle_own_action(ctx, action)) continue;
    first(features_,
          [&](ui::FeatureModule& f) { return f.handle_unclaimed_action(action, shared_); });
  }
  each(features_, [&](ui::FeatureModule& f) { f.after_actions(shared_); });
}

void App::ui(ui::Context& ctx) {
  ui::begin_access_frame(shared_);
  ui::kit::set_access_sink(ctx, &shared_.access_nodes);
  const bool locked = shared_.live_flag("live.system.locked");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = std::round(vp->WorkSize.x * 32.0f) / 32.0f;
  const ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
  auto panel = [&](const char* name, ImVec2 pos, ImVec2 size, auto&& body) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    if (ImGui::Begin(name, nullptr, panel_flags)) body();
    ImGui::End();
  };
  auto area = [&](ui::Area a, float x0, float y0, float x1, float y1) {
    ui::Region r{x0, y0, x1, y1};
    return first(features_, [&](ui::FeatureModule& f) { return f.area_ui(a, r, shared_); });
  };

  const ImVec2 origin = vp->WorkPos;
  const float height = vp->WorkSize.y;
  constexpr float kTop = 88, kBottom = 36;
  if (locked) {
    panel("##locked", origin, vp->WorkSize, [] {});
    for (auto& f : features_) {
      if (f->id() == "system" || f->id() == "files" || f->id() == "retouch")
        f->windows_ui(ctx, shared_);
    }
    toasts_.ui(ctx, shared_, std::nullopt);
    run_action_loop(ctx);
    return;
  }
  const bool focus = shared_.live_flag("live.shell.focus");
  const bool docked =
      shared_.active_document.has_value() && shared_.workspace != ui::Workspace::Browse &&
      std::any_of(shared_.tabs.begin(), shared_.tabs.end(),
                  [&](const ui::DocumentTab& t) { return t.document == *shared_.active_document; });
  const float rail = (width < 1200 || shared_.workspace == ui::Workspace::Develop ||
                      shared_.workspace == ui::Workspace::Retouch)
                         ? 48.0f
                         : 98.0f;

  panel("##top_bar", origin, ImVec2(width, kTop), [&] {
    if (!area(ui::Area::TopBar, origin.x, origin.y, origin.x + width, origin.y + kTop)) {
      ui::text(shared_, "Orvo Photo");
    }
  });
  panel("##bottom_bar", ImVec2(origin.x, origin.y + height - kBottom), ImVec2(width, kBottom), [&] {
    area(ui::Area::BottomBar, origin.x, origin.y + height - kBottom, origin.x + width,
         origin.y + height);
  });
  float left = origin.x, right = origin.x + width;
  if (!focus && docked) {
    panel("##left_rail", ImVec2(origin.x, origin.y + kTop), ImVec2(rail, height - kTop - kBottom),
          [&] {
            area(ui::Area::LeftRail, origin.x, origin.y + kTop, origin.x + rail,
                 origin.y + height - kBottom);
          });
    const float dock = width < 1200 ? 280.0f : 320.0f;
    panel("##dock", ImVec2(right - dock, origin.y + kTop), ImVec2(dock, height - kTop - kBottom),
          [] {});
    left += rail;
    right -= dock;
  }
  panel("##central", ImVec2(left, origin.y + kTop), ImVec2(right - left, height - kTop - kBottom),
        [&] {
          ui::Region r{left, origin.y + kTop, right, origin.y + height - kBottom};
          first(features_, [&](ui::FeatureModule& f) {
            return f.central_view(shared_.workspace, r, shared_);
          });
        });
  toasts_.ui(ctx, shared_, std::nullopt);
  for (auto& f : features_) f->windows_ui(ctx, shared_);
  if (!shared_.notices.empty()) ctx.request_repaint();
  run_action_loop(ctx);
}

void App::save(KeyValueStorage& storage) {
  const bool closing = close_trace::granted();
  if (closing) close_trace::record_event("settings.save.begin");
  const core::json::Object before = shared_.settings.extra;
  Settings copy = shared_.settings;
  copy.language = std::string(i18n::current_language().tag());
  each(features_, [&](ui::FeatureModule& f) { f.save_settings(copy); });
  Settings stored = copy;
  for (auto it = stored.extra.begin(); it != stored.extra.end();) {
    it = it->first.starts_with(kLivePrefix) ? stored.extra.erase(it) : std::next(it);
  }
  auto text = settings_text(stored);
  if (text) {
    storage.set_string(kSettingsKey, *text);
  } else {
    ORVO_LOG_ERROR(kTarget, "settings not saved: {}", text.error().display());
  }
  shared_.settings = std::move(copy);
  for (const auto& [key, value] : before) shared_.settings.extra[key] = value;
  if (closing) {
    if (text) close_trace::set_settings_snapshot(*text);
    close_trace::record_event("settings.save.end");
  }
}

void App::on_exit() {
  close_trace::record_event("exit.begin");
  if (shared_.close_allowed) each(features_, [&](ui::FeatureModule& f) { f.on_exit(shared_); });
  close_trace::record_event("exit.hooks.end");
  // Open documents get their exit tasks from the engine's document work;
  // without documents there is nothing to post.
  close_trace::record_event("exit.end");
}

}  // namespace orvo::app
