#pragma once
// Byte-text helpers for paths: paths are bytes on this platform, and a path
// shown to the user is its bytes read as UTF-8 with every invalid sequence
// replaced by U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::i18n {

// Each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// The name shown for a path: its last component, or the whole path when it
// has none (a root, or a path ending in a separator).
std::string path_display_name(const std::filesystem::path& path);

}  // namespace orvo::i18n
