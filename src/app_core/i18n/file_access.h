#pragma once
// User texts for failed file and folder accesses.
//
// A failed access is shown as one translated sentence: a permission text that
// names the refused folder or file, a read-only-volume text, or a generic
// open, save or listing text followed by the path. The operation, the path and
// the system error go to the log as a warning.
//
// System errors are errno values (std::error_code of the system category).
// How the error classes of the file-system calls map here:
//   - permission: EACCES and EPERM (a refused listing, traversal, creation or
//     change). These are the only permission errors; a missing file (ENOENT,
//     ENOTDIR), a busy file (EBUSY, ETXTBSY), a full disk, an unreachable
//     network file system (EHOSTDOWN, ENETUNREACH, ESTALE) and so on are not.
//   - read-only volume: EROFS, only when changing a file.
//   - "in use": EBUSY and ETXTBSY. A file that another program holds open can
//     still be replaced or unlinked here, so there is no separate in-use probe:
//     an in-use failure is simply not a permission failure and gets the
//     caller's generic text.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::i18n {

using SystemError = std::error_code;

enum class Direction { Open, Change };

// "Permission denied (os error 13)"; the display form used in logs and in
// texts that carry the system's message.
std::string error_text(const SystemError& error);

inline SystemError errno_error(int value) { return SystemError(value, std::system_category()); }

// The result of a failed step of writing a temporary file.
struct WriteFailure {
  enum class Kind { FolderAccessDenied, ReadOnlyVolume, Text };
  Kind kind = Kind::Text;
  std::filesystem::path path;  // the refused folder, or the read-only target
  std::string text;            // for Kind::Text: the finished user text

  // Folder access denied and read-only volume become their translated texts.
  std::string user_text() const;
};

// Built only when the context is logged.
using ContextMessage = std::function<std::string()>;

bool is_permission_denied(const SystemError& error);
bool is_read_only_volume(const SystemError& error);

// Whether reading the path's attributes or listing it as a folder is refused
// (an empty path means the current folder).
bool path_access_denied(const std::filesystem::path& path);

// For a permission error, the highest refused folder from `path` upwards (the
// path itself when it is accessible); otherwise nothing.
std::optional<std::filesystem::path> denied_ancestor_folder(const std::filesystem::path& path,
                                                            const SystemError& error);

std::string folder_access_denied_text(const std::filesystem::path& folder);
std::string read_only_volume_text(const std::filesystem::path& path);
std::optional<std::string> denied_ancestor_text(const std::filesystem::path& path, const SystemError& error);
std::optional<std::string> permission_error_text(const std::filesystem::path& path, const SystemError& error,
                                                 Direction direction);

std::string open_failure_text(const std::filesystem::path& path, const SystemError& error,
                              const ContextMessage& context);
std::string save_failure_text(const std::filesystem::path& path, const SystemError& error,
                              const ContextMessage& context);
std::string list_failure_text(const std::filesystem::path& folder, const SystemError& error);

// `phase` is "create", "write" or "sync".
WriteFailure write_failure_outcome(std::string_view phase, const std::filesystem::path& target,
                                   const SystemError& error);

// For a failed final replace: the permission text, else (with the thread's
// user-text flag) the translated save text, else the English "replace {}: {}".
std::string replace_failure_text(const std::filesystem::path& target, const SystemError& error);

// The per-thread user-text flag, false by default. The file-saving feature
// sets it around its replacing writes; the previous value comes back when the
// scope ends.
bool user_text_flag();
class UserTextScope {
 public:
  explicit UserTextScope(bool enabled = true);
  ~UserTextScope();
  UserTextScope(const UserTextScope&) = delete;
  UserTextScope& operator=(const UserTextScope&) = delete;

 private:
  bool previous_;
};

// The canonical form of an existing path; failures are user texts.
std::expected<std::filesystem::path, std::string> resolve_input_path(const std::filesystem::path& path);
// The canonical parent folder joined with the file name; the target itself
// need not exist. Failures are user texts or fixed English texts.
std::expected<std::filesystem::path, std::string> resolve_output_path(const std::filesystem::path& path);

// fs::canonical, except that a path holding a NUL byte fails with EINVAL
// instead of resolving the shorter path before the NUL.
std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec);

// Whether the path's bytes are empty after removing surrounding white space.
bool is_blank_path(const std::filesystem::path& path);

}  // namespace orvo::i18n
