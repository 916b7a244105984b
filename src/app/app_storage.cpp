#include "app/app_storage.h"

#include <fcntl.h>
#include <unistd.h>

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
  if (!bytes || !*bytes) return;
  auto map = core::ron::read_string_map(**bytes, core::ron::DuplicateKeys::LastWins);
  if (!map) {
    ORVO_LOG_WARN("orvo_app", "settings store unreadable; it is rewritten at the next save");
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
  std::vector<std::pair<std::string, std::string>> list(entries_.begin(), entries_.end());
  const std::string body = core::ron::write_pretty_string_map(list, "\n");
  std::error_code ec;
  fs::create_directories(store_.parent_path(), ec);
  fs::path tmp = store_;
  tmp += ".orvo-tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ORVO_LOG_ERROR("orvo_app", "settings store not written: {}",
                   std::error_code(errno, std::generic_category()).message());
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), store_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    ORVO_LOG_ERROR("orvo_app", "settings store not written");
    return false;
  }
  const int dir = ::open(store_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  dirty_ = false;
  return true;
}

}  // namespace orvo::app
