#pragma once
// Compare-and-swap of one small file beside the user's photos (a metadata
// sidecar of at most 1 MiB): the file is changed only if it still holds
// exactly what the caller expects (or does not exist, when nothing is
// expected), and the change is all or nothing.
//
// Writers of this program are kept apart by an flock on the lock file
// ".orvo-metadata.lock" in the same folder (one per folder, left in place).
// Under the lock the file is re-read and compared, the new content goes to a
// temporary sibling that is flushed and renamed over the file (or the file is
// unlinked), and the folder is flushed. The file's identity is checked again
// right before the rename, so a file replaced meanwhile by another program
// gives "not applied" instead of being overwritten.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::app_core {

inline constexpr std::size_t kProtectedMetadataLimit = 1'048'576;
inline constexpr std::string_view kMetadataLockName = ".orvo-metadata.lock";

// Applied (true), not applied (false: the file was not as expected), or a
// failure text; after a failure the file is as it was.
std::expected<bool, std::string> publish_protected_metadata(const std::filesystem::path& path,
                                                            std::optional<std::string_view> expected,
                                                            std::optional<std::string_view> replacement);

}  // namespace orvo::app_core
