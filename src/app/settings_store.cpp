#include "app/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/ron/ron.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;

using Fd = core::UniqueFd;

using ReadResult = std::expected<std::optional<std::string>, engine::EngineError>;

bool is_dot(const fs::path& component) { return component == "." || component == ".."; }

// Reads to the end, at most `limit` bytes. False on a read failure.
bool read_bounded(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

engine::EngineError settings_invalid() { return engine::EngineError::invalid_parameter("app.migration.invalid"); }
engine::EngineError settings_failed() { return engine::EngineError::internal_error("app.migration.failed"); }

ReadResult read_store_file(const fs::path& path, std::size_t limit, const fs::path& root,
                           const std::function<void()>& before_read) {
  if (!path.is_absolute() || !root.is_absolute()) return std::unexpected(settings_invalid());

  // Split `path` into `root` and the names below it.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return std::unexpected(settings_invalid());
    ++p;
  }
  // The root is opened following links, so dots in it are as harmless as
  // links; below it only plain names are allowed.
  std::vector<fs::path> names(p, path.end());
  if (names.empty()) return std::unexpected(settings_invalid());
  for (const auto& n : names) {
    if (n.empty() || n == "/" || is_dot(n)) return std::unexpected(settings_invalid());
  }

  std::vector<Fd> held;
  held.reserve(names.size() + 1);
  {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<std::string>{};
      if (errno == ENOTDIR) return std::unexpected(settings_invalid());
      return std::unexpected(settings_failed());
    }
    held.emplace_back(fd);
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int dir = held.back().get();
    const char* name = names[i].c_str();

    struct stat before {};
    if (::fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::optional<std::string>{};
      return std::unexpected(settings_failed());
    }
    auto acceptable = [last](const struct stat& st) {
      if (S_ISLNK(st.st_mode)) return false;
      return last ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    };
    if (!acceptable(before)) return std::unexpected(settings_invalid());

    const int flags = last ? (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                           : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::openat(dir, name, flags);
    if (fd < 0) {
      // A link or a non-folder swapped in since the query.
      if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(settings_invalid());
      return std::unexpected(settings_failed());
    }
    held.emplace_back(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(settings_failed());
    if (!acceptable(opened) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
      return std::unexpected(settings_invalid());
    }
  }

  const int file = held.back().get();
  struct stat first {};
  if (::fstat(file, &first) != 0) return std::unexpected(settings_failed());
  if (first.st_size < 0 || static_cast<std::uint64_t>(first.st_size) > limit) {
    return std::unexpected(settings_invalid());
  }
  if (before_read) before_read();
  std::string bytes;
  if (!read_bounded(file, limit + 1, bytes)) return std::unexpected(settings_failed());
  struct stat second {};
  if (::fstat(file, &second) != 0) return std::unexpected(settings_failed());
  if (bytes.size() != static_cast<std::uint64_t>(first.st_size) || second.st_size != first.st_size) {
    return std::unexpected(settings_invalid());
  }
  return std::optional<std::string>(std::move(bytes));
}

bool settings_store_has_key(const fs::path& path, std::string_view key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  if (!read_bounded(fd.get(), kStoreByteLimit + 1, bytes) || bytes.size() > kStoreByteLimit) return false;
  if (!core::valid_utf8(bytes)) return false;
  auto map = core::ron::read_string_map(bytes, core::ron::DuplicateKeys::LastWins);
  if (!map) return false;
  for (const auto& entry : *map) {
    if (entry.first == key) return true;
  }
  return false;
}

bool write_store_file(const fs::path& path, std::string_view body, std::string_view temporary_suffix) {
  fs::path temporary = path;
  temporary += temporary_suffix;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  if (!write_all(out.get(), body) || ::fsync(out.get()) != 0) {
    out.reset();
    ::unlink(temporary.c_str());
    return false;
  }
  out.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  Fd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

bool repair_settings_store(const fs::path& path, std::string_view key, std::string_view text) {
  const std::string body =
      core::ron::write_pretty_string_map({{std::string(key), std::string(text)}}, "\r\n");
  return write_store_file(path, body, ".recover");
}

}  // namespace orvo::app
