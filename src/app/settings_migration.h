#pragma once
// Loading the settings at start-up: the current store, else the legacy JSON
// settings file of the previous generation, else the defaults. A loaded record
// carries a migration receipt naming where it first came from; nothing is
// written here (the next save of the settings stores the record).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "app/settings_paths.h"
#include "engine/error/engine_error.h"

namespace orvo::app {

enum class SettingsSource { DestinationNative, TauriBridge, Defaults };

// "DestinationNative", "TauriBridge", "Defaults" (as the start-up log prints it).
std::string_view settings_source_name(SettingsSource source);

// The legacy settings record, read from legacy-settings-v1.json.
struct LegacySettingsV1 {
  std::uint32_t schema = 0;
  std::string product;
  std::vector<std::string> recent_files;
  std::optional<std::string> language;
  std::optional<std::string> skin;
  std::optional<std::string> skin_mode;
  bool operator==(const LegacySettingsV1&) const = default;
};

struct LoadedSettings {
  Settings settings;
  SettingsSource source = SettingsSource::Defaults;
};

// Errors are "app.migration.invalid" (invalid parameter) or
// "app.migration.failed" (internal error); no partial record survives them.
std::expected<LoadedSettings, engine::EngineError> load_settings(const SettingsPaths& paths);

// The settings of this user (the defaults when no configuration folder is known).
std::expected<LoadedSettings, engine::EngineError> load_user_settings();

// Reads the legacy file (at most 64 KiB): nothing when it does not exist.
std::expected<std::optional<LegacySettingsV1>, engine::EngineError> read_legacy_settings(
    const std::filesystem::path& path, const std::filesystem::path& root);

// The legacy file's bytes as a validated record: {"orvo.settings.bridge": record}
// or [record]; the record an object (each field once, no other field) or an
// array in field order.
std::expected<LegacySettingsV1, engine::EngineError> parse_legacy_settings(std::string_view bytes);

std::expected<void, engine::EngineError> validate_legacy_settings(const LegacySettingsV1& legacy);

// A store record: validated again, stamped "destination_native" unless it has a receipt.
std::expected<Settings, engine::EngineError> migrate_settings(Settings store_record);
// A legacy record: converted and stamped "tauri_store_bridge".
std::expected<Settings, engine::EngineError> migrate_settings(const LegacySettingsV1& legacy);

}  // namespace orvo::app
