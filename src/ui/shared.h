#pragma once
// The frame's shared state: what every feature hook receives, every frame,
// on the main thread. It holds the open document tabs and which one is
// active, the live-state map (the `extra` map of the settings, through which
// features publish editing state to each other), the action queue, the
// notices and the bounded error log, the replies still expected from the
// engine, the engine handle, the private operation leases and the
// document-switch hold.
//
// Nothing here blocks: engine requests are try-sends into the engine's
// mailbox, their replies are taken with try-receives once per frame
// (`poll_engine_replies`) and applied in the order the requests were posted.
// Failures become error notices with user texts (ui/error_text.h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "core/channel.h"
#include "engine/document/document_request.h"
#include "engine/document/document_state.h"
#include "engine/document/layer_command.h"
#include "engine/owner/engine_handle.h"
#include "ui/action.h"
#include "ui/active_target.h"
#include "ui/engine_events.h"
#include "ui/notice.h"
#include "ui/rail/rail_tool.h"

namespace orvo::ui {

// One open document as the interface sees it.
struct DocumentTab {
  std::optional<engine::DocumentView> view;
  std::optional<std::uint64_t> selected_layer;
  std::string title;
  engine::DocumentState state;
  engine::VectorSnapshot vector;
  std::optional<std::string> path;
  std::uint8_t open_kind = 0;
  std::array<std::uint8_t, 7> open_flags{};
  std::optional<std::string> source_name;
  bool marked = false;
  std::uint64_t document = 0;

  // True when the engine has no work left for the document.
  bool is_idle() const;
};

// Why a feature (or the canvas aids) still has work: the owner's id and a
// translation key.
struct PendingReason {
  std::string owner;
  std::string key;
  bool operator==(const PendingReason&) const = default;
};

struct PendingDraft {
  std::string feature;
  std::string label;
  std::optional<std::uint64_t> document;  // the document the draft belongs to
  bool operator==(const PendingDraft&) const = default;
};

// One entry of the error log.
struct ErrorLogEntry {
  std::string text;                 // at most 512 characters
  std::uint64_t recorded_secs = 0;  // monotonic clock
  std::uint32_t recorded_nanos = 0;
  std::uint64_t occurrence = 0;
};

// A posted engine request whose reply has not been applied yet.
struct PendingReply {
  core::OneshotReceiver<EngineReply> receiver;
  bool finished = false;
  std::string label;
};

// One element the frame drew, as assistive technology (and the UI tests)
// would see it. The list is rebuilt every frame.
struct AccessNode {
  std::string role;  // "button", "text", "window", ...
  std::string label;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool enabled = true;
  std::string value;  // a control's current value as text, if it has one
  bool selected = false;
  float center_x() const { return (min_x + max_x) * 0.5f; }
  float center_y() const { return (min_y + max_y) * 0.5f; }
};

inline constexpr std::size_t kErrorLogLimit = 200;
inline constexpr std::size_t kErrorTextLimit = 512;  // characters

// The value under `key` as a JSON boolean; none when absent or of another type.
std::optional<bool> live_state_flag(const core::json::Object& live_state, std::string_view key);

// Puts `path` at the front of the recent files, removing every entry that
// names the same path (component by component, bytes as they are), and keeps
// the first 12. The settings record keeps paths only; `kind` is the file kind
// reported with the opening.
void remember_recent_file(app::Settings& settings, const std::filesystem::path& path,
                          std::uint8_t kind);

// Tools that a feature module provides; every other tool is always present.
bool is_feature_provided(Tool tool) noexcept;

class Shared {
 public:
  explicit Shared(std::optional<engine::EngineHandle> engine = std::nullopt);
  Shared(Shared&&) noexcept = default;
  Shared& operator=(Shared&&) noexcept = default;

  std::optional<std::uint64_t> active_document;
  std::vector<DocumentTab> tabs;
  std::vector<Action> actions;
  std::vector<Notice> notices;
  std::vector<ErrorLogEntry> error_log;
  app::Settings settings;
  std::vector<PendingReply> pending_replies;
  std::vector<PendingDraft> pending_drafts;
  std::optional<engine::EngineHandle> engine;
  std::shared_ptr<ActiveTargetSlot> active_target = make_local_active_target_slot();
  std::set<Tool> enabled_feature_tools;
  std::uint64_t error_occurrences = 0;
  std::map<std::uint64_t, std::string_view> leases;  // labels are static texts
  bool switch_hold = false;

