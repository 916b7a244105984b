#include "feat/shell/shell_prefs.h"

#include <algorithm>

#include "ui/rail/rail_tool.h"
#include "ui/shared.h"

namespace orvo::feat::shell {
namespace {

const core::json::Value* lookup(const core::json::Object& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<bool> live_state_bool(const core::json::Object& map, std::string_view key) {
  const auto* v = lookup(map, key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::uint64_t> live_state_u64(const core::json::Object& map, std::string_view key) {
  const auto* v = lookup(map, key);
  if (!v || !v->is_u64()) return std::nullopt;
  return v->get_u64();
}

std::optional<std::string> live_state_text(const core::json::Object& map, std::string_view key) {
  const auto* v = lookup(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

std::optional<std::vector<std::string>> live_state_text_list(const core::json::Object& map, std::string_view key) {
  const auto* v = lookup(map, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v->as_array()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(*item.as_string());
  }
  return out;
}

void put_text_list_pref(core::json::Object& map, std::string_view key, const std::vector<std::string>& texts) {
  core::json::Array array;
  for (const auto& t : texts) array.emplace_back(t);
  map.insert_or_assign(std::string(key), core::json::Value(std::move(array)));
}

void put_ruler_unit_pref(core::json::Object& map, std::uint8_t unit) {
  map.insert_or_assign("shell.ruler_unit", core::json::Value(unit == 0 ? "px" : unit == 1 ? "cm" : "in"));
}

void put_rulers_pref(core::json::Object& map, bool visible) {
  map.insert_or_assign("shell.rulers", core::json::Value(visible));
}

void put_skin_mode_pref(core::json::Object& map, bool manual) {
  map.insert_or_assign("shell.skin_mode", core::json::Value(manual ? "manual" : "auto"));
}

bool workspace_offers_tool(ui::Workspace workspace, ui::Tool tool) { return ui::offers(workspace, tool); }

bool colour_swatches_visible(ui::Workspace workspace, ui::Tool tool) {
  using T = ui::Tool;
  switch (workspace) {
    case ui::Workspace::Browse: return false;
    case ui::Workspace::Develop: {
      constexpr T kColourTools[] = {T::Pen,  T::Brush, T::Rect, T::Ellipse, T::Polygon,
                                    T::Line, T::Arrow, T::Text, T::Fill,    T::Gradient};
      return std::find(std::begin(kColourTools), std::end(kColourTools), tool) != std::end(kColourTools);
    }
    default: return true;
  }
}

std::optional<bool> retouch_history_override(std::string_view command_id, const ui::Shared& shared) {
  if (shared.workspace != ui::Workspace::Retouch || shared.current_tool != ui::Tool::Hand ||
      !shared.active_document) {
    return std::nullopt;
  }
  const bool found = std::any_of(shared.tabs.begin(), shared.tabs.end(),
                                 [&](const ui::DocumentTab& t) { return t.document == *shared.active_document; });
  if (!found || live_state_bool(shared.settings.extra, "live.retouch.history.active") != true) return std::nullopt;
  if (command_id == "edit.undo") return live_state_bool(shared.settings.extra, "live.retouch.history.can_undo") == true;
  if (command_id == "edit.redo") return live_state_bool(shared.settings.extra, "live.retouch.history.can_redo") == true;
  return std::nullopt;
}

}  // namespace orvo::feat::shell
