#include "app/application.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/close_trace.h"
#include "app/settings_store.h"
#include "app_core/i18n/app_tables.h"
#include "app_core/i18n/i18n.h"
#include "core/log.h"
#include "ui/error_text.h"
#include "ui/kit/layer.h"
#include "ui/rail/rail_records.h"
#include "ui/rail/rail_tool.h"
#include "ui/restart_gate.h"
#include "ui/widgets.h"

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app::app";
constexpr std::string_view kConfirmExit = "files.confirm_exit";
constexpr std::string_view kLivePrefix = "live.";
constexpr std::string_view kRestart = "files.restart";
constexpr std::string_view kProtectUpdate = "files.protect_update";

using Kind = ui::Action::Kind;

bool restart_authorised(const ui::Shared& shared) {
  return ui::restart_authorisation(shared.settings.extra).has_value();
}

bool is_restart(const ui::Action& action) {
  return action.kind == Kind::Custom && action.command_id() == kRestart;
}

// The tools a workspace may refuse: a SelectTool for one of them passes only
// when a feature lists the tool and the workspace offers it.
bool is_gated(ui::Tool tool) { return ui::is_feature_provided(tool); }

// What may pass while editing is locked.
bool passes_lock(const ui::Action& action) {
  switch (action.kind) {
    case Kind::FileSave:
    case Kind::FileSaveAs:
    case Kind::ResolvePendingDrafts:
    case Kind::ActivateDocument:
    case Kind::DiscardUnsaved:
    case Kind::CloseModal:
    case Kind::Quit: return true;
    case Kind::Custom: {
      const std::string_view id = action.command_id();
      return id.starts_with("system.") || id == kProtectUpdate || id == "text.discard_unsaved" ||
             id == kConfirmExit;
    }
    default: return false;
  }
}

// One image pixel per display pixel.
double actual_pixels_zoom() {
  double scale = 1.0;
  if (ImGui::GetCurrentContext()) scale = ImGui::GetIO().DisplayFramebufferScale.x;
  if (!std::isnormal(scale) || scale <= 0.0) return 1.0;
  return 1.0 / scale;
}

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
  std::vector<ui::PendingReason> reasons;
  std::vector<ui::PendingDraft> drafts;
  for (auto& f : features_) {
    if (auto key = f->pending_work(shared_)) reasons.push_back({std::string(f->id()), std::move(*key)});
  }
  for (auto& key : aids_.pending_reasons(shared_)) {
    reasons.push_back({std::string(CanvasAidRegistry::kOwner), std::move(key)});
  }
  for (auto& f : features_) {
    for (auto& d : f->pending_drafts(shared_)) drafts.push_back(std::move(d));
  }
  shared_.pending_work = std::move(reasons);
  shared_.pending_drafts = std::move(drafts);
}

void App::hold_exit_request(const ui::Action& action, ui::Context::TimePoint now) {
  if (is_restart(action) && !restart_authorised(shared_)) return;
  if (!held_since_) held_since_ = now;
  if (!held_exit_request_) {
    held_exit_request_ = action;
  } else if (held_exit_request_->kind == Kind::Custom) {
    const bool protecting = held_exit_request_->text.size() >= 20 && held_exit_request_->text.starts_with(kProtectUpdate);
    if (!protecting) held_exit_request_ = action;
  }
}

void App::withdraw_restart() {
  if (restart_authorised(shared_)) return;
  if (held_exit_request_ && is_restart(*held_exit_request_)) {
    held_exit_request_.reset();
    held_since_.reset();
  }
  std::erase_if(shared_.actions, [](const ui::Action& a) { return is_restart(a); });
}

