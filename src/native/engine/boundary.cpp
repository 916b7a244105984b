#include "native/engine/boundary.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvo::pipeline {

void report_line(std::string_view line) noexcept {
  try {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

}  // namespace orvo::pipeline
