#include "app/settings.h"

#include <array>
#include <cmath>
#include <unordered_set>

#include "app/settings_store.h"
#include "core/ron/ron.h"
#include "core/utf8.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
namespace ron = core::ron;

using Invalid = std::unexpected<engine::EngineError>;
Invalid invalid() { return Invalid(settings_invalid()); }

// --- JSON values <-> RON values ----------------------------------------------

std::optional<ron::Value> to_ron(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return ron::Value::unit();
    case json::Kind::boolean: return ron::Value::boolean_value(v.get_bool());
    case json::Kind::u64: return ron::Value::unsigned_integer(v.get_u64());
    case json::Kind::i64: return ron::Value::signed_integer(v.get_i64());
    case json::Kind::f64:
      if (!std::isfinite(v.get_f64())) return std::nullopt;
      return ron::Value::float_value(v.get_f64());
    case json::Kind::string: return ron::Value::string(*v.as_string());
    case json::Kind::array: {
      std::vector<ron::Value> items;
      items.reserve(v.as_array()->size());
      for (const auto& e : *v.as_array()) {
        auto r = to_ron(e);
        if (!r) return std::nullopt;
        items.push_back(std::move(*r));
      }
      return ron::Value::list(std::move(items));
    }
    case json::Kind::object: {
      std::vector<ron::MapEntry> entries;
      entries.reserve(v.as_object()->size());
      for (const auto& [k, e] : *v.as_object()) {
        auto r = to_ron(e);
        if (!r) return std::nullopt;
        entries.push_back({ron::Value::string(k), std::move(*r)});
      }
      return ron::Value::map(std::move(entries));
    }
  }
  return std::nullopt;
}

// RON's shapes read as the JSON value of the same shape: unit and None are
// null, Some(v) is v, lists and tuples are arrays, maps with string keys and
// structs are objects (a repeated key keeps its last value).
std::optional<json::Value> to_json(const ron::Value& v) {
  switch (v.kind) {
    case ron::Value::Kind::Unit:
      if (v.name) return std::nullopt;  // an enum variant has no JSON form
      return json::Value(nullptr);
    case ron::Value::Kind::Bool: return json::Value(v.boolean);
    case ron::Value::Kind::Integer:
      if (const auto* u = std::get_if<std::uint64_t>(&v.integer)) return json::Value(*u);
      return json::Value(std::get<std::int64_t>(v.integer));
    case ron::Value::Kind::Float: return json::Value(v.floating);
    case ron::Value::Kind::String:
    case ron::Value::Kind::Char: return json::Value(std::string(v.text));
    case ron::Value::Kind::Option:
      if (v.items.empty()) return json::Value(nullptr);
      return to_json(v.items.front());
    case ron::Value::Kind::List:
    case ron::Value::Kind::Tuple: {
      json::Array items;
      items.reserve(v.items.size());
      for (const auto& e : v.items) {
        auto j = to_json(e);
        if (!j) return std::nullopt;
        items.push_back(std::move(*j));
      }
      return json::Value(std::move(items));
    }
    case ron::Value::Kind::Map: {
      json::Object object;
      for (const auto& e : v.entries) {
        if (!e.key.is_string()) return std::nullopt;
        auto j = to_json(e.value);
        if (!j) return std::nullopt;
        object.insert_or_assign(e.key.text, std::move(*j));
      }
      return json::Value(std::move(object));
    }
    case ron::Value::Kind::Struct: {
      json::Object object;
      for (const auto& f : v.fields) {
        auto j = to_json(f.value);
        if (!j) return std::nullopt;
        object.insert_or_assign(f.name, std::move(*j));
      }
      return json::Value(std::move(object));
    }
  }
  return std::nullopt;
}

std::optional<ron::Value> path_value(const fs::path& p) {
  if (!core::valid_utf8(p.native())) return std::nullopt;
  return ron::Value::string(p.native());
}

