#pragma once
// The identity of an open file as captured when a document was opened: device,
// inode, size and last-modification time. An open that expects a file to be
// the one the caller looked at before compares the descriptor it holds with
// the captured identity.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::engine::image_open {

// The failure text of a changed source (a translation key).
inline constexpr std::string_view kSourceChanged = "files.psd.source_changed";

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  // The identity of an open descriptor, or nothing when it cannot be read.
  static std::optional<FileIdentity> capture(int fd);

  // Nothing when the descriptor still has this identity; kSourceChanged when
  // device, inode, size or modification time differ or the descriptor now
  // refers to a directory. Information that cannot be read is no change.
  std::expected<void, std::string> check_unchanged(int fd) const;

  bool operator==(const FileIdentity&) const = default;
};

}  // namespace orvo::engine::image_open
