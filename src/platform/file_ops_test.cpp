#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The system sees a path cut short at its first NUL byte; every call refuses
// such a path instead of acting on the shorter name.
TEST_F(FileOps, PathsWithNulAreRefused) {
  put(dir_ / "victim", "keep");
  put(dir_ / "source", "S");
  const fs::path cut = fs::path(dir_.native() + "/victim" + std::string(1, '\0') + ".tmp");
  const fs::path src = dir_ / "source";
  const std::error_code invalid(EINVAL, std::system_category());
  EXPECT_EQ(create_new_file(cut).error(), invalid);
  EXPECT_EQ(open_read_no_follow(cut).error(), invalid);
  EXPECT_EQ(open_folder(fs::path(dir_.native() + std::string(1, '\0') + "x")).error(), invalid);
  EXPECT_EQ(rename_replacing(src, cut), invalid);
  EXPECT_EQ(rename_no_replace(src, cut), invalid);
  EXPECT_EQ(hard_link(src, cut), invalid);
  EXPECT_EQ(rename_replacing(cut, src), invalid);
  EXPECT_EQ(remove_file(cut), invalid);
  EXPECT_EQ(file_id(cut).error(), invalid);
  EXPECT_EQ(FileLock::acquire(cut).error(), invalid);
  EXPECT_EQ(free_space(cut).error(), invalid);
  EXPECT_EQ(get(dir_ / "victim"), "keep");
  EXPECT_EQ(get(src), "S");
}

TEST_F(FileOps, BoundedLockWaitGivesUp) {
  const fs::path lock = dir_ / "y.lock";
  auto held = FileLock::acquire(lock);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  auto second = FileLock::acquire_within(lock, std::chrono::milliseconds(50));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  held = std::unexpected(std::error_code());  // let go
  EXPECT_TRUE(FileLock::acquire_within(lock, std::chrono::milliseconds(50)));
}

TEST_F(FileOps, OpeningAFifoDoesNotWaitForAWriter) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  auto fd = open_read_no_follow(dir_ / "fifo");
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_up_to(fd->get(), 10).value_or("x"), "");
}

}  // namespace
}  // namespace orvo::platform
