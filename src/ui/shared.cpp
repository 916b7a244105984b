#include "ui/shared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app_core/i18n/i18n.h"
#include "core/utf8.h"
#include "engine/owner/phase_trace.h"
#include "ui/engine_tasks.h"
#include "ui/error_text.h"

namespace orvo::ui {
namespace {

[[noreturn]] void stop_program(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::atomic<std::uint64_t> g_next_lease{1};

// The first `limit` characters (Unicode scalar values; a byte that starts no
// well-formed sequence counts as one) of `text`.
std::string cut_characters(std::string_view text, std::size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* at = p;
  for (std::size_t count = 0; at < end && count < limit; ++count) {
    const std::size_t n = *at < 0x80 ? 1 : core::utf8_sequence_length(at, end);
    at += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(at - p)));
}

std::optional<std::uint64_t> last_layer(const engine::DocumentState& state) {
  if (state.layers.empty()) return std::nullopt;
  return state.layers.back().id;
}

bool has_layer(const engine::DocumentState& state, std::uint64_t layer) {
  return std::any_of(state.layers.begin(), state.layers.end(),
                     [&](const engine::LayerState& l) { return l.id == layer; });
}

// The final file-name component of a path as text, if it has one.
std::optional<std::string> file_name_text(const std::string& path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string text = name.string();
  if (core::valid_utf8(text)) return text;
  // Bytes that form no character become U+FFFD.
  std::string cleaned;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      cleaned.push_back(static_cast<char>(*p++));
      continue;
    }
    const std::size_t n = core::utf8_sequence_length(p, end);
    if (n == 0) {
      core::append_utf8(cleaned, U'\uFFFD');
      ++p;
    } else {
      cleaned.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return cleaned;
}

}  // namespace

// --- Free helpers -----------------------------------------------------------

std::optional<bool> live_state_flag(const core::json::Object& live_state, std::string_view key) {
  const auto it = live_state.find(key);
  if (it == live_state.end()) return std::nullopt;
  return it->second.as_bool();
}

void remember_recent_file(app::Settings& settings, const std::filesystem::path& path,
                          std::uint8_t) {
  auto& recent = settings.recent_files;
  // path::operator== compares component by component.
  std::erase_if(recent, [&](const std::filesystem::path& p) { return p == path; });
  recent.insert(recent.begin(), path);
  if (recent.size() > app::kRecentFilesLimit) recent.resize(app::kRecentFilesLimit);
}

bool is_feature_provided(Tool tool) noexcept {
  const auto n = static_cast<std::uint8_t>(tool);
  return tool == Tool::SpotHeal || (n >= static_cast<std::uint8_t>(Tool::RedEye) &&
                                    n <= static_cast<std::uint8_t>(Tool::SpeechBubble));
}

bool DocumentTab::is_idle() const {
  const engine::WorkStatus& w = state.work;
  const bool first_busy =
      w.mode != 2 && w.flag && w.a != 0 && (w.b != 0 || w.c != 0 || w.d != 0 || w.e != 0);
  const bool second_busy =
      std::any_of(w.queued.begin(), w.queued.end(), [](std::uint32_t n) { return n != 0; }) ||
      w.pending != 0 || w.busy || w.rendering;
  return !first_busy && !second_busy;
}

// --- Shared -----------------------------------------------------------------

Shared::Shared(std::optional<engine::EngineHandle> handle) : engine(std::move(handle)) {
  register_shared_texts();
}

DocumentTab* Shared::tab_state(std::uint64_t document) {
  if (active_document == document) active_target->clear();
  for (auto& tab : tabs) {
    if (tab.document == document) return &tab;
  }
  return nullptr;
}

DocumentTab* Shared::active_tab_mut() {
  if (!active_document) return nullptr;
  return tab_state(*active_document);
}

bool Shared::select_layer(std::uint64_t document, std::optional<std::uint64_t> layer) {
  auto it = std::find_if(tabs.begin(), tabs.end(),
                         [&](const DocumentTab& t) { return t.document == document; });
  if (it == tabs.end()) return false;
  if (layer && !has_layer(it->state, *layer)) return false;
  it->selected_layer = layer;
  publish_active_target();
  return true;
}

void Shared::activate_tab(std::uint64_t document) {
  const bool shown = std::any_of(tabs.begin(), tabs.end(),
                                 [&](const DocumentTab& t) { return t.document == document; });
  if (!shown || switch_hold) return;
  active_document = document;
  publish_active_target();
  post_task(
      "activate", false,
      [&](core::OneshotSender<EngineReply> tx, PublicationCounter counter, std::uint64_t job) {
        return activate_document_task(document, std::move(tx), std::move(counter), job);
      });
}

void Shared::publish_active_target() {
  std::optional<ActiveTarget> target;
  if (active_document) {
    for (const auto& tab : tabs) {
      if (tab.document == *active_document && tab.selected_layer) {
        target = ActiveTarget{*active_document, *tab.selected_layer};
        break;
      }
    }
  }
  active_target->store(target);
}

bool Shared::editing_locked() const { return live_flag("live.system.locked"); }

bool Shared::feature_tool_enabled(Tool tool) const {
  return !is_feature_provided(tool) || enabled_feature_tools.contains(tool);
}

bool Shared::queue_resolve_drafts(const std::vector<std::uint64_t>& documents, Action resume) {
  const bool any =
      std::any_of(pending_drafts.begin(), pending_drafts.end(), [&](const PendingDraft& d) {
        return d.document &&
               std::find(documents.begin(), documents.end(), *d.document) != documents.end();
      });
  if (!any) return false;
  Action action = Action::resolve_pending_drafts(documents, std::move(resume));
  if (!action_queued(action)) actions.push_back(std::move(action));
  return true;
}

std::uint64_t Shared::acquire_operation_lease(std::string_view label) {
  std::uint64_t id = g_next_lease.load(std::memory_order_relaxed);
  do {
    if (id == std::numeric_limits<std::uint64_t>::max())
      stop_program("private operation lease IDs exhausted");
  } while (!g_next_lease.compare_exchange_weak(id, id + 1, std::memory_order_relaxed));
  leases[id] = label;
  return id;
}

bool Shared::release_operation_lease(std::uint64_t lease) { return leases.erase(lease) > 0; }

bool Shared::action_queued(const Action& action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// --- Engine traffic ---------------------------------------------------------

template <typename MakeTask>
void Shared::post_task(std::string_view label, bool traced_envelope, MakeTask&& make_task) {
  auto [tx, rx] = core::oneshot<EngineReply>();
  const std::uint64_t job = engine::next_mailbox_job();
  if (traced_envelope) engine::trace_mailbox_phase("envelope_created", job);
  engine::EngineCallError failure = engine::EngineCallError::Stopped;
  if (engine) {
    auto posted =
        engine->post_task(make_task(std::move(tx), engine->published_counter(), job), job);
    if (posted) {
      pending_replies.push_back(PendingReply{std::move(rx), false, std::string(label)});
      return;
    }
    failure = posted.error().error;
  }
  push_notice(
      Notice{fmt::format("{}: {}", label, engine::display(failure)), NoticeLevel::Error, {}});
}

void Shared::post_engine_envelope(std::string_view label, std::uint64_t document,
                                  std::optional<std::uint64_t> expected_revision,
                                  engine::DocumentRequest request) {
  auto envelope = engine::DocumentEnvelope::make(document, expected_revision, std::move(request));
  post_task(
      label, true,
      [&](core::OneshotSender<EngineReply> tx, PublicationCounter counter, std::uint64_t job) {
        return envelope_task(std::move(envelope), std::move(tx), std::move(counter), job);
      });
}

void Shared::post_engine_envelope_with_state(std::string_view label, std::uint64_t document,
                                             std::optional<std::uint64_t> expected_revision,
                                             engine::DocumentRequest request) {
  auto envelope = engine::DocumentEnvelope::make(document, expected_revision, std::move(request));
  post_task(
      label, true,
      [&](core::OneshotSender<EngineReply> tx, PublicationCounter counter, std::uint64_t job) {
        return envelope_with_state_task(std::move(envelope), std::move(tx), std::move(counter),
                                        job);
      });
}

void Shared::post_to_active_document(std::string_view label, engine::DocumentRequest request) {
  if (!active_document) return;
  for (const auto& tab : tabs) {
    if (tab.document == *active_document) {
      post_engine_envelope(label, tab.document, tab.state.revision, std::move(request));
      return;
    }
  }
}

void Shared::post_layer_command(std::string_view label, const engine::LayerCommand& command) {
  if (!active_document || !layer_commands) return;
  for (const auto& tab : tabs) {
    if (tab.document == *active_document) {
      layer_commands(label, tab.document, command);
      return;
    }
  }
}

void Shared::request_undo() {
  if (switch_hold || !active_document) return;
  for (const auto& tab : tabs) {
    if (tab.document == *active_document) {
      if (tab.state.can_undo) post_to_active_document("undo", engine::DocumentRequest::undo());
      return;
    }
  }
}

void Shared::request_redo() {
  if (switch_hold || !active_document) return;
  for (const auto& tab : tabs) {
    if (tab.document == *active_document) {
      if (tab.state.can_redo) post_to_active_document("redo", engine::DocumentRequest::redo());
      return;
    }
  }
}

void Shared::jump_history(std::string entry) {
  if (switch_hold) return;
  post_to_active_document("history", engine::DocumentRequest::jump_history(std::move(entry)));
}

void Shared::poll_engine_replies() {
  while (!pending_replies.empty()) {
    PendingReply& first = pending_replies.front();
    std::optional<EngineReply> reply;
    if (!first.finished) {
      auto received = first.receiver.try_recv();
      if (!received && received.error() == core::TryRecvError::Empty) return;
      first.finished = true;
      if (received) reply = std::move(*received);
    }
    PendingReply entry = std::move(first);
    pending_replies.erase(pending_replies.begin());
    if (!reply) {
      push_notice(Notice{
          entry.label + ": " + i18n::translate("r83.error.reply_lost"), NoticeLevel::Error, {}});
    } else if (!reply->has_value()) {
      const engine::EngineError& error = reply->error();
      std::string text;
      if (auto refusal = original_edit_refusal_text(error, entry.label)) {
        text = std::move(*refusal);
      } else {
        text = entry.label + ": " + document_error_text(error);
      }
      push_notice(Notice{std::move(text), NoticeLevel::Error, {}});
    } else {
      apply_engine_event(**reply, entry.label);
    }
  }
}

void Shared::apply_engine_event(const EngineUiEvent& ev, std::optional<std::string_view> tool) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::StateChanged>) {
          refresh_tab(e.state);
        } else if constexpr (std::is_same_v<E, event::CommandReceipt>) {
          if (!e.applied) {
            const engine::EngineError* error = e.outcome ? &*e.outcome : nullptr;
            push_notice(Notice{
                clean_windows_paths(engine_refusal_text(error, tool)), NoticeLevel::Error, {}});
          }
          refresh_tab(e.state);
        } else if constexpr (std::is_same_v<E, event::Opened>) {
          apply_opened(e);
        } else if constexpr (std::is_same_v<E, event::Closed>) {
          apply_closed(e.document);
        } else if constexpr (std::is_same_v<E, event::ViewChanged>) {
          for (auto& tab : tabs) {
            if (tab.document == e.document) tab.view = e.view;
          }
        } else if constexpr (std::is_same_v<E, event::VectorChanged>) {
          for (auto& tab : tabs) {
            if (tab.document == e.document) tab.vector = e.vector;
          }
        } else if constexpr (std::is_same_v<E, event::NoticeEvent>) {
          push_notice(e.notice);
        } else if constexpr (std::is_same_v<E, event::Batch>) {
          for (const auto& inner : e.events) apply_engine_event(inner, tool);
        }
      },
      ev.value);
}

