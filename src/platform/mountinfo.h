#pragma once
// Mounted file systems, read from /proc/self/mountinfo.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvo::platform {

struct MountEntry {
  std::filesystem::path mount_point;  // octal escapes (\040 ...) decoded
  std::string fs_type;                // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;                 // "/dev/sdb1", "server:/export", ...
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::expected<std::vector<MountEntry>, std::error_code> read_mountinfo(
    const std::filesystem::path& file = "/proc/self/mountinfo");

// nfs, nfs4, cifs, smb3, smbfs and sshfs (fuse.sshfs, fuse.sshfs-*).
bool is_network_fs_type(std::string_view fs_type) noexcept;

}  // namespace orvo::platform
