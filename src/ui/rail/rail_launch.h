#pragma once
// Rail launches. A rail button of a command tool (kinds 37 to 45) does not
// select a tool: it queues a named command that carries a `RailEnvelope`
// (rail_records.h) describing the window it was launched from. The feature
// that owns the command reads it back with `parse_rail_launch` and checks it
// with `unavailable_reason` before it acts, because the document, revision,
// layer or workspace may have changed while the command waited.
//
//   auto envelope = RailEnvelope::for_tool(tool, shared);
//   if (auto why = unavailable_reason(envelope, shared)) { show *why; }
//   else shared.actions.push_back(envelope.to_command());

#include <optional>
#include <string>
#include <string_view>

#include "ui/action.h"
#include "ui/rail/rail_records.h"

namespace orvo::ui {

class Shared;

// The launch preference of the develop local masks in the live-state map.
inline constexpr std::string_view kRailLaunchPreference = "develop.rail_launch.v1";
// The command id shared by the three local-mask tools.
inline constexpr std::string_view kRailMaskCommand = "develop.rail_mask";

// The command id a launch of `tool` is queued under.
std::string_view launch_command_id(RailTool tool) noexcept;

// The envelope a named command carries, or none when the action is not a
// well-formed launch of a command tool (never says why).
std::optional<RailEnvelope> parse_rail_launch(const Action& action);

// None when the envelope fits the current state; otherwise the translated
// reason: "tools.no_layer" when its target is missing or names another layer,
// "tools.comingSoon" when schema, workspace, document, revision or selected
// layer no longer match.
std::optional<std::string> unavailable_reason(const RailEnvelope& envelope, const Shared& shared);

// Registers the rail's texts (tool and group titles, launch refusals) once.
void register_rail_texts();

}  // namespace orvo::ui
