#include "engine/image_open/file_identity.h"

#include <sys/stat.h>

namespace orvo::engine::image_open {

namespace {

FileIdentity from_stat(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<FileIdentity> FileIdentity::capture(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::expected<void, std::string> FileIdentity::check_unchanged(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  if (S_ISDIR(st.st_mode) || from_stat(st) != *this)
    return std::unexpected(std::string(kSourceChanged));
  return {};
}

}  // namespace orvo::engine::image_open