std::optional<ron::Value> optional_path_value(const std::optional<fs::path>& p) {
  if (!p) return ron::Value::none();
  auto v = path_value(*p);
  if (!v) return std::nullopt;
  return ron::Value::some(std::move(*v));
}

bool valid_path(const fs::path& p) {
  const std::string& bytes = p.native();
  return !bytes.empty() && bytes.size() <= kPathByteLimit && bytes.find('\0') == std::string::npos &&
         core::valid_utf8(bytes);
}

std::optional<fs::path> string_path(const ron::Value& v) {
  if (v.kind != ron::Value::Kind::String) return std::nullopt;
  return fs::path(v.text);
}

}  // namespace

bool is_supported_language(std::string_view tag) {
  static constexpr std::array<std::string_view, 5> kLanguages = {"en", "zh", "zh-Hant", "ms", "ta"};
  for (auto l : kLanguages) {
    if (l == tag) return true;
  }
  return false;
}

std::expected<std::string, engine::EngineError> settings_text(const Settings& s) {
  std::vector<ron::Value> recent;
  recent.reserve(s.recent_files.size());
  for (const auto& p : s.recent_files) {
    auto v = path_value(p);
    if (!v) return invalid();
    recent.push_back(std::move(*v));
  }
  auto open_dir = optional_path_value(s.last_open_dir);
  auto export_dir = optional_path_value(s.last_export_dir);
  auto browse = optional_path_value(s.browse_root);
  if (!open_dir || !export_dir || !browse) return invalid();
  std::vector<ron::MapEntry> extra;
  extra.reserve(s.extra.size());
  for (const auto& [k, v] : s.extra) {
    auto r = to_ron(v);
    if (!r) return invalid();
    extra.push_back({ron::Value::string(k), std::move(*r)});
  }
  const ron::Value record = ron::Value::structure({
      {"language", ron::Value::string(s.language)},
      {"skin", ron::Value::string(s.skin)},
      {"recent_files", ron::Value::list(std::move(recent))},
      {"last_open_dir", std::move(*open_dir)},
      {"last_export_dir", std::move(*export_dir)},
      {"browse_root", std::move(*browse)},
      {"extra", ron::Value::map(std::move(extra))},
  });
  auto text = ron::write_compact(record, ron::kDefaultNestingLimit);
  if (!text) return invalid();
  return std::move(*text);
}

std::expected<Settings, engine::EngineError> decode_settings(std::string_view text) {
  auto doc = ron::parse(text, ron::kDefaultNestingLimit);
  if (!doc) return invalid();
  if (doc->name && *doc->name != "NativeSettings") return invalid();
  Settings s;
  if (doc->kind == ron::Value::Kind::Unit) return s;  // "()": every field missing
  if (doc->kind != ron::Value::Kind::Struct) return invalid();

  std::unordered_set<std::string_view> seen;
  for (const auto& field : doc->fields) {
    if (!seen.insert(field.name).second) return invalid();  // duplicate field
    const ron::Value& v = field.value;
    if (field.name == "language" || field.name == "skin") {
      if (v.kind != ron::Value::Kind::String) return invalid();
      (field.name == "language" ? s.language : s.skin) = v.text;
    } else if (field.name == "recent_files") {
      if (v.kind != ron::Value::Kind::List) return invalid();
      for (const auto& item : v.items) {
        auto p = string_path(item);
        if (!p) return invalid();
        s.recent_files.push_back(std::move(*p));
      }
    } else if (field.name == "last_open_dir" || field.name == "last_export_dir" || field.name == "browse_root") {
      if (v.kind != ron::Value::Kind::Option) return invalid();
      std::optional<fs::path> p;
      if (!v.items.empty()) {
        p = string_path(v.items.front());
        if (!p) return invalid();
      }
      auto& target = field.name == "last_open_dir"     ? s.last_open_dir
                     : field.name == "last_export_dir" ? s.last_export_dir
                                                       : s.browse_root;
      target = std::move(p);
    } else if (field.name == "extra") {
      if (v.kind != ron::Value::Kind::Map) return invalid();
      for (const auto& e : v.entries) {
        if (!e.key.is_string()) return invalid();
        auto j = to_json(e.value);
        if (!j) return invalid();
        s.extra.insert_or_assign(e.key.text, std::move(*j));  // a repeated key keeps its last value
      }
    } else {
      return invalid();  // unknown field
    }
  }
  return s;
}