void App::request_confirm_exit() {
  const auto confirm = ui::Action::custom(std::string(kConfirmExit));
  if (!shared_.action_queued(confirm)) shared_.actions.push_back(confirm);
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
  // 3. The engine's replies that arrived, in posting order; the canvas
  // aids' frame start and the view and comparison transports.
  shared_.poll_engine_replies();
  aids_.frame_begin(ctx, shared_);
  view_.frame_step(ctx, shared_);
  compare_.poll(ctx, shared_);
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
  // 9. Frame hooks, watching for exit requests that a hook takes from the
  // queue: those are held until somebody answers them.
  std::vector<ui::Action> taken_exits;
  for (auto& f : features_) {
    std::vector<ui::Action> noted;
    for (const auto& a : shared_.actions) {
      if (a.is_exit_request()) noted.push_back(a);
    }
    f->update(ctx, shared_);
    for (auto& a : noted) {
      if (!shared_.action_queued(a)) taken_exits.push_back(std::move(a));
    }
  }
  const auto now = ctx.now();
  for (const auto& a : taken_exits) hold_exit_request(a, now);
  // 10. A restart that is no longer authorised is withdrawn.
  refresh_pending_work();
  withdraw_restart();
  // 11. An exit request held too long is queued again at the front.
  if (held_since_ && now - *held_since_ >= kExitHoldLimit) {
    if (!held_exit_request_) {
      held_since_.reset();
    } else if (!shared_.action_queued(*held_exit_request_)) {
      shared_.actions.insert(shared_.actions.begin(), *held_exit_request_);
    }
  }
  if (held_since_) ctx.request_repaint_after(std::chrono::milliseconds(100));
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

void App::handle_quit(ui::Context& ctx) {
  const bool text_editing = shared_.live_flag("live.text.editing");
  const bool granted = shared_.exit_confirmed ||
                       (shared_.close_allowed && (discard_in_progress_ || (!shared_.switch_hold && !text_editing)));
  if (granted) {
    shared_.close_allowed = true;
    close_trace::grant();
    ctx.send_close();
    ctx.request_repaint();
    return;
  }
  shared_.close_allowed = false;
  discard_in_progress_ = false;
  close_trace::request();
  request_confirm_exit();
}

void App::toggle_lock_transparency() {
  if (shared_.editing_locked() || !shared_.pending_replies.empty() || !shared_.leases.empty() ||
      shared_.switch_hold || shared_.live_flag("live.text.editing") || !shared_.active_document) {
    return;
  }
  const ui::DocumentTab* tab = nullptr;
  for (const auto& t : shared_.tabs) {
    if (t.document == *shared_.active_document) tab = &t;
  }
  if (!tab || tab->state.layers.empty() || !tab->selected_layer) return;
  for (const auto& layer : tab->state.layers) {
    if (layer.id != *tab->selected_layer) continue;
    if (layer.locked || layer.locked_by_group) return;
    engine::LayerCommand command;
    command.kind = engine::LayerCommand::Kind::SetLockTransparency;
    command.layer_id = layer.id;
    command.value = !layer.lock_transparency;
    shared_.post_layer_command(i18n::translate("shortcuts.help.layers.lockAlphaHelp"), command);
    return;
  }
}

bool App::handle_own_action(ui::Context& ctx, const ui::Action& action) {
  if (view_.handle_action(ctx, shared_, action)) return true;
  if (aids_.launch(ctx, shared_, action)) return true;
  switch (action.kind) {
    case Kind::Undo: shared_.request_undo(); return true;
    case Kind::Redo: shared_.request_redo(); return true;
    case Kind::SelectTool: {
      const ui::Tool tool = action.tool;
      const bool listed = !is_gated(tool) || shared_.tool_set.contains(tool);
      const bool offered = !is_gated(tool) || ui::offers(shared_.workspace, tool);
      if (listed && offered && tool != shared_.current_tool) {
        const ui::Tool previous = shared_.current_tool;
        each(features_, [&](ui::FeatureModule& f) { f.tool_changed(previous, tool, shared_); });
        shared_.current_tool = tool;
      }
      return true;
    }
    case Kind::PasteBitmap:
      // The clipboard paste comes with the clipboard's own work.
      return true;
    case Kind::ToggleLockTransparency: toggle_lock_transparency(); return true;
    case Kind::ZoomIn: view_.apply_intent(ctx, shared_, ui::view_intent::ZoomBy{1.25, {}, {}}, true); return true;
    case Kind::ZoomOut: view_.apply_intent(ctx, shared_, ui::view_intent::ZoomBy{0.8, {}, {}}, true); return true;
    case Kind::ZoomFit: view_.apply_intent(ctx, shared_, ui::view_intent::Fit{}, true); return true;
    case Kind::ZoomActual:
      view_.apply_intent(ctx, shared_, ui::view_intent::Zoom{actual_pixels_zoom(), {}, {}}, true);
      return true;
    case Kind::ActivateDocument:
      if (shared_.switch_hold) {
        pending_activation_ = action.document;
        const auto still = shared_.active_document;
        each(features_, [&](ui::FeatureModule& f) { f.active_document_changed(still, shared_); });
      } else {
        pending_activation_.reset();
        shared_.activate_tab(action.document);
      }
      return true;
    case Kind::JumpHistory: shared_.jump_history(action.text); return true;
    case Kind::ShowPanel: dock_.select_panel(shared_, action.panel); return true;
    case Kind::SetWorkspace: dock_.switch_workspace(shared_, action.workspace); return true;
    case Kind::SetViewLayout:
      if (compare_.at_rest()) return panes_.handle_action(shared_, action);
      compare_.close(shared_, action.layout);
      return true;
    case Kind::SetViewNavigation:
    case Kind::SetSplitContent:
    case Kind::ToggleOriginalPip:
    case Kind::ResetOriginalPip: return panes_.handle_action(shared_, action);
    case Kind::Quit: handle_quit(ctx); return true;
    case Kind::Custom: {
      const std::string_view id = action.command_id();
      if (id == "canvas.compare_split") {
        if (shared_.switch_hold || shared_.live_flag("live.text.editing") || shared_.editing_locked()) return true;
        if (compare_.running()) {
          compare_.close(shared_, std::nullopt);
        } else if (compare_.at_rest() && shared_.active_document && shared_.split_available) {
          compare_.open_split(shared_);
        }
        return true;
      }
      if (id == ui::kCanvasView) {
        if (auto intent = ui::view_intent_from_command(action.text)) {
          const bool absolute = std::holds_alternative<ui::view_intent::Fit>(*intent) ||
                                std::holds_alternative<ui::view_intent::Zoom>(*intent);
          view_.apply_intent(ctx, shared_, *intent, absolute);
        }
        return true;
      }
      return false;
    }
    default: return false;
  }
}

// The state of one run of the action loop: the actions taken from the
// queue, how many of them were processed, and the carried confirm-exit.
struct App::RunState {
  std::vector<ui::Action> taken;
  std::size_t next = 0;
  std::optional<ui::Action> carried;
  ui::Context::TimePoint now;
};

// Actions go, in this order, through: the tool gate (gated tools that the
// workspace does not offer or no feature lists), the restart gate, the lock
// gate (only saving, exiting and a few system commands pass while editing is
// locked), DiscardUnsaved (every aid and feature), a Quit after a confirmed
// exit, the withdrawal of a confirmed exit by new work, the features'
// intercepts, the resumption of unanswered ResolvePendingDrafts, the canvas
// aids, the features' handlers, the application's own handler and last the
// features' unclaimed-action handlers. Exit requests that an aid or feature
// takes over are held (`hold_exit_request`); one held for 4 s goes straight
// to the application's handler.
void App::route(ui::Context& ctx, ui::Action action, RunState& run) {
  // Tool gate.
  if (action.kind == Kind::SelectTool && is_gated(action.tool) &&
      !(shared_.tool_set.contains(action.tool) && ui::offers(shared_.workspace, action.tool))) {
    return;
  }
  // Restart gate.
  if (is_restart(action) && !restart_authorised(shared_)) {
    withdraw_restart();
    ORVO_LOG_DEBUG(kTarget, "restart.not_authorized");
    return;
  }
  // Lock gate.
  if (shared_.editing_locked() && !passes_lock(action)) {
    ORVO_LOG_DEBUG(kTarget, "locked: dropped {}", action.debug());
    return;
  }
  if (action.kind == Kind::DiscardUnsaved) {
    discard_in_progress_ = true;
    aids_.discard_unsaved(shared_);
    each(features_, [&](ui::FeatureModule& f) { f.discard_unsaved(shared_); });
    refresh_pending_work();
    close_trace::record_event("close.discard");
    if (shared_.exit_confirmed && (!shared_.pending_work.empty() || !shared_.pending_drafts.empty())) {
      ORVO_LOG_WARN(kTarget, "close.discard: feature cleanup incomplete; explicit exit proceeds");
    }
    return;
  }
  const bool exit_request = action.is_exit_request();
  if (action.kind == Kind::Quit && shared_.exit_confirmed) {
    shared_.close_allowed = true;
    handle_own_action(ctx, action);
    return;
  }
  // New work withdraws a confirmed exit; the files feature sees it first.
  if (shared_.exit_confirmed && action.starts_work() && !exit_request) {
    for (auto& f : features_) {
      if (f->id() == "files") (void)f->handle_action(action, shared_);
    }
    shared_.close_allowed = false;
    shared_.exit_confirmed = false;
    discard_in_progress_ = false;
  }
  refresh_pending_work();
  if (first(features_, [&](ui::FeatureModule& f) { return f.intercept_action(action, shared_); })) {
    if (exit_request) close_trace::record_event("close.prompt");
    return;
  }
  if (action.kind == Kind::ResolvePendingDrafts) {
    if (action.resume) shared_.actions.push_back(*action.resume);
    return;
  }
  bool to_handler = false;
  if (exit_request && held_since_ && run.now - *held_since_ >= kExitHoldLimit) {
    ORVO_LOG_WARN(kTarget, "exit request held back for {}s; routing it to the protection prompt",
                  kExitHoldLimit.count());
    held_since_.reset();
    held_exit_request_.reset();
    to_handler = true;
  }
  if (!to_handler) {
    if (aids_.handle_action(ctx, shared_, action)) {
      if (exit_request) hold_exit_request(action, run.now);
      return;
    }
    if (first(features_, [&](ui::FeatureModule& f) { return f.handle_action(action, shared_); })) {
      if (exit_request) hold_exit_request(action, run.now);
      return;
    }
    if (exit_request) {
      held_since_.reset();
      held_exit_request_.reset();
    }
  }
  refresh_pending_work();
  const std::size_t queued = shared_.actions.size();
  if (handle_own_action(ctx, action)) {
    if (action.kind == Kind::Quit && !shared_.close_allowed) {
      const auto confirm = ui::Action::custom(std::string(kConfirmExit));
      for (std::size_t i = queued; i < shared_.actions.size(); ++i) {
        if (shared_.actions[i] != confirm) continue;
        shared_.actions.erase(shared_.actions.begin() + static_cast<std::ptrdiff_t>(i));
        const bool still_taken = std::find(run.taken.begin() + static_cast<std::ptrdiff_t>(run.next),
                                           run.taken.end(), confirm) != run.taken.end();
        if (!still_taken) run.carried = confirm;
        break;
      }
    }
    return;
  }
  if (!first(features_, [&](ui::FeatureModule& f) { return f.handle_unclaimed_action(action, shared_); })) {
    ORVO_LOG_DEBUG(kTarget, "unhandled command {}", action.debug());
  }
}

void App::run_action_loop(ui::Context& ctx) {
  RunState run;
  run.now = ctx.now();
  withdraw_restart();
  while (discard_requests_seen_ != shared_.discard_requests) {
    ++discard_requests_seen_;
    close_trace::record_event("close.discard");
  }
  refresh_pending_work();
  run.taken = std::exchange(shared_.actions, {});
  for (;;) {
    ui::Action action;
    if (run.next < run.taken.size()) {
      action = run.taken[run.next++];
    } else if (run.carried) {
      action = std::move(*run.carried);
      run.carried.reset();
    } else {
      break;
    }
    route(ctx, std::move(action), run);
  }
  each(features_, [&](ui::FeatureModule& f) { f.after_actions(shared_); });
  if (shared_.exit_confirmed) shared_.close_allowed = true;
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
  // The framing areas: drawn edge to edge, without the window's padding.
  auto area_panel = [&](const char* name, ImVec2 pos, ImVec2 size, auto&& body) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    const bool open = ImGui::Begin(name, nullptr, panel_flags | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(3);
    if (open) body();
    ImGui::End();
  };
  auto area = [&](ui::Area a, float x0, float y0, float x1, float y1) {
    ui::Region r{x0, y0, x1, y1};
    return first(features_, [&](ui::FeatureModule& f) { return f.area_ui(a, r, shared_); });
  };

  const ImVec2 origin = vp->WorkPos;
  const float height = vp->WorkSize.y;
  // The top bar: two rows of 44 points and their dividing lines.
  constexpr float kTop = 89, kBottom = 36, kTabRow = 33;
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

  area_panel("##top_bar", origin, ImVec2(width, kTop), [&] {
    if (!area(ui::Area::TopBar, origin.x, origin.y, origin.x + width, origin.y + kTop)) {
      ui::text(shared_, "Orvo Photo");
    }
  });
  area_panel("##bottom_bar", ImVec2(origin.x, origin.y + height - kBottom), ImVec2(width, kBottom), [&] {
    area(ui::Area::BottomBar, origin.x, origin.y + height - kBottom, origin.x + width,
         origin.y + height);
  });
  float left = origin.x, right = origin.x + width;
  if (!focus && docked) {
    area_panel("##left_rail", ImVec2(origin.x, origin.y + kTop), ImVec2(rail, height - kTop - kBottom),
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
  // The document tab row over the canvas, while documents are open.
  float top = origin.y + kTop;
  if (!shared_.tabs.empty()) {
    area_panel("##tab_row", ImVec2(left, top), ImVec2(right - left, kTabRow),
               [&] { area(ui::Area::DocumentArea, left, top, right, top + kTabRow); });
    top += kTabRow;
  }
  panel("##central", ImVec2(left, top), ImVec2(right - left, origin.y + height - kBottom - top),
        [&] {
          ui::Region r{left, top, right, origin.y + height - kBottom};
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
