#include "app_core/host/machine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fonts.h"

namespace orvo::app_core {
namespace {

const auto kFar = std::chrono::steady_clock::now() + std::chrono::hours(24);

TEST(DriveRoots, FromASyntheticMountTable) {
  const auto mounts = platform::parse_mountinfo(
      "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "30 22 0:40 / /proc rw - proc proc rw\n"
      "41 22 8:17 / /run/media/ann/CARD rw - exfat /dev/sdb1 rw\n"
      "42 22 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "43 22 8:33 / /mnt/data rw - ext4 /dev/sdc1 rw\n"
      "44 22 8:49 / /media/ann/USB\\040STICK rw - vfat /dev/sdd1 rw\n"
      "45 22 0:51 / /media/ann/remote rw - fuse.sshfs ann@host: rw\n"
      "46 22 8:65 / /home rw - ext4 /dev/sda3 rw\n"
      "47 22 0:52 / /mnt rw - tmpfs tmpfs rw\n");
  CancelFlag cancel{false};
  auto roots = drive_roots_from(mounts, fs::path("/home/ann"), cancel, kFar);
  ASSERT_TRUE(roots) << roots.error();
  std::vector<std::pair<std::string, DriveKind>> got;
  for (const auto& r : *roots) got.emplace_back(r.path, r.kind);
  const std::vector<std::pair<std::string, DriveKind>> expected{
      {"/", DriveKind::Fixed},
      {"/home/ann", DriveKind::Fixed},
      {"/media/ann/USB STICK", DriveKind::Removable},
      {"/media/ann/remote", DriveKind::Network},
      {"/mnt/data", DriveKind::Fixed},
      {"/mnt/nas", DriveKind::Network},
      {"/run/media/ann/CARD", DriveKind::Removable},
  };
  EXPECT_EQ(got, expected);
}

TEST(DriveRoots, CancelledOrLateGivesNoPartialList) {
  const auto mounts = platform::parse_mountinfo("41 22 8:17 / /media/x rw - vfat /dev/sdb1 rw\n");
  CancelFlag cancel{true};
  EXPECT_EQ(drive_roots_from(mounts, std::nullopt, cancel, kFar).error(), "drive enumeration cancelled or timed out");
  CancelFlag open{false};
  EXPECT_EQ(drive_roots_from(mounts, std::nullopt, open, std::chrono::steady_clock::now()).error(),
            "drive enumeration cancelled or timed out");
  auto live = drive_roots(open, kFar);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->front().path, "/");
}

TEST(WallClock, MillisecondsSinceTheEpoch) {
  auto ms = wall_clock_millis();
  ASSERT_TRUE(ms);
  EXPECT_GT(*ms, 1'600'000'000'000u);
}

TEST(Fonts, FileNameFilter) {
  struct Case {
    std::string_view name;
    bool font;
  };
  const Case cases[] = {{"ARIAL.TTF", true}, {"a.otf", true},     {"b.TtC", true},  {"c.otc", true},
                        {"font.woff2", false}, {"fonts.ttfx", false}, {".ttf", false}, {"ttf", false},
                        {"a.tt", false},     {"..", false}};
  for (const Case& c : cases) EXPECT_EQ(is_font_file_name(c.name), c.font) << c.name;
}

TEST(Fonts, NextFontFileReadsThroughLinksAndSkipsFoldersAndOtherFiles) {
  std::string templ = (fs::temp_directory_path() / "orvo-fonts-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  std::ofstream(dir / "notes.txt") << "x";
  fs::create_directory(dir / "folder.ttf");
  std::ofstream(dir / "REAL.TTF") << "x";
  fs::create_symlink(dir / "REAL.TTF", dir / "link.ttf");
  fs::create_symlink(dir / "gone.ttf", dir / "dangling.ttf");
  fs::create_directory_symlink(dir / "folder.ttf", dir / "folderlink.otf");
  std::vector<fs::path> found;
  fs::directory_iterator it(dir);
  while (auto f = next_font_file(it)) found.push_back(*f);
  std::sort(found.begin(), found.end());
  // A link to a font file is read through and qualifies.
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "REAL.TTF", dir / "link.ttf"}));
  fs::remove_all(dir);
}

TEST(Fonts, SystemFontsThroughFontconfig) {
  auto files = system_font_files();
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(std::is_sorted(files->begin(), files->end()));
  EXPECT_EQ(std::adjacent_find(files->begin(), files->end()), files->end());
  for (const auto& f : *files) EXPECT_TRUE(is_font_file_name(f)) << f;
  EXPECT_FALSE(system_fonts_folder().empty());
}

TEST(Fonts, FallbackFamilies) {
  struct Case {
    std::string_view tag;
    std::string_view first;
  };
  const Case cases[] = {{"zh", "Noto Sans CJK SC"},      {"ZH-HANS", "Noto Sans CJK SC"},
                        {"zh-Hant", "Noto Sans CJK TC"}, {"ZH-HANT", "Noto Sans CJK TC"},
                        {"zh-hk", "Noto Sans CJK TC"},   {"en", "Noto Sans"},
                        {"ms", "Noto Sans"},             {"ta-MY", "Noto Sans Tamil"},
                        {"serif", "Noto Serif"},         {"ui-monospace", "Noto Sans Mono"},
                        {"system-ui", "Noto Sans"},      {"sans-serif", "Noto Sans"}};
  for (const Case& c : cases) {
    auto families = font_fallback_families(c.tag);
    ASSERT_FALSE(families.empty()) << c.tag;
    EXPECT_EQ(families.front(), c.first) << c.tag;
  }
  EXPECT_TRUE(font_fallback_families("zh-sg").empty());
  EXPECT_TRUE(font_fallback_families("").empty());
  // Every family named here is installed (scripts/setup installs the Noto
  // and DejaVu packages).
  for (std::string_view tag : {"zh", "zh-hant", "en", "ta", "serif", "monospace", "system-ui"}) {
    for (const auto& family : font_fallback_families(tag)) {
      EXPECT_TRUE(platform::fontconfig_has_family(family)) << family;
    }
  }
}

}  // namespace
}  // namespace orvo::app_core
