#include "app_core/host/protected_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "app_core/host/file_write.h"
#include "app_core/i18n/file_access.h"
#include "app_core/i18n/text.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/file_ops.h"

namespace orvo::app_core {

namespace {

std::string with_error(std::string_view context, const std::error_code& ec) {
  return std::string(context) + ": " + i18n::error_text(ec);
}

const char* const kUnaliased = "metadata must be one regular, unaliased file";
constexpr std::chrono::milliseconds kLockWait{5000};

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}

void run_before_commit_hook() {
  std::function<void()> h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  if (h) h();
}

}  // namespace

void set_metadata_before_commit_hook_for_tests(std::function<void()> h) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(h);
}

std::expected<bool, std::string> publish_protected_metadata(const fs::path& path,
                                                            std::optional<std::string_view> expected,
                                                            std::optional<std::string_view> replacement) {
  using R = std::expected<bool, std::string>;
  auto fail = [](std::string text) { return R(std::unexpect, std::move(text)); };

  if (!core::valid_utf8(path.native())) return fail("metadata path is not valid UTF-8");
  auto resolved = i18n::resolve_output_path(path);
  if (!resolved) return fail(std::move(resolved.error()));
  if (*resolved != path) return fail("metadata target changed its parent");
  if ((expected && expected->size() > kProtectedMetadataLimit) ||
      (replacement && replacement->size() > kProtectedMetadataLimit)) {
    return fail("conditional metadata exceeds 1 MiB");
  }
  if (path.native().find('\0') != std::string::npos) return fail("metadata path contains NUL");

  const fs::path folder = path.parent_path();
  // A writer that holds the lock longer than a transaction may live (a hung
  // process, a stalled network file system) is not waited for without end.
  auto lock = platform::FileLock::acquire_within(folder / kMetadataLockName, kLockWait);
  if (!lock) {
    if (lock.error() == std::errc::resource_unavailable_try_again) {
      return fail(with_error("open protected metadata", lock.error()));
    }
    return fail(with_error("create metadata transaction", lock.error()));
  }

  // Open without creating and without following a link: a missing file is
  // "absent"; a link, a folder or a second hard link is refused.
  platform::UniqueFd fd;
  bool existed = false;
  {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (raw >= 0) {
      fd = platform::UniqueFd(raw);
      existed = true;
    } else if (errno == ELOOP) {
      return fail(kUnaliased);
    } else if (errno != ENOENT) {
      return fail(with_error("open protected metadata", platform::last_error()));
    }
  }
  struct stat st {};
  if (existed) {
    if (::fstat(fd.get(), &st) != 0) return fail(with_error("inspect protected metadata", platform::last_error()));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(kUnaliased);
  }
  if (existed != expected.has_value()) return false;

  if (existed) {
    auto current = platform::read_up_to(fd.get(), kProtectedMetadataLimit + 1);
    if (!current) return fail(i18n::error_text(current.error()));
    if (current->size() > kProtectedMetadataLimit) return false;
    if (*current != *expected) return false;
  }
  fd = platform::UniqueFd();

  // Right before the change, the file must still be the one that was compared
  // and still hold the expected bytes: the lock keeps this program's writers
  // out, but another program may have replaced or rewritten the file in place
  // while the new content was being written. What is left is the moment
  // between this check and the rename.
  auto unchanged = [&]() -> bool {
    run_before_commit_hook();
    if (!existed) {
      struct stat now {};
      return ::lstat(path.c_str(), &now) != 0 && errno == ENOENT;
    }
    auto again = platform::open_read_no_follow(path);
    if (!again) return false;
    struct stat now {};
    if (::fstat(again->get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        now.st_nlink != 1 || !S_ISREG(now.st_mode)) {
      return false;
    }
    auto current = platform::read_up_to(again->get(), kProtectedMetadataLimit + 1);
    return current && *current == *expected;
  };

  if (replacement) {
    auto temporary = make_temporary_sibling(path);
    if (!temporary) return fail(std::move(temporary.error()));
    auto out = platform::create_new_file(*temporary);
    if (!out) return fail(i18n::error_text(out.error()));
    auto discard = [&] { (void)platform::remove_file(*temporary); };
    std::error_code ec;
    // The new content keeps the permission bits of the file it replaces
    // (exactly: the creation mode would be narrowed by the umask).
    if (existed && ::fchmod(out->get(), st.st_mode & 0777) != 0) ec = platform::last_error();
    if (!ec) ec = platform::write_all(out->get(), *replacement);
    if (!ec) ec = platform::sync_file(out->get());
    if (!ec) ec = out->close();
    if (ec) {
      discard();
      return fail(i18n::error_text(ec));
    }
    if (!unchanged()) {
      discard();
      return false;
    }
    // Without an expected file, the new file must not replace one created
    // meanwhile: publish it without replacing.
    ec = existed ? platform::rename_replacing(*temporary, path) : platform::rename_no_replace(*temporary, path);
    if (ec == std::errc::file_exists) {
      discard();
      return false;
    }
    if (ec) {
      discard();
      return fail(with_error("commit protected metadata", ec));
    }
  } else if (existed) {
    if (!unchanged()) return false;
    if (auto ec = platform::remove_file(path)) return fail(with_error("prepare protected metadata removal", ec));
  }
  if (auto ec = platform::sync_folder(folder)) {
    // The change is in place; only its durability is in doubt.
    ORVO_LOG_WARN("orvo_app_core::host", "sync folder of {}: {}", i18n::path_text(path), i18n::error_text(ec));
  }
  return true;
}

}  // namespace orvo::app_core