  // The frame's own fields.
  std::set<Tool> tool_set;  // every tool some feature lists
  Tool current_tool = Tool::Select;
  Workspace workspace = Workspace::Browse;
  bool close_allowed = false;
  bool exit_confirmed = false;
  bool split_available = false;
  bool pip_available = false;
  // The canvas panes' layout; changed only by the pane actions and the
  // comparison, never stored.
  ViewLayout view_layout = ViewLayout::Single;
  ViewNavigation view_navigation = ViewNavigation::Linked;
  SplitContent split_content = SplitContent::BeforeAdjustments;
  bool original_pip = false;
  // The dock panel the dock navigation shows last selected.
  std::optional<DockPanel> dock_panel;
  // Raised by one whenever a feature's own prompt discards unsaved work.
  std::uint64_t discard_requests = 0;
  std::vector<PendingReason> pending_work;
  // The state of the rail's command tools (kinds 37 to 45) as their features
  // publish it, by rail tool index; a tool without an entry is not available.
  std::map<std::uint8_t, RailToolState> rail_status;
  // The tool rail's view state (scroll, expanded family and the like); the
  // rail column writes it back only when the rail changed it.
  std::array<std::uint8_t, 6> rail_view{};
  // Where layer commands go (the engine's layer jobs); without it they are
  // dropped. Called with the label, the document and the command.
  std::function<void(std::string_view, std::uint64_t, const engine::LayerCommand&)> layer_commands;
  std::vector<AccessNode> access_nodes;

  // --- Tabs ---------------------------------------------------------------
  // The document's tab. Looking up the active document clears the active
  // target first (the caller may change the tab).
  DocumentTab* tab_state(std::uint64_t document);
  // The active document's tab (clearing the active target), or none.
  DocumentTab* active_tab_mut();
  // False when no tab shows the document or the layer is not in its state.
  bool select_layer(std::uint64_t document, std::optional<std::uint64_t> layer);
  // Makes the document active and tells the engine, unless the switch is held.
  void activate_tab(std::uint64_t document);
  // Stores (active document, its selected layer), or none, in the active target.
  void publish_active_target();

  // --- Live state, tools, drafts, leases ---------------------------------------
  bool editing_locked() const;
  // A live-state flag: `extra` holds `key` with the value true.
  bool live_flag(std::string_view key) const {
    return live_state_flag(settings.extra, key) == true;
  }
  bool feature_tool_enabled(Tool tool) const;
  // Queues ResolvePendingDrafts for the documents when one of them has a
  // draft (once: an equal queued action is kept); false otherwise.
  bool queue_resolve_drafts(const std::vector<std::uint64_t>& documents, Action resume);
  std::uint64_t acquire_operation_lease(std::string_view label);
  bool release_operation_lease(std::uint64_t lease);
  bool action_queued(const Action& action) const;

  // --- Engine traffic -----------------------------------------------------
  void post_engine_envelope(std::string_view label, std::uint64_t document,
                            std::optional<std::uint64_t> expected_revision,
                            engine::DocumentRequest request);
  // The same; the reply also carries the document's refreshed state.
  void post_engine_envelope_with_state(std::string_view label, std::uint64_t document,
                                       std::optional<std::uint64_t> expected_revision,
                                       engine::DocumentRequest request);
  // Posts for the active document at its tab's revision; dropped without one.
  void post_to_active_document(std::string_view label, engine::DocumentRequest request);
  void request_undo();
  void request_redo();
  void jump_history(std::string entry);
  // Posts a layer command for the active document's tab; dropped without one.
  void post_layer_command(std::string_view label, const engine::LayerCommand& command);
  // Takes the replies that arrived, in posting order, and applies them.
  void poll_engine_replies();
  void apply_engine_event(const EngineUiEvent& event, std::optional<std::string_view> tool);
  void refresh_tab(const engine::DocumentState& state);

  // --- Notices and the error log --------------------------------------------
  void push_notice(Notice notice);
  // As push_notice, and a problem notice's log entry keeps the whole text.
  void push_notice_logged(Notice notice);
  void record_error(std::string_view text);
  void record_error_cleaned(std::string_view text);

  // The first node with this label, or nothing.
  const AccessNode* find_node(std::string_view label) const;

 private:
  template <typename MakeTask>
  void post_task(std::string_view label, bool traced_envelope, MakeTask&& make_task);
  void apply_opened(const event::Opened& opened);
  void apply_closed(std::uint64_t document);
};

}  // namespace orvo::ui
