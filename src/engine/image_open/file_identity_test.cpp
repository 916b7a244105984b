#include "engine/image_open/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/unique_fd.h"

namespace orvo::engine::image_open {
namespace {

namespace fs = std::filesystem;

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvo_identity_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "f.bin";
    write("abc");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  core::UniqueFd open() const {
    return core::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(FileIdentityTest, SameFileIsUnchanged) {
  auto fd = open();
  const auto id = FileIdentity::capture(fd.get());
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->check_unchanged(fd.get()));
  EXPECT_TRUE(id->check_unchanged(open().get()));
}

TEST_F(FileIdentityTest, ChangesAreTheSourceChangedKey) {
  const auto id = *FileIdentity::capture(open().get());
  write("abcd");  // rewritten in place: another size
  EXPECT_EQ(id.check_unchanged(open().get()).error(), "files.psd.source_changed");

  const auto second = *FileIdentity::capture(open().get());
  fs::remove(path_);
  write("abcd");  // same size, another file
  EXPECT_EQ(second.check_unchanged(open().get()).error(), "files.psd.source_changed");

  const auto third = *FileIdentity::capture(open().get());
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_EQ(third.check_unchanged(open().get()).error(), "files.psd.source_changed");
}

TEST_F(FileIdentityTest, UnreadableInformationIsNoChange) {
  const auto id = *FileIdentity::capture(open().get());
  EXPECT_TRUE(id.check_unchanged(-1));
  EXPECT_EQ(FileIdentity::capture(-1), std::nullopt);
}

}  // namespace
}  // namespace orvo::engine::image_open
