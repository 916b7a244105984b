#include "app_core/i18n/file_access.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "app_core/i18n/i18n.h"
#include "app_core/i18n/text.h"
#include "core/log.h"

namespace orvo::i18n {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "orvo_app_core::i18n";
// The permission texts log under the target of their overlay module.
constexpr const char* kPermissionTarget = "orvo_app_core::i18n::windows";
constexpr const char* kHostTarget = "orvo_app_core::host";

thread_local bool t_user_text = false;

fs::path or_current(const fs::path& path) { return path.empty() ? fs::path(".") : path; }

// The parent folder, or the current folder when the path has none.
fs::path parent_or_current(const fs::path& path) { return or_current(path.parent_path()); }

std::string name_text(const fs::path& path) { return path_display_name(path); }

}  // namespace

std::string error_text(const SystemError& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

std::string WriteFailure::user_text() const {
  switch (kind) {
    case Kind::FolderAccessDenied: return folder_access_denied_text(path);
    case Kind::ReadOnlyVolume: return read_only_volume_text(path);
    case Kind::Text: break;
  }
  return text;
}

bool is_permission_denied(const SystemError& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
  }
  return error.value() == EACCES || error.value() == EPERM;
}

bool is_read_only_volume(const SystemError& error) { return error == std::errc::read_only_file_system; }

bool path_access_denied(const fs::path& path) {
  const fs::path p = or_current(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (is_permission_denied(errno_error(errno))) return true;
  }
  DIR* dir = ::opendir(p.c_str());
  if (dir == nullptr) return is_permission_denied(errno_error(errno));
  // Reading the first entry is what a listing does; a refusal shows there on
  // some network file systems.
  errno = 0;
  bool refused = false;
  if (::readdir(dir) == nullptr && errno != 0) refused = is_permission_denied(errno_error(errno));
  ::closedir(dir);
  return refused;
}

