#include "app_core/host/outline_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvo::app_core {
namespace {

namespace fs = std::filesystem;

OutlineSample sample(std::uint32_t w = 128, std::uint32_t h = 128, std::string annotation = R"({"z":1,"a":[2,3]})") {
  OutlineSample s;
  s.crop_width = w;
  s.crop_height = h;
  s.frame_width = 1000;
  s.frame_height = 800;
  s.crop_x = 10;
  s.crop_y = 20;
  s.pixels.assign(std::size_t{w} * h * 4, 7);
  s.annotation = std::move(annotation);
  s.source_sha256.fill(0xAB);
  return s;
}

class OutlineStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-outlines-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    data_ = fs::canonical(templ);
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    folder_ = data_ / "Orvo Photo" / "retouch-outlines-v1";
  }
  void TearDown() override {
    set_outline_before_readback_hook_for_tests({});
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(data_);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (!fs::exists(folder_)) return out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path data_, folder_;
  std::optional<std::string> saved_;
};

TEST_F(OutlineStore, StoresASampleInItsFileFormat) {
  ASSERT_EQ(outline_store_folder(), folder_);
  auto stored = store_outline_sample(outline_generation(), sample());
  ASSERT_TRUE(stored) << stored.error();
  const auto files = names();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("outline-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(files[0].ends_with(".oln"));
  struct stat st;
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::ifstream in(folder_ / files[0], std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  ASSERT_GT(bytes.size(), 19u);
  EXPECT_EQ(bytes.substr(0, 15), std::string("ORVO-OUTLINE-1\0", 15));
  const std::uint32_t h = static_cast<unsigned char>(bytes[15]) | static_cast<unsigned char>(bytes[16]) << 8 |
                          static_cast<unsigned char>(bytes[17]) << 16 | static_cast<unsigned char>(bytes[18]) << 24;
  std::string digest = "[";
  for (int i = 0; i < 32; ++i) digest += (i ? ",171" : "171");
  digest += "]";
  EXPECT_EQ(bytes.substr(19, h), R"({"crop_origin":[10,20],"crop_size":[128,128],"outline":{"a":[2,3],"z":1},"source_sha256":)" +
                                     digest + R"(,"source_size":[1000,800],"version":1})");
  EXPECT_EQ(bytes.size(), 19 + h + 128u * 128 * 4);
}

TEST_F(OutlineStore, InvalidSamples) {
  struct Case {
    OutlineSample s;
    std::string error;
  };
  auto zero_digest = sample();
  zero_digest.source_sha256.fill(0);
  auto outside = sample();
  outside.crop_x = 900;
  auto short_pixels = sample();
  short_pixels.pixels.pop_back();
  auto huge_annotation = sample(1, 1, "[" + std::string(131'072, ' ') + "]");
  std::vector<Case> cases;
  cases.push_back({sample(129, 1), "Invalid outline sample"});
  cases.push_back({sample(0, 1), "Invalid outline sample"});
  cases.push_back({zero_digest, "Invalid outline sample"});
  cases.push_back({outside, "Invalid outline sample"});
  cases.push_back({short_pixels, "Invalid outline sample"});
  cases.push_back({huge_annotation, "Invalid outline sample"});
  cases.push_back({sample(2, 2, "42"), "Invalid outline annotation"});
  cases.push_back({sample(2, 2, "{"), "Invalid outline annotation"});
  // Compact JSON rewrites 1e9 as 1000000000.0: the header outgrows the file limit.
  std::string grows = "[1e9";
  for (int i = 0; i < 20'000; ++i) grows += ",1e9";
  grows += "]";
  cases.push_back({sample(128, 128, grows), "Outline sample is too large"});
  for (const Case& c : cases) {
    auto r = store_outline_sample(outline_generation(), c.s);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(OutlineStore, GenerationGuardsAgainstADeletedCollection) {
  const std::uint64_t before = outline_generation();
  ASSERT_TRUE(delete_saved_outlines());  // no folder: succeeds, generation moves
  EXPECT_EQ(outline_generation(), before + 1);
  EXPECT_EQ(store_outline_sample(before, sample()).error(), "Old outline collection was deleted");
  EXPECT_FALSE(fs::exists(folder_));
  ASSERT_TRUE(store_outline_sample(before + 1, sample(4, 4)));
  ASSERT_TRUE(delete_saved_outlines());
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(fs::exists(folder_.parent_path()));
}

TEST_F(OutlineStore, ForeignFilesStopBothOperations) {
  ASSERT_TRUE(store_outline_sample(outline_generation(), sample(4, 4)));
  std::ofstream(folder_ / "notes.txt") << "mine";
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(4, 4)).error(),
            "Unknown file in outline folder; nothing was deleted");
  EXPECT_EQ(delete_saved_outlines().error(), "Unknown file in outline folder; nothing was deleted");
  EXPECT_EQ(names().size(), 2u);
  fs::remove(folder_ / "notes.txt");
  fs::create_directory(folder_ / "outline-x.oln");
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(4, 4)).error(), "Outline file links are not allowed");
}

TEST_F(OutlineStore, Limits) {
  fs::create_directories(folder_);
  for (int i = 0; i < 512; ++i) std::ofstream(folder_ / ("outline-1-" + std::to_string(i) + ".oln")) << "x";
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(1, 1)).error(), "Outline storage limit reached");
  fs::remove(folder_ / "outline-1-0.oln");
  ASSERT_TRUE(store_outline_sample(outline_generation(), sample(1, 1)));
  ASSERT_TRUE(delete_saved_outlines());
  // 64 MiB in all: 256 files of 256 KiB leave no room for one more sample.
  fs::create_directories(folder_);
  for (int i = 0; i < 256; ++i) {
    std::ofstream(folder_ / ("outline-1-" + std::to_string(i) + ".part")) << std::string(262'144, 'x');
  }
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(1, 1)).error(), "Outline storage limit reached");
  std::ofstream(folder_ / "outline-1-0.part") << std::string(262'145, 'x');
  EXPECT_EQ(delete_saved_outlines().error(), "Outline storage limit reached");
}

// A sample whose read-back differs is reported as failed and leaves neither
// its finished name nor its ".part" file behind.
TEST_F(OutlineStore, FailedReadBackLeavesNoFinishedFile) {
  set_outline_before_readback_hook_for_tests(
      [](const fs::path& final_file) { std::ofstream(final_file, std::ios::binary | std::ios::app) << "!"; });
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(2, 2)).error(), "Outline readback differs");
  EXPECT_TRUE(names().empty());
  set_outline_before_readback_hook_for_tests({});
  ASSERT_TRUE(store_outline_sample(outline_generation(), sample(2, 2)));
  ASSERT_EQ(names().size(), 1u);
  EXPECT_TRUE(names().front().ends_with(".oln"));
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(OutlineStore, LinksOnThePathAreRefused) {
  fs::create_directories(data_ / "real");
  fs::create_directory_symlink(data_ / "real", data_ / "Orvo Photo");
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(1, 1)).error(),
            "Outline folder is not an ordinary directory");
  EXPECT_TRUE(fs::is_empty(data_ / "real"));
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  ::unsetenv("HOME");
  EXPECT_EQ(store_outline_sample(outline_generation(), sample(1, 1)).error(), "Local outline storage is unavailable");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

}  // namespace
}  // namespace orvo::app_core
