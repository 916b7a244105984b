#pragma once
// File writes for the user: every byte goes to a new temporary sibling
// (".<name>.orvo-tmp-<pid>-<n>"), is flushed, and only then takes the
// target's name, so a target is either untouched or complete.
//
// Two policies: replacing writes swap the finished file over the target;
// no-clobber publication gives it the target's name only when no file of that
// name exists (hard link, else no-replace rename), never replacing one, even
// when someone creates the target while the bytes are being written. There is
// no fallback to a plain rename.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app_core/i18n/file_access.h"
#include "engine/limits/publication_claim.h"

namespace orvo::app_core {

// The engine's claim of long-running work, which host services read.
using engine::limits::PublicationClaim;

namespace fs = std::filesystem;

// True when the caller wants the work stopped.
using CancelCallback = std::function<bool()>;

// Fails with "output path has no parent directory" or "output path has no
// file name". The copied name is at most 150 UTF-16 units, and short enough
// for the whole temporary name to fit in 255 bytes; it is cut between
// characters.
std::expected<fs::path, std::string> make_temporary_sibling(const fs::path& output);

// Creates the file new, writes all bytes, flushes them and closes it. `created`
// is set as soon as the file exists. With `permissions`, the file gets those
// permission bits (those of the file it is to replace).
std::expected<void, i18n::WriteFailure> write_temporary_file(const fs::path& temporary, std::string_view bytes,
                                                             const fs::path& target, bool& created,
                                                             std::optional<unsigned> permissions = std::nullopt);

// Never replaces `to`; fails with EEXIST when it exists.
std::error_code rename_without_replace(const fs::path& from, const fs::path& to);

// Same spelling, or both resolve to the same (device, inode).
bool same_file(const fs::path& a, const fs::path& b);

std::expected<fs::path, std::string> no_clobber_preflight(const fs::path& output, std::span<const fs::path> inputs);

// Renames a temporary sibling to its final name without replacing.
std::expected<void, std::string> rename_no_replace(const fs::path& temporary, const fs::path& output);

// Writes through a temporary sibling and replaces the target, which keeps its
// permission bits (a private file stays private). A path with a NUL byte is
// refused before anything is written. A rename
// refused because the target is busy or refused is retried after 10, 20, 40,
// 80, 160, 250, 250 and 250 ms; the retries stop early when the calling
// thread's claim is no longer open or the target stopped being an ordinary
// writable file in an ordinary folder.
std::expected<void, std::string> write_file_replacing(const fs::path& target, std::string_view bytes);

// The calling thread's claim, read by write_file_replacing's retries.
class ThreadClaimScope {
 public:
  explicit ThreadClaimScope(const PublicationClaim* claim);
  ~ThreadClaimScope();
  ThreadClaimScope(const ThreadClaimScope&) = delete;
  ThreadClaimScope& operator=(const ThreadClaimScope&) = delete;

 private:
  const PublicationClaim* previous_;
};

// The untranslated outcome of a no-clobber publication.
std::expected<void, i18n::WriteFailure> publish_no_clobber_raw(const fs::path& target, std::string_view bytes,
                                                               const CancelCallback& cancelled);
std::expected<void, std::string> publish_no_clobber_cancellable(const fs::path& target, std::string_view bytes,
                                                                const CancelCallback& cancelled);
std::expected<void, std::string> publish_no_clobber(const fs::path& target, std::string_view bytes);

// Test seam: called after the temporary file is complete and before it takes
// the target's name (both policies). Only tests set it.
void set_before_publish_hook_for_tests(std::function<void(const fs::path& temporary)> hook);
// Test seam: publication behaves as on a file system without hard links.
void refuse_hard_links_for_tests(bool refuse);

}  // namespace orvo::app_core
