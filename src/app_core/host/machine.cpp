#include "app_core/host/machine.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "app_core/host/raw_extensions.h"
#include "app_core/i18n/text.h"
#include "core/utf8.h"
#include "platform/fonts.h"

namespace orvo::app_core {

namespace {

constexpr std::string_view kDriveCancelled = "drive enumeration cancelled or timed out";

bool stopped(const CancelFlag& cancel, Deadline deadline) {
  return cancel.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= deadline;
}

bool under(const fs::path& p, std::string_view root) {
  const std::string& s = p.native();
  return s.size() > root.size() && s.starts_with(root) && s[root.size()] == '/';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<std::vector<DriveRoot>, std::string> drive_roots_from(const std::vector<platform::MountEntry>& mounts,
                                                                    const std::optional<fs::path>& home,
                                                                    const CancelFlag& cancel, Deadline deadline) {
  if (stopped(cancel, deadline)) return std::unexpected(std::string(kDriveCancelled));
  struct Candidate {
    fs::path path;
    DriveKind kind;
  };
  std::vector<Candidate> candidates{{"/", DriveKind::Fixed}};
  if (home && home->is_absolute() && *home != "/") candidates.push_back({*home, DriveKind::Fixed});
  std::vector<Candidate> removable;
  for (const auto& m : mounts) {
    const bool media = under(m.mount_point, "/media") || under(m.mount_point, "/run/media");
    if (!media && !under(m.mount_point, "/mnt")) continue;
    DriveKind kind = platform::is_network_fs_type(m.fs_type) ? DriveKind::Network
                     : media                                 ? DriveKind::Removable
                                                             : DriveKind::Fixed;
    removable.push_back({m.mount_point, kind});
  }
  std::stable_sort(removable.begin(), removable.end(),
                   [](const Candidate& a, const Candidate& b) { return a.path.native() < b.path.native(); });
  candidates.insert(candidates.end(), removable.begin(), removable.end());

  std::vector<DriveRoot> out;
  std::set<std::string> seen;
  for (const Candidate& c : candidates) {
    if (stopped(cancel, deadline)) return std::unexpected(std::string(kDriveCancelled));
    // A later mount over the same point replaces the earlier one: keep one entry.
    if (!seen.insert(c.path.native()).second) {
      for (auto& r : out) {
        if (r.path == c.path.native()) r.kind = c.kind;
      }
      continue;
    }
    if (stopped(cancel, deadline)) return std::unexpected(std::string(kDriveCancelled));
    if (!core::valid_utf8(c.path.native())) return std::unexpected(std::string("invalid drive root"));
    DriveRoot root;
    root.path = c.path.native();
    root.kind = c.kind;
    out.push_back(std::move(root));
  }
  return out;
}

std::expected<std::vector<DriveRoot>, std::string> drive_roots(const CancelFlag& cancel, Deadline deadline) {
  if (stopped(cancel, deadline)) return std::unexpected(std::string(kDriveCancelled));
  auto mounts = platform::read_mountinfo();
  if (!mounts) return std::unexpected(std::string("could not enumerate drive roots"));
  std::optional<fs::path> home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') home = fs::path(h);
  return drive_roots_from(*mounts, home, cancel, deadline);
}

std::expected<std::uint64_t, std::string> wall_clock_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (since.count() < 0 || ms < 0) return std::unexpected(std::string("wall clock precedes Unix origin"));
  return static_cast<std::uint64_t>(ms);
}

std::vector<fs::path> system_fonts_folder() { return platform::fontconfig_font_dirs(); }

bool is_font_file_name(const fs::path& path) {
  const std::string ext = lower_extension(path);
  return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

std::optional<fs::path> next_font_file(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& p = it->path();
    // Read through links: a link to a font file is a font file; a dangling
    // link cannot be read and is skipped.
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!is_font_file_name(p) || !core::valid_utf8(lower_extension(p))) continue;
    fs::path found = p;
    it.increment(ec);
    return found;
  }
  return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string> system_font_files() {
  std::vector<fs::path> files;
  for (fs::path& p : platform::fontconfig_font_files()) {
    if (!is_font_file_name(p)) continue;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(std::move(p));
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.empty()) return std::unexpected(std::string("Host service unavailable: system fonts"));
  return files;
}

std::vector<std::string> font_fallback_families(std::string_view tag) {
  const std::string t = ascii_lower(tag);
  auto any = [&](std::initializer_list<std::string_view> tags) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
  };
  if (any({"zh", "zh-cn", "zh-hans"})) return {"Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans CJK TC"};
  if (any({"zh-tw", "zh-hk", "zh-mo", "zh-hant"})) return {"Noto Sans CJK TC", "Noto Sans CJK SC", "Noto Serif CJK TC"};
  if (any({"en", "ms"})) return {"Noto Sans"};
  if (any({"ta", "ta-in", "ta-my"})) return {"Noto Sans Tamil", "Noto Serif Tamil"};
  if (any({"serif", "ui-serif"})) return {"Noto Serif", "DejaVu Serif"};
  if (any({"monospace", "ui-monospace"})) return {"Noto Sans Mono", "DejaVu Sans Mono"};
  if (any({"system-ui", "sans-serif", "ui-sans-serif"})) return {"Noto Sans", "DejaVu Sans"};
  return {};
}

}  // namespace orvo::app_core
