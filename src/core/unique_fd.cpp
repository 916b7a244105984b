#include "core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace orvo::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code UniqueFd::close() noexcept {
  if (fd_ < 0) return {};
  const int rc = ::close(release());
  // After EINTR the descriptor is gone on Linux; do not retry.
  return rc == 0 || errno == EINTR ? std::error_code{} : std::error_code(errno, std::system_category());
}

}  // namespace orvo::core