std::optional<fs::path> denied_ancestor_folder(const fs::path& path, const SystemError& error) {
  if (!is_permission_denied(error)) return std::nullopt;
  ORVO_LOG_WARN(kTarget, "folder access refused at {}: {}", path_text(path), error_text(error));
  std::optional<fs::path> highest;
  fs::path current = path;
  while (true) {
    if (!path_access_denied(current)) break;
    highest = current;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  return highest ? std::move(highest) : std::optional<fs::path>(path);
}

std::string folder_access_denied_text(const fs::path& folder) {
  return translate_with("dam.folderAccessDenied", {{"name", name_text(or_current(folder))}});
}

std::string read_only_volume_text(const fs::path& path) {
  return translate_with("files.readOnlyVolume", {{"name", name_text(path)}});
}

std::optional<std::string> denied_ancestor_text(const fs::path& path, const SystemError& error) {
  auto folder = denied_ancestor_folder(path, error);
  if (!folder) return std::nullopt;
  return folder_access_denied_text(*folder);
}

std::optional<std::string> permission_error_text(const fs::path& path, const SystemError& error,
                                                 Direction direction) {
  if (direction == Direction::Change && is_read_only_volume(error)) return read_only_volume_text(path);
  if (!is_permission_denied(error)) return std::nullopt;
  const fs::path parent = parent_or_current(path);
  if (path_access_denied(parent)) {
    if (auto folder = denied_ancestor_folder(parent, error)) return folder_access_denied_text(*folder);
  }
  // No in-use probe here: see the header. A busy file fails with EBUSY or
  // ETXTBSY, which never reaches this point.
  ORVO_LOG_WARN(kPermissionTarget, "file access refused at {}: {}", path_text(path), error_text(error));
  const char* key = direction == Direction::Change ? "files.fileChangePermission" : "files.fileOpenPermission";
  return translate_with(key, {{"name", name_text(path)}});
}

std::string open_failure_text(const fs::path& path, const SystemError& error, const ContextMessage& context) {
  if (auto text = permission_error_text(path, error, Direction::Open)) return std::move(*text);
  if (context) ORVO_LOG_WARN(kTarget, "{}", context());
  return translate("app.openFailed") + ": " + path_text(path);
}

std::string save_failure_text(const fs::path& path, const SystemError& error, const ContextMessage& context) {
  if (auto text = permission_error_text(path, error, Direction::Change)) return std::move(*text);
  if (context) ORVO_LOG_WARN(kTarget, "{}", context());
  return translate("project.saveFailed") + path_text(path);
}

std::string list_failure_text(const fs::path& folder, const SystemError& error) {
  if (is_permission_denied(error)) {
    if (auto denied = denied_ancestor_folder(folder, error)) return folder_access_denied_text(*denied);
  }
  ORVO_LOG_WARN(kTarget, "{}: {}", path_text(folder), error_text(error));
  return translate("dam.listFailed") + ": " + path_text(folder);
}

WriteFailure write_failure_outcome(std::string_view phase, const fs::path& target, const SystemError& error) {
  if (is_read_only_volume(error)) {
    ORVO_LOG_WARN(kHostTarget, "{} {}: {}", phase, path_text(target), error_text(error));
    return WriteFailure{WriteFailure::Kind::ReadOnlyVolume, target, {}};
  }
  // A bare name's folder is the current folder; only a root or an empty path
  // has no folder at all.
  const fs::path parent = target.has_relative_path() ? parent_or_current(target) : fs::path();
  if (phase == "create" && !parent.empty() && is_permission_denied(error)) {
    ORVO_LOG_WARN(kHostTarget, "{} {}: {}", phase, path_text(target), error_text(error));
    auto folder = denied_ancestor_folder(parent, error);
    return WriteFailure{WriteFailure::Kind::FolderAccessDenied, folder.value_or(parent), {}};
  }
  std::string text = save_failure_text(target, error, [&] {
    return std::string(phase) + " " + path_text(target) + ": " + error_text(error);
  });
  return WriteFailure{WriteFailure::Kind::Text, {}, std::move(text)};
}

std::string replace_failure_text(const fs::path& target, const SystemError& error) {
  if (auto text = permission_error_text(target, error, Direction::Change)) return std::move(*text);
  if (t_user_text) {
    ORVO_LOG_WARN(kTarget, "replace {}: {}", path_text(target), error_text(error));
    return translate("project.saveFailed") + path_text(target);
  }
  return "replace " + path_text(target) + ": " + error_text(error);
}

bool user_text_flag() { return t_user_text; }

UserTextScope::UserTextScope(bool enabled) : previous_(t_user_text) { t_user_text = enabled; }

UserTextScope::~UserTextScope() { t_user_text = previous_; }

fs::path canonical_path(const fs::path& path, std::error_code& ec) {
  // The system would resolve the path cut short at a NUL byte: another file.
  if (path.native().find('\0') != std::string::npos) {
    ec = errno_error(EINVAL);
    return {};
  }
  return fs::canonical(path, ec);
}

bool is_blank_path(const fs::path& path) {
  for (char c : path.native()) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

std::expected<fs::path, std::string> resolve_input_path(const fs::path& path) {
  if (is_blank_path(path)) return std::unexpected(std::string("empty path"));
  std::error_code ec;
  fs::path canonical = canonical_path(path, ec);
  if (ec) {
    return std::unexpected(open_failure_text(path, ec, [&] { return path_text(path) + ": " + error_text(ec); }));
  }
  return canonical;
}

std::expected<fs::path, std::string> resolve_output_path(const fs::path& path) {
  if (is_blank_path(path)) return std::unexpected(std::string("empty path"));
  const fs::path parent = parent_or_current(path);
  std::error_code ec;
  fs::path folder = canonical_path(parent, ec);
  if (ec) return std::unexpected(list_failure_text(parent, ec));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(path_text(folder) + " is not a directory");
  }
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("path has no file name"));
  return folder / name;
}

}  // namespace orvo::i18n