void Shared::apply_opened(const event::Opened& e) {
  std::optional<std::string> name;
  if (e.path) name = file_name_text(*e.path);
  std::string title = name ? std::move(*name) : i18n::translate("general.untitled");
  if (e.path) remember_recent_file(settings, *e.path, e.open_kind);
  std::erase_if(tabs, [&](const DocumentTab& t) { return t.document == e.document; });
  DocumentTab tab;
  tab.view = e.view;
  tab.selected_layer = last_layer(e.state);
  tab.title = std::move(title);
  tab.state = e.state;
  tab.path = e.path;
  tab.open_kind = e.open_kind;
  tab.open_flags = e.open_flags;
  if (e.state.source) tab.source_name = e.state.source->name;
  tab.document = e.document;
  tabs.push_back(std::move(tab));
  active_document = e.document;
  publish_active_target();
}

void Shared::apply_closed(std::uint64_t document) {
  const auto first = std::find_if(tabs.begin(), tabs.end(),
                                  [&](const DocumentTab& t) { return t.document == document; });
  const bool found = first != tabs.end();
  const auto index = static_cast<std::size_t>(first - tabs.begin());
  std::erase_if(tabs, [&](const DocumentTab& t) { return t.document == document; });
  if (active_document != document) return;
  active_document.reset();
  if (found && !tabs.empty()) {
    const std::size_t next = index == 0 ? 0 : index - 1;
    if (next < tabs.size()) active_document = tabs[next].document;
  }
  publish_active_target();
  if (active_document) actions.push_back(Action::activate(*active_document));
}

