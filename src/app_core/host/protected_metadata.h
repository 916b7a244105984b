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
// unlinked), and the folder is flushed. Right before the rename (or unlink)
// the file's identity and content are checked again, so a file that another
// program replaced or rewrote meanwhile gives "not applied" instead of being
// overwritten. A lock held by someone else for more than 5 s gives the "open
// protected metadata" failure.

#include <expected>
#include <filesystem>
#include <functional>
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

// Test seam: runs right before the final check that precedes the change.
void set_metadata_before_commit_hook_for_tests(std::function<void()> hook);

}  // namespace orvo::app_core
