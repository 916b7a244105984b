#pragma once
// File-system calls with the program's safety rules: files are created new
// (never opened over an existing one), flushed before they count, published
// without replacing anything, and folders are flushed after a name changes.
// Every failure is the errno value as a std::error_code. A path holding a NUL
// byte is refused with EINVAL by every call here: the system would see it cut
// short at the NUL, naming another file.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/unique_fd.h"

namespace orvo::platform {

using UniqueFd = core::UniqueFd;

std::error_code last_error() noexcept;

bool contains_nul(const std::filesystem::path& path) noexcept;

// Creates the file; fails with EEXIST when any entry (a dangling link
// included) has that name. Opened write-only, close-on-exec.
std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path,
                                                         mode_t mode = 0666) noexcept;
// Opens an existing file read-only without following a final link (and
// without waiting for a writer when it is a FIFO).
std::expected<UniqueFd, std::error_code> open_read_no_follow(const std::filesystem::path& path) noexcept;
std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) noexcept;

std::error_code write_all(int fd, std::string_view bytes) noexcept;
// Reads up to `limit` bytes from the current position (fewer only at the end).
std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t limit);
std::error_code sync_file(int fd) noexcept;
// Flushes a folder's entries (after a create, rename, link or unlink in it).
std::error_code sync_folder(const std::filesystem::path& folder) noexcept;

// Gives `to` as a second name of `from`; fails with EEXIST when `to` exists.
// Links are not followed.
std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// Renames without ever replacing: renameat2(RENAME_NOREPLACE), or where the
// file system lacks it, a hard link and then the unlink of the old name. A
// file system that supports neither fails with its error; there is no plain
// rename fallback. Never copies across file systems.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// The replacing rename; only for writes that are meant to replace a file.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
std::error_code remove_file(const std::filesystem::path& path) noexcept;

// Identity of a file: same (device, inode) means the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::expected<FileId, std::error_code> file_id(const std::filesystem::path& path, bool follow_links = true) noexcept;

// An exclusive flock held on a lock file until dropped. The lock file is
// created when missing and left in place (removing it would race with other
// lockers).
class FileLock {
 public:
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_path) noexcept;
  // Waits at most `timeout` for another holder to let go, then fails with
  // EWOULDBLOCK.
  static std::expected<FileLock, std::error_code> acquire_within(const std::filesystem::path& lock_path,
                                                                 std::chrono::milliseconds timeout) noexcept;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Free bytes for an unprivileged user on the file system holding `path`
// (statvfs). May block on a slow network file system: call it off the frame
// thread.
std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& path) noexcept;

}  // namespace orvo::platform