bool is_valid_migration_receipt(const json::Value& value) {
  const json::Value* schema = nullptr;
  const json::Value* source = nullptr;
  if (const auto* object = value.as_object()) {
    if (object->size() != 2) return false;
    schema = value.find("schema");
    source = value.find("source");
  } else if (const auto* array = value.as_array()) {
    if (array->size() != 2) return false;
    schema = &(*array)[0];
    source = &(*array)[1];
  } else {
    return false;
  }
  if (schema == nullptr || source == nullptr) return false;
  if (!schema->is_u64() || schema->get_u64() != 1) return false;
  const std::string* text = source->as_string();
  return text != nullptr && (*text == "destination_native" || *text == "tauri_store_bridge");
}

std::expected<Settings, engine::EngineError> validate_settings(Settings s) {
  std::erase_if(s.extra, [](const auto& entry) { return entry.first.size() >= 5 && entry.first.starts_with("live."); });
  if (!is_supported_language(s.language)) return invalid();

  const json::Value* mode = nullptr;
  if (auto it = s.extra.find(kSkinModeKey); it != s.extra.end()) {
    mode = &it->second;
    const std::string* text = mode->as_string();
    if (text == nullptr || (*text != "auto" && *text != "manual")) return invalid();
  }
  const bool manual = mode != nullptr && *mode->as_string() == "manual";
  const bool skin_ok = s.skin == "riso" || s.skin == "sumi" || s.skin == "carbon" || (s.skin == "dark" && !manual);
  if (!skin_ok) return invalid();

  for (const auto& p : s.recent_files) {
    if (!valid_path(p)) return invalid();
  }
  for (const auto* p : {&s.last_open_dir, &s.last_export_dir, &s.browse_root}) {
    if (*p && !valid_path(**p)) return invalid();
  }
  if (auto it = s.extra.find(kMigrationReceiptKey); it != s.extra.end() && !is_valid_migration_receipt(it->second)) {
    return invalid();
  }

  std::vector<fs::path> unique;
  std::unordered_set<std::string> seen;
  for (auto& p : s.recent_files) {
    if (unique.size() == kRecentFilesLimit) break;
    if (seen.insert(p.native()).second) unique.push_back(std::move(p));
  }
  s.recent_files = std::move(unique);

  auto text = settings_text(s);
  if (!text || text->size() > kSettingsTextLimit) return invalid();
  return s;
}

std::expected<std::optional<Settings>, engine::EngineError> read_settings_store(const fs::path& store,
                                                                                const fs::path& root) {
  auto bytes = read_store_file(store, kStoreByteLimit, root);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Settings>{};
  if (!core::valid_utf8(**bytes)) return invalid();
  auto map = ron::read_string_map(**bytes, ron::DuplicateKeys::Refuse, ron::kDefaultNestingLimit);
  if (!map) return invalid();
  const std::string* text = nullptr;
  for (const auto& [k, v] : *map) {
    if (k == kSettingsKey) text = &v;
  }
  if (text == nullptr) return std::optional<Settings>{};
  if (text->size() > kSettingsTextLimit) return invalid();
  auto record = decode_settings(*text);
  if (!record) return std::unexpected(record.error());
  auto valid = validate_settings(std::move(*record));
  if (!valid) return std::unexpected(valid.error());
  return std::optional<Settings>(std::move(*valid));
}

}  // namespace orvo::app
