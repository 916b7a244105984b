#include "app_core/host/file_write.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "app_core/i18n/i18n.h"
#include "app_core/i18n/text.h"
#include "app_core/testing/unprivileged.h"
#include "platform/file_ops.h"

namespace orvo::app_core {
namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-file-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    set_before_publish_hook_for_tests({});
    refuse_hard_links_for_tests(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t temporaries() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().find(".orvo-tmp-") != std::string::npos) ++n;
    }
    return n;
  }
  fs::path dir_;
};

TEST_F(FileWrite, TemporaryNameKeepsAtMost150Utf16Units) {
  const std::string camera = "\xF0\x9F\x93\xB7";  // U+1F4F7, two UTF-16 units, four bytes
  const std::string kanji = "\xE7\x85\xA7";        // U+7167, one UTF-16 unit, three bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::string kept;  // empty: the longest prefix that fits both limits
  };
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {std::string(200, 'a'), std::string(150, 'a')},
      {std::string(149, 'b') + camera, std::string(149, 'b')},  // never half a pair
      {std::string(148, 'c') + camera + "z", std::string(148, 'c') + camera},
      {std::string(149, 'd') + "\xC3\xA9\xC3\xA9", std::string(149, 'd') + "\xC3\xA9"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      // Valid names here that the 150 units alone would leave too long for
      // the temporary name.
      {repeat(camera, 60), ""},
      {repeat(kanji, 84), ""},
      {repeat(camera, 100), ""},
  };
  const std::string pid = std::to_string(::getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto temp = make_temporary_sibling(dir_ / c.name);
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->parent_path(), dir_);
    const std::string name = temp->filename().string();
    EXPECT_LE(name.size(), 255u);
    const std::size_t marker = name.rfind(".orvo-tmp-" + pid + "-");
    ASSERT_NE(marker, std::string::npos) << name;
    ASSERT_EQ(name.front(), '.');
    const std::string kept = name.substr(1, marker - 1);
    EXPECT_LE(utf16_units(kept), 150u);
    if (!c.kept.empty()) {
      EXPECT_EQ(kept, c.kept);
    } else {
      // A whole-character prefix, and one more character would not fit.
      ASSERT_TRUE(c.name.starts_with(kept));
      const std::size_t next = c.name.starts_with(camera) ? 4 : 3;
      EXPECT_EQ(kept.size() % next, 0u);
      EXPECT_TRUE(utf16_units(c.name.substr(0, kept.size() + next)) > 150 || name.size() + next > 255);
    }
    // The temporary name can be created, and so publication works.
    EXPECT_TRUE(platform::create_new_file(*temp)) << name;
    fs::remove(*temp);
  }
  ASSERT_TRUE(publish_no_clobber(dir_ / repeat(kanji, 84), "saved"));
  EXPECT_EQ(read_all(dir_ / repeat(kanji, 84)), "saved");
  // The sequence number grows with every name.
  auto a = make_temporary_sibling(dir_ / "x")->filename().string();
  auto b = make_temporary_sibling(dir_ / "x")->filename().string();
  EXPECT_NE(a, b);
  EXPECT_EQ(make_temporary_sibling("/").error(), "output path has no parent directory");
  EXPECT_EQ(make_temporary_sibling("").error(), "output path has no parent directory");
  EXPECT_EQ(make_temporary_sibling(dir_ / "sub/").error(), "output path has no file name");
  EXPECT_EQ(make_temporary_sibling("name.png")->parent_path(), fs::path());
}

