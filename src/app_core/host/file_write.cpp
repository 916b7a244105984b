#include "app_core/host/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app_core/i18n/text.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/file_ops.h"

namespace orvo::app_core {

namespace {

constexpr const char* kTarget = "orvo_app_core::host";
constexpr std::size_t kMaxNameUnits = 150;
// The longest file name the file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::array<int, 8> kRetryWaitsMs{10, 20, 40, 80, 160, 250, 250, 250};

std::atomic<std::uint64_t> g_temporary_counter{0};
thread_local const PublicationClaim* t_claim = nullptr;

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const fs::path&)>& hook() {
  static std::function<void(const fs::path&)> h;
  return h;
}

std::atomic<bool> g_refuse_hard_links{false};

void run_before_publish_hook(const fs::path& temporary) {
  std::function<void(const fs::path&)> h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  if (h) h(temporary);
}

// Number of bytes of the UTF-8 sequence starting with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The longest prefix of valid UTF-8 `text` that fits in `units` UTF-16 units
// and in `bytes` bytes, cut between characters.
std::string_view utf16_prefix(std::string_view text, std::size_t units, std::size_t bytes) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[pos]));
    const std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units || pos + len > bytes) break;
    used += cost;
    pos += len;
  }
  return text.substr(0, pos);
}

void remove_best_effort(const fs::path& path) { (void)platform::remove_file(path); }

void sync_folder_logged(const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (auto ec = platform::sync_folder(folder.empty() ? fs::path(".") : folder)) {
    ORVO_LOG_WARN(kTarget, "sync folder of {}: {}", i18n::path_text(target), i18n::error_text(ec));
  }
}

bool is_retryable_rename_error(const std::error_code& ec) {
  // EBUSY and ETXTBSY stand for a file in use; EACCES and EPERM for a refusal
  // that a virus scanner or a syncing client may lift a moment later.
  return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy ||
         ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

bool has_write_bit(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// Absent, or an ordinary writable file whose folder is not a link.
bool target_still_ordinary(const fs::path& target) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  struct stat pst;
  if (::lstat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return false;
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && has_write_bit(st);
}

// Whether opening for writing is refused (the probe writes nothing).
std::error_code write_probe(const fs::path& path, bool folder) {
  if (folder) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return platform::last_error();
    return {};
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return platform::last_error();
  ::close(fd);
  return {};
}

}  // namespace

void refuse_hard_links_for_tests(bool refuse) { g_refuse_hard_links.store(refuse); }

void set_before_publish_hook_for_tests(std::function<void(const fs::path&)> h) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(h);
}

std::expected<fs::path, std::string> make_temporary_sibling(const fs::path& output) {
  // A bare name has the current folder as its parent; a root or an empty
  // path has none.
  const fs::path parent = output.parent_path();
  if (!output.has_relative_path()) {
    return std::unexpected(std::string("output path has no parent directory"));
  }
  const fs::path name = output.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("output path has no file name"));
  const std::string text = i18n::utf8_lossy(name.native());
  const std::string suffix = ".orvo-tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_temporary_counter.fetch_add(1, std::memory_order_relaxed));
  // Names are limited in bytes here: a name of many multi-byte characters is
  // cut further, so that the temporary name can always be created.
  std::string temp_name = ".";
  temp_name += utf16_prefix(text, kMaxNameUnits, kMaxNameBytes - 1 - suffix.size());
  temp_name += suffix;
  return parent / temp_name;
}

std::expected<void, i18n::WriteFailure> write_temporary_file(const fs::path& temporary, std::string_view bytes,
                                                             const fs::path& target, bool& created,
                                                             std::optional<unsigned> permissions) {
  auto fd = platform::create_new_file(temporary);
  if (!fd) return std::unexpected(i18n::write_failure_outcome("create", target, fd.error()));
  created = true;
  if (permissions && ::fchmod(fd->get(), static_cast<mode_t>(*permissions & 0777)) != 0) {
    return std::unexpected(i18n::write_failure_outcome("create", target, platform::last_error()));
  }
  if (auto ec = platform::write_all(fd->get(), bytes)) {
    return std::unexpected(i18n::write_failure_outcome("write", target, ec));
  }
  if (auto ec = platform::sync_file(fd->get())) return std::unexpected(i18n::write_failure_outcome("sync", target, ec));
  if (auto ec = fd->close()) return std::unexpected(i18n::write_failure_outcome("sync", target, ec));
  return {};
}

std::error_code rename_without_replace(const fs::path& from, const fs::path& to) {
  return platform::rename_no_replace(from, to);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  auto ia = platform::file_id(a);
  auto ib = platform::file_id(b);
  return ia && ib && *ia == *ib;
}

std::expected<fs::path, std::string> no_clobber_preflight(const fs::path& output, std::span<const fs::path> inputs) {
  auto resolved = i18n::resolve_output_path(output);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  struct stat st;
  if (::lstat(resolved->c_str(), &st) == 0) {
    return std::unexpected("output already exists: " + i18n::path_text(output));
  }
  for (const fs::path& input : inputs) {
    if (same_file(input, *resolved)) return std::unexpected(std::string("output would overwrite an input"));
  }
  return resolved;
}

std::expected<void, std::string> rename_no_replace(const fs::path& temporary, const fs::path& output) {
  if (!core::valid_utf8(temporary.native())) return std::unexpected(std::string("invalid temporary path"));
  if (!core::valid_utf8(output.native())) return std::unexpected(std::string("invalid output path"));
  auto from = i18n::resolve_output_path(temporary);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = i18n::resolve_output_path(output);
  if (!to) return std::unexpected(std::move(to.error()));
  if (from->parent_path().empty() || from->parent_path() != to->parent_path()) {
    return std::unexpected(std::string("rename requires temporary sibling"));
  }
  if (auto ec = rename_without_replace(*from, *to)) return std::unexpected(i18n::error_text(ec));
  sync_folder_logged(*to);
  return {};
}

