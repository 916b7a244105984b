#include "app/settings_migration.h"

#include <algorithm>
#include <unordered_set>

#include "app/identity.h"
#include "app/settings_store.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

using Invalid = std::unexpected<engine::EngineError>;
Invalid invalid() { return Invalid(settings_invalid()); }

constexpr std::string_view kBridgeKey = "orvo.settings.bridge";
constexpr std::string_view kLegacyFields[] = {"schema", "product", "recent_files", "language", "skin", "skin_mode"};

// Whether the object at the start of `text` names each member at most once;
// `member` receives the raw text of the member called `wanted`, if any.
bool members_unique(std::string_view text, std::string_view wanted = {}, std::string_view* member = nullptr) {
  json::TextReader reader(text);
  if (reader.peek_ws() != '{' || !reader.enter()) return false;
  reader.eat();
  std::vector<std::string> names;
  bool first = true;
  for (;;) {
    auto key = reader.next_key(first);
    if (!key) return false;
    if (!*key) return true;
    std::string name(**key);
    if (std::find(names.begin(), names.end(), name) != names.end()) return false;
    if (!reader.parse_colon()) return false;
    auto raw = reader.skip_value();
    if (!raw) return false;
    if (member != nullptr && name == wanted) *member = *raw;
    names.push_back(std::move(name));
  }
}

// The raw text of the first element of the array at the start of `text`.
std::optional<std::string_view> first_element(std::string_view text) {
  json::TextReader reader(text);
  if (reader.peek_ws() != '[' || !reader.enter()) return std::nullopt;
  reader.eat();
  bool first = true;
  auto has = reader.has_next_element(first);
  if (!has || !*has) return std::nullopt;
  auto raw = reader.skip_value();
  if (!raw) return std::nullopt;
  return *raw;
}

std::optional<std::optional<std::string>> optional_string(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (const auto* s = v->as_string()) return std::optional<std::string>(*s);
  return std::nullopt;
}

std::optional<LegacySettingsV1> legacy_from(const json::Value& record, std::string_view raw) {
  const json::Value* values[6] = {};
  if (record.is_object()) {
    if (!members_unique(raw)) return std::nullopt;
    for (const auto& [name, value] : *record.as_object()) {
      const auto* known = std::find(std::begin(kLegacyFields), std::end(kLegacyFields), name);
      if (known == std::end(kLegacyFields)) return std::nullopt;  // unknown field
      values[known - std::begin(kLegacyFields)] = &value;
    }
  } else if (const auto* array = record.as_array()) {
    if (array->size() < 2 || array->size() > 6) return std::nullopt;
    for (std::size_t i = 0; i < array->size(); ++i) values[i] = &(*array)[i];
  } else {
    return std::nullopt;
  }
  LegacySettingsV1 legacy;
  if (values[0] == nullptr || values[1] == nullptr) return std::nullopt;  // missing field
  if (!values[0]->is_u64() || values[0]->get_u64() > UINT32_MAX) return std::nullopt;
  legacy.schema = static_cast<std::uint32_t>(values[0]->get_u64());
  if (!values[1]->is_string()) return std::nullopt;
  legacy.product = *values[1]->as_string();
  if (values[2] != nullptr) {
    if (!values[2]->is_array()) return std::nullopt;
    for (const auto& p : *values[2]->as_array()) {
      if (!p.is_string()) return std::nullopt;
      legacy.recent_files.push_back(*p.as_string());
    }
  }
  auto language = optional_string(values[3]);
  auto skin = optional_string(values[4]);
  auto mode = optional_string(values[5]);
  if (!language || !skin || !mode) return std::nullopt;
  legacy.language = std::move(*language);
  legacy.skin = std::move(*skin);
  legacy.skin_mode = std::move(*mode);
  return legacy;
}

std::string legacy_json(const LegacySettingsV1& legacy) {
  json::TextWriter w;
  w.begin_object();
  w.key("schema");
  w.u64(legacy.schema);
  w.key("product");
  w.string(legacy.product);
  w.key("recent_files");
  w.begin_array();
  for (const auto& p : legacy.recent_files) w.string(p);
  w.end_array();
  for (const auto& [name, value] : {std::pair{"language", &legacy.language}, std::pair{"skin", &legacy.skin},
                                    std::pair{"skin_mode", &legacy.skin_mode}}) {
    if (!*value) continue;
    w.key(name);
    w.string(**value);
  }
  w.end_object();
  return w.take();
}

void stamp_receipt(Settings& s, std::string_view source) {
  if (s.extra.contains(kMigrationReceiptKey)) return;
  json::Object receipt;
  receipt.emplace("schema", json::Value(1));
  receipt.emplace("source", json::Value(source));
  s.extra.emplace(std::string(kMigrationReceiptKey), json::Value(std::move(receipt)));
}

