#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace orvo::platform {

namespace fs = std::filesystem;

namespace {

std::error_code invalid_path() noexcept { return std::error_code(EINVAL, std::system_category()); }

}  // namespace

bool contains_nul(const fs::path& path) noexcept { return path.native().find('\0') != std::string::npos; }

std::error_code last_error() noexcept { return std::error_code(errno, std::system_category()); }

std::expected<UniqueFd, std::error_code> create_new_file(const fs::path& path, mode_t mode) noexcept {
  if (contains_nul(path)) return std::unexpected(invalid_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

std::expected<UniqueFd, std::error_code> open_read_no_follow(const fs::path& path) noexcept {
  if (contains_nul(path)) return std::unexpected(invalid_path());
  // Non-blocking, so that a FIFO cannot hold the caller in open(); it does not
  // change how a regular file reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

std::expected<UniqueFd, std::error_code> open_folder(const fs::path& path) noexcept {
  if (contains_nul(path)) return std::unexpected(invalid_path());
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::error_code sync_file(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code sync_folder(const fs::path& folder) noexcept {
  auto fd = open_folder(folder);
  if (!fd) return fd.error();
  std::error_code ec = sync_file(fd->get());
  // Some file systems cannot flush a folder; that is not a failed write.
  if (ec == std::errc::invalid_argument || ec == std::errc::operation_not_supported) return {};
  return ec;
}

std::error_code hard_link(const fs::path& from, const fs::path& to) noexcept {
  if (contains_nul(from) || contains_nul(to)) return invalid_path();
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) noexcept {
  if (contains_nul(from) || contains_nul(to)) return invalid_path();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  // EINVAL / ENOSYS / ENOTSUP: the file system (vfat, exfat before 5.x, some
  // network file systems) has no no-replace rename. The link-then-unlink form
  // still never replaces: the link fails with EEXIST when `to` exists.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return std::error_code(err, std::system_category());
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    const int link_err = errno;
    // Neither form is available: report the rename's refusal.
    if (link_err == EPERM || link_err == ENOTSUP || link_err == ENOSYS) {
      return std::error_code(err, std::system_category());
    }
    return std::error_code(link_err, std::system_category());
  }
  // The target now holds the complete file. A failed unlink only leaves the
  // old name behind as a second link, which callers remove best effort.
  (void)::unlink(from.c_str());
  return {};
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) noexcept {
  if (contains_nul(from) || contains_nul(to)) return invalid_path();
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_file(const fs::path& path) noexcept {
  if (contains_nul(path)) return invalid_path();
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<FileId, std::error_code> file_id(const fs::path& path, bool follow_links) noexcept {
  if (contains_nul(path)) return std::unexpected(invalid_path());
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_error());
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& lock_path) noexcept {
  if (contains_nul(lock_path)) return std::unexpected(invalid_path());
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& lock_path) noexcept {
  auto owned = open_lock_file(lock_path);
  if (!owned) return std::unexpected(owned.error());
  while (::flock(owned->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return FileLock(std::move(*owned));
}

std::expected<FileLock, std::error_code> FileLock::acquire_within(const fs::path& lock_path,
                                                                  std::chrono::milliseconds timeout) noexcept {
  auto owned = open_lock_file(lock_path);
  if (!owned) return std::unexpected(owned.error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(owned->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::error_code(EWOULDBLOCK, std::system_category()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return FileLock(std::move(*owned));
}

std::expected<std::uint64_t, std::error_code> free_space(const fs::path& path) noexcept {
  if (contains_nul(path)) return std::unexpected(invalid_path());
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace orvo::platform