void Shared::refresh_tab(const engine::DocumentState& state) {
  for (auto& tab : tabs) {
    if (tab.document != state.document_id) continue;
    if (tab.selected_layer && !has_layer(state, *tab.selected_layer))
      tab.selected_layer = last_layer(state);
    tab.state = state;
    break;
  }
  publish_active_target();
}

// --- Notices and the error log --------------------------------------------------

void Shared::push_notice(Notice notice) {
  notice.text = clean_windows_paths(notice.text);
  if (notice.level == NoticeLevel::Warning || notice.level == NoticeLevel::Error)
    record_error(notice.text);
  notices.push_back(std::move(notice));
}

void Shared::push_notice_logged(Notice notice) {
  std::string whole = clean_windows_paths(notice.text);
  const bool problem = notice.level == NoticeLevel::Warning || notice.level == NoticeLevel::Error;
  push_notice(std::move(notice));
  if (problem && !error_log.empty()) error_log.back().text = std::move(whole);
}

void Shared::record_error(std::string_view text) {
  if (error_occurrences == std::numeric_limits<std::uint64_t>::max()) {
    stop_program("error occurrence IDs exhausted");
  }
  ++error_occurrences;
  if (error_log.size() >= kErrorLogLimit) error_log.erase(error_log.begin());
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  error_log.push_back(ErrorLogEntry{cut_characters(text, kErrorTextLimit),
                                    static_cast<std::uint64_t>(secs.count()),
                                    static_cast<std::uint32_t>(nanos.count()), error_occurrences});
}

void Shared::record_error_cleaned(std::string_view text) {
  record_error(clean_windows_paths(text));
}

const AccessNode* Shared::find_node(std::string_view label) const {
  for (const auto& n : access_nodes) {
    if (n.label == label) return &n;
  }
  return nullptr;
}

}  // namespace orvo::ui
