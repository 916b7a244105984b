#pragma once
// The static command registry: every command the menus, the quick buttons,
// the command search and the shortcuts offer, in one fixed order. A command
// has an id ("edit.undo"), a label key, a group, what it does (an `Action`,
// a fixed named-command text, or quit) and its default shortcuts, each a
// display text with its chord.
//
// The user's own bindings are stored under "shell.shortcuts.v1" as
// {"version": 1, "bindings": {<command id>: [SavedBinding, ...]}}; a command
// listed there has exactly those chords instead of its defaults.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "ui/action.h"

namespace orvo::feat::shell {

// A key chord: a key name ("S", "1", "Delete", "?") and its modifiers.
struct Chord {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const Chord&) const = default;
};

// "Ctrl+", "Alt+", "Shift+" (each when held), then the key.
std::string chord_text(const Chord& chord);

struct ShortcutSpec {
  std::string_view text;  // as shown, e.g. "Ctrl+Shift+S"
  Chord chord;
};

struct CommandSpec {
  enum class Does : std::uint8_t { Action, Named, Quit };
  std::string_view id;
  std::string_view label_key;
  std::string_view group;
  Does does = Does::Action;
  ui::Action action;         // for Does::Action
  std::string_view named;    // for Does::Named: the whole command text
  std::vector<ShortcutSpec> shortcuts;

  // The action running the command queues: the action, the named command
  // with its text, or Quit.
  ui::Action to_action() const;

  // The entry "tool." followed by the tool's id ("tool.brush"), or none.
  static const CommandSpec* for_tool(ui::Tool tool);
};

// The registry in its fixed order.
std::span<const CommandSpec> command_registry();
// The command with exactly this id.
const CommandSpec* find_command(std::string_view id);
// The first command whose action equals `action`.
const CommandSpec* command_for_action(const ui::Action& action);

// The user's chords per command id, from "shell.shortcuts.v1" in the
// preference map; empty when absent, unreadable or of another version.
using UserBindings = std::map<std::string, std::vector<Chord>, std::less<>>;
UserBindings read_user_bindings(const core::json::Object& prefs);

// The command's shortcut texts: the user's chords when they list the
// command, else its defaults without those chords the user bound elsewhere.
std::vector<std::string> command_shortcut_texts(const CommandSpec& command, const UserBindings& bindings);
// The first of them, or an empty text.
std::string command_shortcut_text(const CommandSpec& command, const core::json::Object& prefs);
std::string command_primary_shortcut(const CommandSpec& command, const core::json::Object& prefs);
// The translated label, a hint for some commands, then " · " and the
// shortcut texts joined by " / ".
std::string command_hover_text(const CommandSpec& command, const core::json::Object& prefs);
std::string command_hover_text_in(const CommandSpec& command, const core::json::Object& prefs);

}  // namespace orvo::feat::shell