TEST_F(FileWrite, PublishNeverReplaces) {
  const fs::path target = dir_ / "out.png";
  ASSERT_TRUE(publish_no_clobber(target, "first"));
  EXPECT_EQ(read_all(target), "first");
  EXPECT_EQ(publish_no_clobber(target, "second"), std::unexpected("output already exists: " + target.string()));
  EXPECT_EQ(read_all(target), "first");
  // A dangling link counts as existing.
  fs::create_symlink(dir_ / "nowhere", dir_ / "link.png");
  EXPECT_FALSE(publish_no_clobber(dir_ / "link.png", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(names(), (std::vector<std::string>{"link.png", "out.png"}));
}

TEST_F(FileWrite, WithoutHardLinksTheNoReplaceRenamePublishes) {
  refuse_hard_links_for_tests(true);
  const fs::path target = dir_ / "nolinks.png";
  EXPECT_TRUE(publish_no_clobber(target, "bytes"));
  EXPECT_EQ(read_all(target), "bytes");
  EXPECT_EQ(names(), (std::vector<std::string>{"nolinks.png"}));
  // A racing creator is still never replaced.
  set_before_publish_hook_for_tests([&](const fs::path&) { put(dir_ / "race2.png", "theirs"); });
  EXPECT_EQ(publish_no_clobber(dir_ / "race2.png", "ours"),
            std::unexpected("output already exists: " + (dir_ / "race2.png").string()));
  EXPECT_EQ(read_all(dir_ / "race2.png"), "theirs");
  EXPECT_EQ(temporaries(), 0u);
  refuse_hard_links_for_tests(false);
}

TEST_F(FileWrite, RacingCreatorKeepsItsFile) {
  const fs::path target = dir_ / "race.jpg";
  set_before_publish_hook_for_tests([&](const fs::path&) { put(target, "theirs"); });
  auto raw = publish_no_clobber_raw(target, "ours", {});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, i18n::WriteFailure::Kind::Text);
  EXPECT_EQ(raw.error().text, "output already exists: " + target.string());
  EXPECT_EQ(read_all(target), "theirs");
  EXPECT_EQ(temporaries(), 0u);
}

TEST_F(FileWrite, CancelledPublicationLeavesNothing) {
  const fs::path target = dir_ / "cancel.jpg";
  EXPECT_EQ(publish_no_clobber_cancellable(target, "x", [] { return true; }),
            std::unexpected(std::string("export cancelled")));
  EXPECT_TRUE(names().empty());
  int asked = 0;
  EXPECT_TRUE(publish_no_clobber_cancellable(target, "x", [&] { return ++asked > 1; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"cancel.jpg"}));
}

TEST_F(FileWrite, ReplacingWriteSwapsWholeFiles) {
  const fs::path target = dir_ / "doc.psd";
  ASSERT_TRUE(write_file_replacing(target, "v1"));
  ASSERT_TRUE(write_file_replacing(target, "version two"));
  EXPECT_EQ(read_all(target), "version two");
  EXPECT_EQ(names(), (std::vector<std::string>{"doc.psd"}));
  // A folder in the way is never replaced.
  fs::create_directory(dir_ / "folder.psd");
  EXPECT_FALSE(write_file_replacing(dir_ / "folder.psd", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.psd"));
  EXPECT_EQ(temporaries(), 0u);
  // A file marked read-only keeps its content.
  put(dir_ / "locked.psd", "keep");
  fs::permissions(dir_ / "locked.psd", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(write_file_replacing(dir_ / "locked.psd", "x"),
            std::unexpected(i18n::translate_with("files.fileChangePermission", {{"name", "locked.psd"}})));
  EXPECT_EQ(read_all(dir_ / "locked.psd"), "keep");
  EXPECT_EQ(temporaries(), 0u);
}

// A replaced file keeps its permission bits: a private document stays private
// after a save.
TEST_F(FileWrite, ReplacingWriteKeepsPermissionBits) {
  const fs::perms modes[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::group_write | fs::perms::others_read};
  for (fs::perms mode : modes) {
    const fs::path target = dir_ / "private.psd";
    put(target, "old");
    fs::permissions(target, mode);
    ASSERT_TRUE(write_file_replacing(target, "new"));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), mode);
  }
}

// The system would act on a path cut short at a NUL byte, which names another
// file: such a target is refused and the other file is untouched.
TEST_F(FileWrite, TargetWithNulNeverReachesTheShorterName) {
  put(dir_ / "photo.jpg", "theirs");
  const fs::path cut(dir_.native() + "/photo.jpg" + std::string(1, '\0') + ".new");
  const std::string save_failed = "Save project failed: " + i18n::path_text(cut);
  EXPECT_EQ(write_file_replacing(cut, "ours"), std::unexpected(save_failed));
  EXPECT_EQ(publish_no_clobber(dir_ / (std::string("fresh.jpg") + '\0' + "x"), "ours"),
            std::unexpected("Save project failed: " + i18n::path_text(dir_ / (std::string("fresh.jpg") + '\0' + "x"))));
  EXPECT_EQ(read_all(dir_ / "photo.jpg"), "theirs");
  EXPECT_EQ(names(), (std::vector<std::string>{"photo.jpg"}));
}

// A crash between the temporary write and the publication (the child is
// killed there) leaves the previous file intact and at most a temporary.
TEST_F(FileWrite, CrashBeforePublicationKeepsThePreviousFile) {
  for (bool replacing : {true, false}) {
    const fs::path target = dir_ / (replacing ? "kept.txt" : "new.txt");
    if (replacing) put(target, "previous");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      set_before_publish_hook_for_tests([&](const fs::path&) {
        char c = 'r';
        (void)::write(fds[1], &c, 1);
        ::pause();
      });
      if (replacing) {
        (void)write_file_replacing(target, "replacement");
      } else {
        (void)publish_no_clobber(target, "fresh");
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    if (replacing) {
      EXPECT_EQ(read_all(target), "previous");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(temporaries(), 1u);
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().find(".orvo-tmp-") != std::string::npos) fs::remove(e.path());
    }
  }
}

TEST_F(FileWrite, PreflightAndSameFile) {
  put(dir_ / "in.jpg", "x");
  fs::create_hard_link(dir_ / "in.jpg", dir_ / "alias.jpg");
  fs::create_symlink(dir_ / "in.jpg", dir_ / "sym.jpg");
  put(dir_ / "a.jpg", "a");
  const std::vector<fs::path> inputs{dir_ / "sym.jpg"};
  EXPECT_EQ(no_clobber_preflight(dir_ / "free.jpg", inputs), dir_ / "free.jpg");
  EXPECT_EQ(no_clobber_preflight(dir_ / "a.jpg", inputs), std::unexpected("output already exists: " + (dir_ / "a.jpg").string()));
  EXPECT_EQ(no_clobber_preflight(dir_ / "nodir" / "x.jpg", inputs).error(),
            "Failed to list folder: " + (dir_ / "nodir").string());
  // The output does not exist yet, so it cannot be an input; an input named
  // like the output is caught.
  const std::vector<fs::path> same{dir_ / "free.jpg"};
  EXPECT_EQ(no_clobber_preflight(dir_ / "free.jpg", same), std::unexpected(std::string("output would overwrite an input")));

  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {dir_ / "in.jpg", dir_ / "in.jpg", true},
      {dir_ / "in.jpg", dir_ / "alias.jpg", true},   // hard link
      {dir_ / "in.jpg", dir_ / "sym.jpg", true},     // symbolic link
      {dir_ / "in.jpg", dir_ / "." / "in.jpg", true},
      {dir_ / "a.jpg", dir_ / "A.JPG", false},       // letter case matters
      {dir_ / "a.jpg", dir_ / "in.jpg", false},
      {dir_ / "gone.jpg", dir_ / "gone.jpg", true},  // identical spelling
      {dir_ / "gone.jpg", dir_ / "." / "gone.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(FileWrite, RenameNoReplaceNeedsASibling) {
  fs::create_directory(dir_ / "other");
  put(dir_ / ".t.tmp", "t");
  put(dir_ / "other" / ".u.tmp", "u");
  put(dir_ / "taken.jpg", "taken");
  EXPECT_EQ(rename_no_replace(dir_ / "other" / ".u.tmp", dir_ / "x.jpg"),
            std::unexpected(std::string("rename requires temporary sibling")));
  EXPECT_TRUE(fs::exists(dir_ / "other" / ".u.tmp"));
  EXPECT_EQ(rename_no_replace(dir_ / "bad\xFF", dir_ / "x.jpg"), std::unexpected(std::string("invalid temporary path")));
  EXPECT_EQ(rename_no_replace(dir_ / ".t.tmp", dir_ / "bad\xFF"), std::unexpected(std::string("invalid output path")));
  auto taken = rename_no_replace(dir_ / ".t.tmp", dir_ / "taken.jpg");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("File exists"), std::string::npos);
  EXPECT_EQ(read_all(dir_ / "taken.jpg"), "taken");
  EXPECT_TRUE(rename_no_replace(dir_ / ".t.tmp", dir_ / "x.jpg"));
  EXPECT_EQ(read_all(dir_ / "x.jpg"), "t");
}

TEST_F(FileWrite, RefusedFolderGivesPermissionTexts) {
  const fs::path folder = dir_ / "shared";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  put(folder / "doc.psd", "original");
  auto describe = [](const std::expected<void, std::string>& r) { return r ? std::string("ok") : r.error(); };
  const std::string out = app_core::test_support::run_unprivileged([&] {
    return describe(write_file_replacing(folder / "doc.psd", "new")) + "\n" +
           describe(publish_no_clobber(folder / "new.psd", "new")) + "\n";
  });
  EXPECT_EQ(out, i18n::translate_with("files.fileChangePermission", {{"name", "doc.psd"}}) + "\n" +
                     i18n::translate_with("dam.folderAccessDenied", {{"name", "shared"}}) + "\n");
  EXPECT_EQ(read_all(folder / "doc.psd"), "original");
  EXPECT_EQ(fs::directory_iterator(folder) != fs::directory_iterator(), true);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// In a sticky folder another user's file cannot be renamed over (EPERM) even
// though it is writable: the replacing rename is retried, then refused with
// the old file intact; a claim that is no longer open stops the retries.
TEST_F(FileWrite, RefusedRenameIsRetriedThenReported) {
  const fs::path folder = dir_ / "sticky";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  put(folder / "shared.txt", "root's");
  fs::permissions(folder / "shared.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  const std::string out = app_core::test_support::run_unprivileged([&] {
    auto describe = [](const std::expected<void, std::string>& r) { return r ? std::string("ok") : r.error(); };
    const auto start = std::chrono::steady_clock::now();
    std::string r = describe(write_file_replacing(folder / "shared.txt", "mine")) + "\n";
    const auto retried = std::chrono::steady_clock::now() - start;
    PublicationClaim claim;
    claim.cancel();
    ThreadClaimScope scope(&claim);
    const auto again = std::chrono::steady_clock::now();
    r += describe(write_file_replacing(folder / "shared.txt", "mine")) + "\n";
    const auto stopped = std::chrono::steady_clock::now() - again;
    // The whole schedule waits 1,060 ms; a closed claim stops before the first wait.
    r += retried >= std::chrono::milliseconds(1060) ? "waited\n" : "did not wait\n";
    r += stopped < std::chrono::milliseconds(1060) ? "stopped\n" : "kept retrying\n";
    return r;
  });
  const std::string text = i18n::translate_with("files.fileChangePermission", {{"name", "shared.txt"}});
  EXPECT_EQ(out, text + "\n" + text + "\nwaited\nstopped\n");
  EXPECT_EQ(read_all(folder / "shared.txt"), "root's");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace orvo::app_core
