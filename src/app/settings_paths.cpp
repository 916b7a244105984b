#include "app/settings_paths.h"

#include <cstdlib>
#include <string_view>

#include "app/identity.h"

namespace orvo::app {
namespace {

// An XDG base folder: the variable when it holds an absolute path (relative
// values are ignored, as the XDG rules say), else the fallback under $HOME.
std::optional<std::filesystem::path> xdg_folder(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback;
  }
  return std::nullopt;
}

}  // namespace

SettingsPaths settings_paths(const std::filesystem::path& config_home) {
  const auto app_folder = config_home / kApplicationId;
  return {app_folder, app_folder / "data" / "app.ron", app_folder / "legacy-settings-v1.json"};
}

std::optional<std::filesystem::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> state_home() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

std::optional<SettingsPaths> user_settings_paths() {
  auto home = config_home();
  if (!home) return std::nullopt;
  return settings_paths(*home);
}

std::optional<std::filesystem::path> close_trace_folder() {
  auto home = state_home();
  if (!home) return std::nullopt;
  return *home / "OrvoPhoto" / "logs";
}

}  // namespace orvo::app
