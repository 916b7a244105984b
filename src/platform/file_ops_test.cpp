#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;

class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }
  std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(FileOps, CreateNewRefusesAnyExistingName) {
  put(dir_ / "file", "old");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_EQ(create_new_file(dir_ / "file").error(), std::errc::file_exists);
  EXPECT_EQ(create_new_file(dir_ / "dangling").error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(get(dir_ / "file"), "old");

  auto fd = create_new_file(dir_ / "new");
  ASSERT_TRUE(fd);
  EXPECT_FALSE(write_all(fd->get(), "bytes"));
  EXPECT_FALSE(sync_file(fd->get()));
  EXPECT_FALSE(fd->close());
  EXPECT_FALSE(sync_folder(dir_));
  EXPECT_EQ(get(dir_ / "new"), "bytes");
}

TEST_F(FileOps, NoReplaceRenameAndLinkNeverReplace) {
  put(dir_ / "a", "A");
  put(dir_ / "b", "B");
  EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "b"), std::errc::file_exists);
  EXPECT_EQ(hard_link(dir_ / "a", dir_ / "b"), std::errc::file_exists);
  EXPECT_EQ(get(dir_ / "a"), "A");
  EXPECT_EQ(get(dir_ / "b"), "B");

  EXPECT_FALSE(rename_no_replace(dir_ / "a", dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(get(dir_ / "c"), "A");

  EXPECT_FALSE(hard_link(dir_ / "c", dir_ / "d"));
  EXPECT_EQ(file_id(dir_ / "c"), file_id(dir_ / "d"));
  EXPECT_NE(file_id(dir_ / "c"), file_id(dir_ / "b"));
  EXPECT_EQ(rename_no_replace(dir_ / "missing", dir_ / "e"), std::errc::no_such_file_or_directory);

  EXPECT_FALSE(rename_replacing(dir_ / "c", dir_ / "b"));
  EXPECT_EQ(get(dir_ / "b"), "A");
}

TEST_F(FileOps, FileLockExcludesOtherHolders) {
  const fs::path lock = dir_ / "x.lock";
  {
    auto held = FileLock::acquire(lock);
    ASSERT_TRUE(held);
    int other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
  int other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(FileOps, ReadUpToStopsAtTheLimit) {
  put(dir_ / "f", std::string(100, 'x'));
  auto fd = open_read_no_follow(dir_ / "f");
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_up_to(fd->get(), 10)->size(), 10u);
  EXPECT_EQ(read_up_to(fd->get(), 1000)->size(), 90u);
  fs::create_symlink(dir_ / "f", dir_ / "l");
  EXPECT_EQ(open_read_no_follow(dir_ / "l").error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(free_space(dir_));
}

}  // namespace
}  // namespace orvo::platform