ThreadClaimScope::ThreadClaimScope(const PublicationClaim* claim) : previous_(t_claim) { t_claim = claim; }
ThreadClaimScope::~ThreadClaimScope() { t_claim = previous_; }

std::expected<void, std::string> write_file_replacing(const fs::path& target, std::string_view bytes) {
  // The system would see the path cut short at the NUL: another file.
  if (platform::contains_nul(target)) {
    return std::unexpected(i18n::write_failure_outcome("create", target, i18n::errno_error(EINVAL)).user_text());
  }
  // 1. Probe an existing ordinary file for a read-only volume or a refusal
  // that its folder shares; nothing is written.
  struct stat st;
  struct stat lst;
  const bool is_link = ::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (!is_link && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !has_write_bit(st)) {
    // A file the user marked read-only is not replaced behind their back,
    // even though its folder would allow the rename.
    return std::unexpected(i18n::replace_failure_text(target, i18n::errno_error(EACCES)));
  }
  if (!is_link && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (std::error_code probe = write_probe(target, false)) {
      if (i18n::is_read_only_volume(probe)) return std::unexpected(i18n::replace_failure_text(target, probe));
      if (i18n::is_permission_denied(probe)) {
        const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::error_code folder_probe = write_probe(parent, true);
        if (folder_probe && i18n::is_permission_denied(folder_probe)) {
          return std::unexpected(i18n::replace_failure_text(target, probe));
        }
      }
    }
  }

  // The replacement keeps the permission bits of the file it replaces.
  std::optional<unsigned> permissions;
  if (::lstat(target.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)) permissions = lst.st_mode & 0777;

  auto temporary = make_temporary_sibling(target);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  bool created = false;
  if (auto written = write_temporary_file(*temporary, bytes, target, created, permissions); !written) {
    if (created) remove_best_effort(*temporary);
    return std::unexpected(written.error().user_text());
  }
  run_before_publish_hook(*temporary);

  std::error_code ec = platform::rename_replacing(*temporary, target);
  for (std::size_t attempt = 0; ec && attempt < kRetryWaitsMs.size(); ++attempt) {
    if (!is_retryable_rename_error(ec)) break;
    auto keep_trying = [&] { return (t_claim == nullptr || t_claim->check().has_value()) && target_still_ordinary(target); };
    if (!keep_trying()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitsMs[attempt]));
    if (!keep_trying()) break;
    ec = platform::rename_replacing(*temporary, target);
  }
  if (ec) {
    remove_best_effort(*temporary);
    return std::unexpected(i18n::replace_failure_text(target, ec));
  }
  sync_folder_logged(target);
  return {};
}

std::expected<void, i18n::WriteFailure> publish_no_clobber_raw(const fs::path& target, std::string_view bytes,
                                                               const CancelCallback& cancelled) {
  using i18n::WriteFailure;
  auto exists_text = [&] {
    return WriteFailure{WriteFailure::Kind::Text, {}, "output already exists: " + i18n::path_text(target)};
  };
  if (platform::contains_nul(target)) {
    return std::unexpected(i18n::write_failure_outcome("create", target, i18n::errno_error(EINVAL)));
  }
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(exists_text());

  auto temporary = make_temporary_sibling(target);
  if (!temporary) return std::unexpected(WriteFailure{WriteFailure::Kind::Text, {}, std::move(temporary.error())});

  bool created = false;
  std::expected<void, WriteFailure> outcome = write_temporary_file(*temporary, bytes, target, created);
  if (outcome) {
    if (cancelled && cancelled()) {
      outcome = std::unexpected(WriteFailure{WriteFailure::Kind::Text, {}, "export cancelled"});
    }
  }
  if (outcome) {
    run_before_publish_hook(*temporary);
    // A hard link fails atomically when the target exists.
    std::error_code ec = g_refuse_hard_links.load() ? std::make_error_code(std::errc::operation_not_permitted)
                                                    : platform::hard_link(*temporary, target);
    if (ec == std::errc::file_exists) {
      outcome = std::unexpected(exists_text());
    } else if (ec) {
      // No hard links here (vfat, exfat, some network file systems): the
      // no-replace rename, which never replaces either.
      std::error_code rename_ec = rename_without_replace(*temporary, target);
      if (rename_ec == std::errc::file_exists) {
        outcome = std::unexpected(exists_text());
      } else if (rename_ec) {
        std::string text = i18n::save_failure_text(target, rename_ec, [&] {
          return "publish " + i18n::path_text(target) + ": " + i18n::error_text(rename_ec);
        });
        outcome = std::unexpected(WriteFailure{WriteFailure::Kind::Text, {}, std::move(text)});
      }
    }
  }
  // The temporary name goes in every case (after a rename it is already gone).
  if (created) remove_best_effort(*temporary);
  if (outcome) sync_folder_logged(target);
  return outcome;
}

std::expected<void, std::string> publish_no_clobber_cancellable(const fs::path& target, std::string_view bytes,
                                                                const CancelCallback& cancelled) {
  auto outcome = publish_no_clobber_raw(target, bytes, cancelled);
  if (!outcome) return std::unexpected(outcome.error().user_text());
  return {};
}

std::expected<void, std::string> publish_no_clobber(const fs::path& target, std::string_view bytes) {
  return publish_no_clobber_cancellable(target, bytes, {});
}

}  // namespace orvo::app_core
