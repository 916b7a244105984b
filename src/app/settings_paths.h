#pragma once
// Where the settings store, the legacy settings file and the close trace live.
//
// The settings folder is named by the application identifier under the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config); local state such as
// the close trace lives under $XDG_STATE_HOME (else ~/.local/state).

#include <filesystem>
#include <optional>

namespace orvo::app {

struct SettingsPaths {
  // The application's own folder, <config home>/<application id>. Links on the
  // way to it (and the folder itself) are followed, as ~/.config or a folder
  // kept with the user's other configuration often is a link; inside it,
  // links are refused.
  std::filesystem::path root;
  // <root>/<application id>/data/app.ron
  std::filesystem::path store;
  // <root>/<application id>/legacy-settings-v1.json
  std::filesystem::path legacy;
};

SettingsPaths settings_paths(const std::filesystem::path& config_home);

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> config_home();
// $XDG_STATE_HOME, else $HOME/.local/state; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> state_home();

// The settings paths of this user, or nothing when no configuration folder is known.
std::optional<SettingsPaths> user_settings_paths();

// <state home>/OrvoPhoto/logs, or nothing.
std::optional<std::filesystem::path> close_trace_folder();

}  // namespace orvo::app
