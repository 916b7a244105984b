#include "app_core/host/protected_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace orvo::app_core {
namespace {

namespace fs = std::filesystem;

class ProtectedMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-metadata-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ);
    file_ = dir_ / "IMG_1.xmp";
  }
  void TearDown() override {
    set_metadata_before_commit_hook_for_tests({});
    fs::remove_all(dir_);
  }
  void put(std::string_view content) { std::ofstream(file_, std::ios::binary) << content; }
  std::optional<std::string> content() const {
    if (!fs::exists(fs::symlink_status(file_))) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t leftovers() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const auto name = e.path().filename().string();
      if (name != "IMG_1.xmp" && name != kMetadataLockName && name != "other.xmp") ++n;
    }
    return n;
  }
  fs::path dir_, file_;
};

TEST_F(ProtectedMetadata, CompareAndSwapTable) {
  const std::string mib(kProtectedMetadataLimit, 'm');
  const std::string over(kProtectedMetadataLimit + 1, 'o');
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> expected;
    std::optional<std::string> replacement;
    bool applied;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"absent, expected absent: written", std::nullopt, std::nullopt, "new", true, "new"},
      {"present, expected absent: kept", "old", std::nullopt, "old", false, "old"},
      {"absent, expected present: no empty file", std::nullopt, "old", "new", false, std::nullopt},
      {"matching: replaced", "old", "old", "new", true, "new"},
      {"matching, removal: removed", "old", "old", std::nullopt, true, std::nullopt},
      {"changed: kept", "theirs", "old", "new", false, "theirs"},
      {"prefix is not a match", "old!", "old", "new", false, "old!"},
      {"absent, removal of nothing", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt},
      {"1 MiB both sides", mib, mib, mib + "", true, mib},
      {"current file over 1 MiB", over, mib, "new", false, over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    if (c.before) put(*c.before);
    std::optional<std::string_view> expected, replacement;
    if (c.expected) expected = *c.expected;
    if (c.replacement) replacement = *c.replacement;
    auto result = publish_protected_metadata(file_, expected, replacement);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.applied);
    EXPECT_EQ(content(), c.after);
    EXPECT_EQ(leftovers(), 0u);
  }
}

TEST_F(ProtectedMetadata, RefusalsLeaveTheFileAlone) {
  put("old");
  const std::string over(kProtectedMetadataLimit + 1, 'o');
  fs::create_hard_link(file_, dir_ / "other.xmp");
  EXPECT_EQ(publish_protected_metadata(file_, std::string_view("old"), std::string_view("new")).error(),
            "metadata must be one regular, unaliased file");
  fs::remove(dir_ / "other.xmp");
  fs::create_symlink(file_, dir_ / "link.xmp");
  EXPECT_EQ(publish_protected_metadata(dir_ / "link.xmp", std::string_view("old"), std::string_view("new")).error(),
            "metadata must be one regular, unaliased file");
  fs::remove(dir_ / "link.xmp");
  fs::create_directory(dir_ / "folder.xmp");
  EXPECT_EQ(publish_protected_metadata(dir_ / "folder.xmp", std::nullopt, std::string_view("new")).error(),
            "metadata must be one regular, unaliased file");
  fs::remove(dir_ / "folder.xmp");
  EXPECT_EQ(publish_protected_metadata(file_, std::string_view(over), std::string_view("new")).error(),
            "conditional metadata exceeds 1 MiB");
  EXPECT_EQ(publish_protected_metadata(file_, std::string_view("old"), std::string_view(over)).error(),
            "conditional metadata exceeds 1 MiB");
  EXPECT_EQ(publish_protected_metadata(dir_ / "bad\xFF.xmp", std::nullopt, std::string_view("x")).error(),
            "metadata path is not valid UTF-8");
  // Not the canonical spelling: a folder link, or "." in the path.
  fs::create_directory_symlink(dir_, dir_ / "via");
  EXPECT_EQ(publish_protected_metadata(dir_ / "via" / "IMG_1.xmp", std::string_view("old"), std::string_view("x")).error(),
            "metadata target changed its parent");
  EXPECT_EQ(publish_protected_metadata(dir_ / "." / "IMG_1.xmp", std::string_view("old"), std::string_view("x")).error(),
            "metadata target changed its parent");
  fs::remove(dir_ / "via");
  EXPECT_EQ(publish_protected_metadata(dir_ / "missing" / "a.xmp", std::nullopt, std::string_view("x")).error(),
            "Failed to list folder: " + (dir_ / "missing").string());
  EXPECT_EQ(content(), "old");
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ProtectedMetadata, ConcurrentWritersSwapOnce) {
  put("v0");
  std::vector<std::thread> threads;
  std::atomic<int> applied{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string mine = "v" + std::to_string(i + 1);
      auto r = publish_protected_metadata(file_, std::string_view("v0"), std::string_view(mine));
      if (r && *r) ++applied;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied.load(), 1);
  EXPECT_NE(content(), "v0");
  EXPECT_EQ(leftovers(), 0u);
}

// Another program changes the file while the new content is being written:
// replaced by a rename, or rewritten in place (same file, new bytes). Its
// change survives and the swap is not applied.
TEST_F(ProtectedMetadata, ChangeByAnotherProgramMeanwhileIsNotOverwritten) {
  struct Case {
    const char* name;
    bool in_place;
    std::optional<std::string> replacement;
  };
  const Case cases[] = {
      {"rewritten in place, then replaced", true, "new"},
      {"rewritten in place, then removed", true, std::nullopt},
      {"renamed over, then replaced", false, "new"},
      {"renamed over, then removed", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    put("old");
    set_metadata_before_commit_hook_for_tests([&] {
      if (c.in_place) {
        std::ofstream(file_, std::ios::binary | std::ios::in | std::ios::out) << "OLD";
      } else {
        std::ofstream(dir_ / "theirs.tmp", std::ios::binary) << "OLD";
        fs::rename(dir_ / "theirs.tmp", file_);
      }
    });
    std::optional<std::string_view> replacement;
    if (c.replacement) replacement = *c.replacement;
    auto result = publish_protected_metadata(file_, std::string_view("old"), replacement);
    set_metadata_before_commit_hook_for_tests({});
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    EXPECT_EQ(content(), "OLD");
    EXPECT_EQ(leftovers(), 0u);
  }
}

// A swapped file keeps its permission bits: a group-shared sidecar stays
// writable by the group, a private one stays private.
TEST_F(ProtectedMetadata, SwapKeepsPermissionBits) {
  const mode_t saved = ::umask(022);
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write}) {
    fs::remove(file_);
    put("old");
    fs::permissions(file_, mode);
    auto result = publish_protected_metadata(file_, std::string_view("old"), std::string_view("new"));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(fs::status(file_).permissions(), mode);
  }
  ::umask(saved);
}

// This program's writers wait for each other's lock (briefly) instead of
// failing.
TEST_F(ProtectedMetadata, WaitsForAnotherHolderOfTheLock) {
  put("old");
  const fs::path lock = dir_ / kMetadataLockName;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  auto result = publish_protected_metadata(file_, std::string_view("old"), std::string_view("new"));
  release.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(content(), "new");
}

}  // namespace
}  // namespace orvo::app_core
