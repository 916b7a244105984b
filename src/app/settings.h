#pragma once
// The application settings record, its text form in the settings store and
// the reading side of the store.
//
// The text form is a compact RON struct with the seven fields in order:
//   (language:"en",skin:"dark",recent_files:[],last_open_dir:None,
//    last_export_dir:None,browse_root:None,extra:{})
// (one line). It is what the application's save writes under the store key
// "orvo.settings" and what the start-up reads back.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "engine/error/engine_error.h"

namespace orvo::app {

inline constexpr std::size_t kSettingsTextLimit = 262'144;
inline constexpr std::size_t kRecentFilesLimit = 12;
inline constexpr std::size_t kPathByteLimit = 131'072;
inline constexpr std::string_view kSkinModeKey = "shell.skin_mode";
inline constexpr std::string_view kMigrationReceiptKey = "app.migration.tauri_v1";

struct Settings {
  std::string language = "en";
  std::string skin = "dark";
  std::vector<std::filesystem::path> recent_files;
  std::optional<std::filesystem::path> last_open_dir;
  std::optional<std::filesystem::path> last_export_dir;
  std::optional<std::filesystem::path> browse_root;
  // Persisted keys of the feature modules, ordered by key (byte order).
  core::json::Object extra;

  static Settings defaults() { return {}; }
  bool operator==(const Settings&) const = default;
};

// True exactly for "en", "zh", "zh-Hant", "ms" and "ta".
bool is_supported_language(std::string_view tag);

// The text form. Fails ("app.migration.invalid") when a path is not UTF-8,
// a number in `extra` is not finite, or `extra` nests deeper than 128.
std::expected<std::string, engine::EngineError> settings_text(const Settings& settings);

// Reads a text form: fields in any order, each at most once, no other field,
// optionally named `NativeSettings`; missing fields take their defaults.
std::expected<Settings, engine::EngineError> decode_settings(std::string_view text);

// Drops transient "live." keys, checks language, skin and skin mode, paths and
// a migration receipt, de-duplicates and caps the recent files, and checks
// that the text form can be written within 256 KiB.
std::expected<Settings, engine::EngineError> validate_settings(Settings settings);

// True when `value` is a well-formed migration receipt: {"schema":1,"source":...}
// or [1, source], source "destination_native" or "tauri_store_bridge".
bool is_valid_migration_receipt(const core::json::Value& value);

// Reads the store at `store` below `root` (the application's folder): nothing
// when there is no store or no "orvo.settings" key; the validated record; or
// "app.migration.invalid" / "app.migration.failed".
std::expected<std::optional<Settings>, engine::EngineError> read_settings_store(const std::filesystem::path& store,
                                                                                const std::filesystem::path& root);

}  // namespace orvo::app
