#include "ui/rail/rail_launch.h"

#include <mutex>

#include "app_core/i18n/i18n.h"
#include "core/embed.h"
#include "core/log.h"
#include "ui/shared.h"

ORVO_DECLARE_EMBEDDED(orvo_ui_rail_texts);

namespace orvo::ui {
namespace {

const DocumentTab* active_tab(const Shared& shared) {
  if (!shared.active_document) return nullptr;
  for (const auto& tab : shared.tabs) {
    if (tab.document == *shared.active_document) return &tab;
  }
  return nullptr;
}

// The develop preference: a JSON object with the integer schema 1 (not 1.0)
// and `prefer_layer` true.
bool prefers_layer(const Shared& shared) {
  const auto it = shared.settings.extra.find(kRailLaunchPreference);
  if (it == shared.settings.extra.end() || !it->second.is_object()) return false;
  const core::json::Value* schema = it->second.find("schema");
  const core::json::Value* prefer = it->second.find("prefer_layer");
  return schema && schema->is_u64() && schema->get_u64() == 1 && prefer && prefer->is_bool() &&
         prefer->get_bool();
}

std::string translated(std::string_view key) {
  register_rail_texts();
  return i18n::translate(key);
}

}  // namespace

std::string_view launch_command_id(RailTool tool) noexcept {
  return tool.is_local_mask() ? kRailMaskCommand : tool.id();
}

RailEnvelope RailEnvelope::for_tool(RailTool tool, const Shared& shared) {
  RailEnvelope envelope;
  envelope.schema = 1;
  envelope.action = tool;
  envelope.workspace = shared.workspace;
  const DocumentTab* tab = active_tab(shared);
  if (tab) {
    envelope.document_id = tab->document;
    envelope.expected_revision = tab->state.revision;
    envelope.selected_layer = tab->selected_layer;
  }
  if (tool.is_local_mask()) {
    if (!prefers_layer(shared)) {
      envelope.target = WholePhotoTarget{};
    } else if (tab && tab->selected_layer) {
      envelope.target = SelectedLayerTarget{*tab->selected_layer};
    }
  }
  return envelope;
}

Action RailEnvelope::to_command() const {
  if (auto tool = action.tool()) return Action::select_tool(*tool);
  std::string text(launch_command_id(action));
  text += '\n';
  text += write_rail_envelope(*this);
  return Action::custom(std::move(text));
}

std::optional<RailEnvelope> parse_rail_launch(const Action& action) {
  if (action.kind != Action::Kind::Custom || action.text.size() > kMaxRecordCommandBytes) return std::nullopt;
  const std::string_view text = action.text;
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  const std::string_view id = text.substr(0, lf);
  auto envelope = read_rail_envelope(text.substr(lf + 1));
  if (!envelope || envelope->schema != 1) return std::nullopt;
  if (envelope->action.is_canvas_tool() || id != launch_command_id(envelope->action)) return std::nullopt;
  return std::move(*envelope);
}

std::optional<std::string> unavailable_reason(const RailEnvelope& envelope, const Shared& shared) {
  if (!envelope.target) {
    if (envelope.action.is_local_mask()) return translated("tools.no_layer");
  } else if (const auto* layer = std::get_if<SelectedLayerTarget>(&*envelope.target)) {
    if (envelope.selected_layer != layer->layer_id) return translated("tools.no_layer");
  }
  bool current = envelope.schema == 1 && envelope.workspace == shared.workspace;
  if (const DocumentTab* tab = active_tab(shared)) {
    current = current && envelope.document_id == tab->document &&
              envelope.expected_revision == tab->state.revision &&
              envelope.selected_layer == tab->selected_layer;
  } else {
    current = current && !envelope.document_id && !envelope.expected_revision && !envelope.selected_layer;
  }
  if (!current) return translated("tools.comingSoon");
  return std::nullopt;
}

void register_rail_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto r = i18n::register_extra_table(ORVO_EMBEDDED(orvo_ui_rail_texts)); !r) {
      ORVO_LOG_ERROR("orvo_ui::rail", "rail texts not registered: {}", r.error());
    }
  });
}

}  // namespace orvo::ui
