#pragma once
// The settings store file `app.ron`: a RON map of text keys to text values,
// written by the user interface's persistence. The key "orvo.settings" holds
// the text form of the settings record.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error/engine_error.h"

namespace orvo::app {

inline constexpr std::string_view kSettingsKey = "orvo.settings";
inline constexpr std::size_t kStoreByteLimit = 1'048'576;
inline constexpr std::size_t kLegacyByteLimit = 65'536;

// "app.migration.invalid" (invalid parameter) and "app.migration.failed"
// (internal error): the two errors of reading the settings.
engine::EngineError settings_invalid();
engine::EngineError settings_failed();

// A guarded read of one small file at `path`, which must lie below the folder
// `root` (the application's own folder). Links on the way to `root` are
// followed; below it every folder and the file are opened without following
// links and held open while the file is read, so that nothing can be swapped
// underneath. Nothing when the file or a folder on the way does not exist.
// Refused ("app.migration.invalid"): dot components below `root`, a link, a file that is not
// a regular file, a folder that is not a folder, a size above `limit`, or a
// file whose size changed while it was read. Failures of the system to query,
// open or read give "app.migration.failed". `before_read` (for tests) runs
// between the first size query and the read.
std::expected<std::optional<std::string>, engine::EngineError> read_store_file(
    const std::filesystem::path& path, std::size_t limit, const std::filesystem::path& root,
    const std::function<void()>& before_read = {});

// True when the store at `path` can be read (at most 1 MiB), is UTF-8, parses
// as a RON map of strings (a repeated key is allowed here, the later value
// wins) and holds `key`. Any failure gives false.
bool settings_store_has_key(const std::filesystem::path& path, std::string_view key);

// Replaces the store with a map holding only `key` -> `text`, written in the
// pretty layout to `app.ron.recover` beside it, flushed, then renamed over the
// store. False when any step fails (the store is then left as it was).
// Publishes `body` as the store at `path`: a temporary sibling (path plus
// `temporary_suffix`, mode 0600) is written and flushed, renamed over the store,
// then the folder is flushed. False when any step failed (the store is then as
// it was).
bool write_store_file(const std::filesystem::path& path, std::string_view body,
                      std::string_view temporary_suffix);

bool repair_settings_store(const std::filesystem::path& path, std::string_view key, std::string_view text);

}  // namespace orvo::app
