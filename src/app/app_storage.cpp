#include "app/app_storage.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <vector>

#include "app/settings_paths.h"
#include "app/settings_store.h"
#include "core/log.h"
#include "core/ron/ron.h"

namespace orvo::app {
namespace fs = std::filesystem;

StoreFileStorage::StoreFileStorage(fs::path store, fs::path root)
    : store_(std::move(store)), root_(std::move(root)) {
  auto bytes = read_store_file(store_, kStoreByteLimit, root_);
  if (!bytes) {
    keep_before_write_ = true;
    ORVO_LOG_WARN("orvo_app", "settings store unreadable: {}", bytes.error().display());
    return;
  }
  if (!*bytes) return;
  auto map = core::ron::read_string_map(**bytes, core::ron::DuplicateKeys::LastWins);
  if (!map) {
    keep_before_write_ = true;
    ORVO_LOG_WARN("orvo_app", "settings store unreadable: {}", map.error().text());
    return;
  }
  for (auto& [k, v] : *map) entries_[k] = v;
}

std::optional<StoreFileStorage> StoreFileStorage::for_user() {
  auto paths = user_settings_paths();
  if (!paths) return std::nullopt;
  return StoreFileStorage(paths->store, paths->root);
}

void StoreFileStorage::set_string(std::string_view key, std::string value) {
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second == value) return;
  entries_[std::string(key)] = std::move(value);
  dirty_ = true;
}

std::optional<std::string> StoreFileStorage::get_string(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool StoreFileStorage::flush() {
  if (!dirty_) return true;
  if (keep_before_write_) {
    // What is saved now would replace settings the program could not read:
    // keep the old file beside it first.
    fs::path kept = store_;
    kept += ".unreadable-" + std::to_string(::time(nullptr));
    if (::link(store_.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
      ORVO_LOG_ERROR("orvo_app", "settings store not written: the unreadable store could not be kept: {}",
                     std::error_code(errno, std::generic_category()).message());
      return false;
    }
    keep_before_write_ = false;
  }
  std::vector<std::pair<std::string, std::string>> list(entries_.begin(), entries_.end());
  const std::string body = core::ron::write_pretty_string_map(list, "\n");
  if (!write_store_file(store_, body, ".orvo-tmp-" + std::to_string(::getpid()))) {
    ORVO_LOG_ERROR("orvo_app", "settings store not written");
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace orvo::app
