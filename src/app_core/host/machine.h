#pragma once
// Services that read the machine rather than a document: drive roots, the
// wall clock and the system fonts. No caches; any thread may call them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/host/host_types.h"
#include "platform/mountinfo.h"

namespace orvo::app_core {

// The browse sidebar's drive roots: "/", the home folder, then the mounts
// under /media, /run/media and /mnt in mount-point order. Mounts of nfs, cifs,
// smb3 and sshfs are network drives; those under /media and /run/media are
// removable; the rest are fixed. The cancel flag and the deadline are tested
// before the list is built and twice for each root; a late or cancelled call
// gives "drive enumeration cancelled or timed out" and no partial list.
std::expected<std::vector<DriveRoot>, std::string> drive_roots(const CancelFlag& cancel, Deadline deadline);
// The same over a given mount table and home folder (the seam for tests).
std::expected<std::vector<DriveRoot>, std::string> drive_roots_from(const std::vector<platform::MountEntry>& mounts,
                                                                    const std::optional<std::filesystem::path>& home,
                                                                    const CancelFlag& cancel, Deadline deadline);

// Milliseconds since 1970-01-01 00:00 UTC, or "wall clock precedes Unix origin".
std::expected<std::uint64_t, std::string> wall_clock_millis();

// The font folders: fontconfig's configured folders, those that exist.
std::vector<std::filesystem::path> system_fonts_folder();

// A font file name: the extension (after the last dot, which is not the first
// character) is ttf, otf, ttc or otc in any letter case.
bool is_font_file_name(const std::filesystem::path& path);

// The font files fontconfig knows (regular files, font extensions), sorted
// and without repeats; "Host service unavailable: system fonts" when none.
std::expected<std::vector<std::filesystem::path>, std::string> system_font_files();

// The next qualifying font file of a folder listing, or nothing at its end.
// Entries are read through links; those that cannot be read (a dangling link)
// and folders are skipped.
std::optional<std::filesystem::path> next_font_file(std::filesystem::directory_iterator& it);

// Fallback families for a language tag or a generic family (ASCII case
// ignored); the Noto and DejaVu families installed with the program.
std::vector<std::string> font_fallback_families(std::string_view tag);

}  // namespace orvo::app_core
