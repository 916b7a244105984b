#include "platform/mountinfo.h"

#include <fstream>
#include <sstream>

namespace orvo::platform {

namespace {

// Splits at single spaces (mountinfo never has empty fields).
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) sp = line.size();
    if (sp > start) out.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

// The kernel escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto f = fields_of(line);
    if (f.size() < 7) continue;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    MountEntry entry;
    entry.mount_point = unescape(f[4]);
    entry.fs_type = unescape(f[dash + 1]);
    entry.source = unescape(f[dash + 2]);
    if (entry.mount_point.empty() || entry.mount_point.native().front() != '/') continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::vector<MountEntry>, std::error_code> read_mountinfo(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_mountinfo(text.str());
}

bool is_network_fs_type(std::string_view t) noexcept {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" ||
         t.starts_with("fuse.sshfs-");
}

}  // namespace orvo::platform