std::expected<Settings, engine::EngineError> finish(Settings s, std::string_view source) {
  stamp_receipt(s, source);
  auto text = settings_text(s);
  if (!text || text->size() > kSettingsTextLimit) return invalid();
  return s;
}

}  // namespace

std::string_view settings_source_name(SettingsSource source) {
  switch (source) {
    case SettingsSource::DestinationNative: return "DestinationNative";
    case SettingsSource::TauriBridge: return "TauriBridge";
    case SettingsSource::Defaults: return "Defaults";
  }
  return "Defaults";
}

std::expected<LegacySettingsV1, engine::EngineError> parse_legacy_settings(std::string_view bytes) {
  auto doc = json::parse(bytes);  // also refuses anything but white space after the value
  if (!doc) return invalid();
  std::optional<LegacySettingsV1> legacy;
  if (doc->is_object()) {
    std::string_view raw;
    if (doc->as_object()->size() != 1 || !members_unique(bytes, kBridgeKey, &raw) || raw.empty()) return invalid();
    legacy = legacy_from(*doc->find(kBridgeKey), raw);
  } else if (const auto* array = doc->as_array()) {
    auto raw = first_element(bytes);
    if (array->size() != 1 || !raw) return invalid();
    legacy = legacy_from(array->front(), *raw);
  }
  if (!legacy) return invalid();
  if (auto valid = validate_legacy_settings(*legacy); !valid) return std::unexpected(valid.error());
  return std::move(*legacy);
}

std::expected<std::optional<LegacySettingsV1>, engine::EngineError> read_legacy_settings(const fs::path& path,
                                                                                         const fs::path& root) {
  auto bytes = read_store_file(path, kLegacyByteLimit, root);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<LegacySettingsV1>{};
  auto legacy = parse_legacy_settings(**bytes);
  if (!legacy) return std::unexpected(legacy.error());
  return std::optional<LegacySettingsV1>(std::move(*legacy));
}

std::expected<void, engine::EngineError> validate_legacy_settings(const LegacySettingsV1& legacy) {
  if (legacy.schema != 1 || legacy.product != kApplicationId) return invalid();
  if (legacy.language && !is_supported_language(*legacy.language)) return invalid();
  if (legacy.skin && *legacy.skin != "riso" && *legacy.skin != "sumi" && *legacy.skin != "carbon") return invalid();
  if (legacy.skin_mode && *legacy.skin_mode != "auto" && !(*legacy.skin_mode == "manual" && legacy.skin)) {
    return invalid();
  }
  if (legacy_json(legacy).size() > kLegacyByteLimit) return invalid();
  for (const auto& p : legacy.recent_files) {
    if (p.empty() || p.size() > kPathByteLimit || p.find('\0') != std::string::npos) return invalid();
  }
  return {};
}

std::expected<Settings, engine::EngineError> migrate_settings(Settings store_record) {
  auto valid = validate_settings(std::move(store_record));
  if (!valid) return std::unexpected(valid.error());
  return finish(std::move(*valid), "destination_native");
}

std::expected<Settings, engine::EngineError> migrate_settings(const LegacySettingsV1& legacy) {
  if (auto valid = validate_legacy_settings(legacy); !valid) return std::unexpected(valid.error());
  Settings s;
  s.language = legacy.language.value_or("en");
  s.skin = legacy.skin.value_or("dark");
  std::unordered_set<std::string> seen;
  for (const auto& p : legacy.recent_files) {
    if (s.recent_files.size() == kRecentFilesLimit) break;
    if (seen.insert(p).second) s.recent_files.emplace_back(p);
  }
  const std::string mode = legacy.skin_mode ? *legacy.skin_mode : legacy.skin ? "manual" : "auto";
  s.extra.emplace(std::string(kSkinModeKey), json::Value(std::string_view(mode)));
  return finish(std::move(s), "tauri_store_bridge");
}

std::expected<LoadedSettings, engine::EngineError> load_settings(const SettingsPaths& paths) {
  auto stored = read_settings_store(paths.store, paths.root);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    auto migrated = migrate_settings(std::move(**stored));
    if (!migrated) return std::unexpected(migrated.error());
    return LoadedSettings{std::move(*migrated), SettingsSource::DestinationNative};
  }
  auto legacy = read_legacy_settings(paths.legacy, paths.root);
  if (!legacy) return std::unexpected(legacy.error());
  if (*legacy) {
    auto migrated = migrate_settings(**legacy);
    if (!migrated) return std::unexpected(migrated.error());
    return LoadedSettings{std::move(*migrated), SettingsSource::TauriBridge};
  }
  return LoadedSettings{Settings::defaults(), SettingsSource::Defaults};
}

std::expected<LoadedSettings, engine::EngineError> load_user_settings() {
  auto paths = user_settings_paths();
  if (!paths) return LoadedSettings{Settings::defaults(), SettingsSource::Defaults};
  return load_settings(*paths);
}

}  // namespace orvo::app
