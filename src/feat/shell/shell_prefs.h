#pragma once
// Typed reads of the preference map (the live-state map of `Shared`) and
// the writers of the shell's own preference keys, plus the small questions
// the shell's chrome asks about workspaces and tools. Readers never fail: a
// value of another kind reads as nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "ui/action.h"

namespace orvo::ui {
class Shared;
}

namespace orvo::feat::shell {

std::optional<bool> live_state_bool(const core::json::Object& map, std::string_view key);
// A non-negative integer (not 3.0, not -1, not "3").
std::optional<std::uint64_t> live_state_u64(const core::json::Object& map, std::string_view key);
std::optional<std::string> live_state_text(const core::json::Object& map, std::string_view key);
// An array of strings only ([] is an empty list).
std::optional<std::vector<std::string>> live_state_text_list(const core::json::Object& map, std::string_view key);

void put_text_list_pref(core::json::Object& map, std::string_view key, const std::vector<std::string>& texts);
// "px" for 0, "cm" for 1, "in" for anything else.
void put_ruler_unit_pref(core::json::Object& map, std::uint8_t unit);
void put_rulers_pref(core::json::Object& map, bool visible);
void put_skin_mode_pref(core::json::Object& map, bool manual);

bool workspace_offers_tool(ui::Workspace workspace, ui::Tool tool);
// The primary and secondary colour swatches apply.
bool colour_swatches_visible(ui::Workspace workspace, ui::Tool tool);
// Undo and redo answered by the retouch panel's own history: for "edit.undo"
// and "edit.redo" in Retouch with the hand tool, a document active and
// "live.retouch.history.active" true; nothing otherwise.
std::optional<bool> retouch_history_override(std::string_view command_id, const ui::Shared& shared);

}  // namespace orvo::feat::shell
