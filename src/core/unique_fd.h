#pragma once
// An owned file descriptor, closed when dropped.

#include <system_error>

namespace orvo::core {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any), ignoring the close result.
  void reset() noexcept;
  // Closes now and reports the close error (a deferred write error shows here
  // on some file systems).
  std::error_code close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace orvo::core
