#include "app_core/host/browse_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>

#include "app_core/host/raw_extensions.h"
#include "app_core/i18n/file_access.h"
#include "app_core/i18n/text.h"
#include "platform/file_ops.h"

namespace orvo::app_core {

namespace {

namespace fs = std::filesystem;
using i18n::error_text;
using i18n::path_text;

constexpr int kTemporaryAttempts = 32;
std::atomic<std::uint64_t> g_qpmeta_counter{0};

std::string too_large_or_not_file(std::uint64_t max) {
  return "metadata exceeds " + std::to_string(max) + " bytes or is not a file";
}

}  // namespace

std::expected<std::string, std::string> read_file_with_user_error(const fs::path& path, std::uint64_t max_bytes) {
  // A path with a NUL byte would be opened cut short: another file.
  int raw = platform::contains_nul(path) ? (errno = EINVAL, -1)
                                         : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) {
    const std::error_code ec = platform::last_error();
    if (ec == std::errc::too_many_symbolic_link_levels) return std::unexpected(too_large_or_not_file(max_bytes));
    return std::unexpected(
        i18n::open_failure_text(path, ec, [&] { return "open " + path_text(path) + ": " + error_text(ec); }));
  }
  platform::UniqueFd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    const std::error_code ec = platform::last_error();
    return std::unexpected(i18n::open_failure_text(path, ec, [&] { return "file metadata: " + error_text(ec); }));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(too_large_or_not_file(max_bytes));
  }
  const std::size_t limit = max_bytes >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_bytes) + 1;
  auto bytes = platform::read_up_to(fd.get(), limit);
  if (!bytes) {
    const std::error_code ec = bytes.error();
    return std::unexpected(i18n::open_failure_text(path, ec, [&] { return "read metadata: " + error_text(ec); }));
  }
  if (bytes->size() > max_bytes) return std::unexpected("metadata exceeds " + std::to_string(max_bytes) + " bytes");
  return std::move(*bytes);
}

std::expected<fs::path, std::string> write_file_with_user_error(const fs::path& destination, std::string_view bytes,
                                                                const AdmitDestination& admit) {
  auto admitted = admit(destination);
  if (!admitted) return admitted;
  const fs::path folder = admitted->parent_path();
  if (folder.empty()) return std::unexpected(std::string("metadata destination has no parent"));

  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const fs::path temporary =
        folder / (".qpmeta-" + std::to_string(::getpid()) + "-" +
                  std::to_string(g_qpmeta_counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp");
    auto fd = platform::create_new_file(temporary);
    if (!fd) {
      const std::error_code ec = fd.error();
      if (ec == std::errc::file_exists) continue;
      if (i18n::is_permission_denied(ec)) {
        return std::unexpected(i18n::folder_access_denied_text(i18n::denied_ancestor_folder(folder, ec).value_or(folder)));
      }
      return std::unexpected(i18n::save_failure_text(
          *admitted, ec, [&] { return "create metadata temporary file: " + error_text(ec); }));
    }
    struct Cleanup {
      const fs::path& path;
      ~Cleanup() { (void)platform::remove_file(path); }
    } cleanup{temporary};

    std::error_code ec = platform::write_all(fd->get(), bytes);
    if (!ec) ec = platform::sync_file(fd->get());
    if (!ec) ec = fd->close();
    if (ec) {
      return std::unexpected(i18n::save_failure_text(
          *admitted, ec, [&] { return "write metadata temporary file: " + error_text(ec); }));
    }
    // The destination may have changed while the bytes were written.
    auto again = admit(destination);
    if (!again) return again;
    if (auto rename_ec = platform::rename_replacing(temporary, *again)) {
      return std::unexpected(replace_metadata_error_text(*again, rename_ec));
    }
    (void)platform::sync_folder(again->parent_path());
    return again;
  }
  return std::unexpected(std::string("could not create unique metadata temporary file"));
}

bool is_browse_image_name(const fs::path& path) {
  static constexpr std::array<std::string_view, 32> kExtensions{
      "psd", "psb", "jpg", "jpeg", "png", "webp", "bmp", "gif", "tif", "tiff", "raw",
      "arw", "cr2", "cr3", "nef", "nrw", "orf", "raf", "dng", "rw2", "pef", "sr2",
      "srf", "srw", "x3f", "iiq", "erf", "mos", "crw", "kdc", "dcs", "mrw"};
  const std::string ext = lower_extension(path);
  if (ext.empty()) return false;
  for (std::string_view e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

std::string metadata_destination_error_text(const fs::path& path, const std::error_code& error) {
  return i18n::save_failure_text(path, error, [&] { return "inspect metadata destination: " + error_text(error); });
}

std::string replace_metadata_error_text(const fs::path& path, const std::error_code& error) {
  return i18n::save_failure_text(
      path, error, [&] { return "replace metadata " + path_text(path) + ": " + error_text(error); });
}

std::string file_type_error_text(const fs::path& path, const std::error_code& error) {
  return i18n::open_failure_text(path, error,
                                 [&] { return "file_type " + path_text(path) + ": " + error_text(error); });
}

}  // namespace orvo::app_core
