#include <algorithm>

#include "app_core/i18n/i18n.h"
#include "ui/rail/rail_launch.h"
#include "ui/rail/rail_tool.h"
#include "ui/shared.h"

namespace orvo::ui {
namespace {

RailToolState refused(std::string_view key) {
  register_rail_texts();
  return RailToolState{i18n::translate(key), false, false};
}

bool has_active_tab(const Shared& shared) {
  return shared.active_document && std::any_of(shared.tabs.begin(), shared.tabs.end(), [&](const DocumentTab& t) {
           return t.document == *shared.active_document;
         });
}

bool shell_busy(const Shared& shared) {
  return shared.switch_hold || !shared.leases.empty() || !shared.pending_replies.empty() ||
         shared.live_flag("live.text.editing");
}

}  // namespace

RailToolState RailTool::availability(const Shared& shared) const {
  using K = Kind;
  const RailTool self = *this;
  if (self == RailTool(Tool::ObjectRemove)) return refused("capability.objectRemove.off");
  const bool document_free =
      self == RailTool(K::ScreenMode) || self == RailTool(K::RailCustomise) || self == RailTool(K::ToolPresets);
  if (!document_free && !has_active_tab(shared)) return refused("studio.needsDocument");
  if (shared.editing_locked() || shell_busy(shared)) return refused("shell.busy");
  if (auto tool = self.tool()) {
    if (is_feature_provided(*tool) && (!shared.feature_tool_enabled(*tool) || !offers(shared.workspace, *tool))) {
      return refused("tools.comingSoon");
    }
    return RailToolState{std::nullopt, true, *tool == shared.current_tool};
  }
  if (self == RailTool(K::RailCustomise)) return RailToolState{std::nullopt, true, false};
  const bool listed_anyway = self == RailTool(K::ScreenMode) || self == RailTool(K::ToolPresets);
  if (!listed_anyway) {
    const auto list = rail_tools(shared.workspace, shared.current_tool);
    if (std::find(list.begin(), list.end(), self) == list.end()) return refused("tools.comingSoon");
  }
  const auto published = shared.rail_status.find(self.index());
  if (published == shared.rail_status.end()) return refused("tools.comingSoon");
  return published->second;
}

RailLaunch RailTool::launch_action(const Shared& shared) const {
  const RailToolState state = availability(shared);
  if (!state.enabled || state.reason) {
    register_rail_texts();
    return RailLaunch{std::nullopt, state.reason ? *state.reason : i18n::translate("tools.comingSoon")};
  }
  const RailEnvelope envelope = RailEnvelope::for_tool(*this, shared);
  if (auto reason = unavailable_reason(envelope, shared)) return RailLaunch{std::nullopt, std::move(*reason)};
  return RailLaunch{envelope.to_command(), std::nullopt};
}

}  // namespace orvo::ui
