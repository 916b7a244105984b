#include "app_core/host/browse_file_access.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvo::app_core {
namespace {

namespace fs = std::filesystem;

class BrowseFileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-browse-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(BrowseFileAccess, BoundedRead) {
  std::ofstream(dir_ / "ten") << std::string(10, 'x');
  EXPECT_EQ(read_file_with_user_error(dir_ / "ten", 10), std::string(10, 'x'));
  EXPECT_EQ(read_file_with_user_error(dir_ / "ten", 9).error(), "metadata exceeds 9 bytes or is not a file");
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(read_file_with_user_error(dir_ / "folder", 100).error(), "metadata exceeds 100 bytes or is not a file");
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  EXPECT_EQ(read_file_with_user_error(dir_ / "link", 100).error(), "metadata exceeds 100 bytes or is not a file");
  EXPECT_EQ(read_file_with_user_error(dir_ / "missing", 100).error(), "Open file failed: " + (dir_ / "missing").string());
  const fs::path cut(dir_.native() + "/ten" + std::string(1, '\0') + ".json");
  EXPECT_FALSE(read_file_with_user_error(cut, 100).has_value());
}

TEST_F(BrowseFileAccess, ReplaceSafeWrite) {
  const AdmitDestination admit = [](const fs::path& p) -> std::expected<fs::path, std::string> { return p; };
  const fs::path target = dir_ / "IMG_1.jpg.orvo.json";
  EXPECT_EQ(write_file_with_user_error(target, "one", admit), target);
  EXPECT_EQ(write_file_with_user_error(target, "two", admit), target);
  std::ifstream in(target);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "two");
  EXPECT_EQ(entries(), 1u);
  // A refused admission leaves everything as it was.
  const AdmitDestination refuse = [](const fs::path&) -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("not admitted"));
  };
  EXPECT_EQ(write_file_with_user_error(target, "three", refuse).error(), "not admitted");
  // Refused on the second admission: the temporary file is gone too.
  int calls = 0;
  const AdmitDestination flaky = [&](const fs::path& p) -> std::expected<fs::path, std::string> {
    if (++calls == 2) return std::unexpected(std::string("changed"));
    return p;
  };
  EXPECT_EQ(write_file_with_user_error(target, "four", flaky).error(), "changed");
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(write_file_with_user_error("relative", "x", admit).error(), "metadata destination has no parent");
}

TEST(BrowseNames, SupportedImageNames) {
  struct Case {
    std::string_view name;
    bool image;
  };
  const Case cases[] = {{"IMG.JPG", true},  {"a.Cr3", true},      {"b.tiff", true},   {"c.psb", true},
                        {"d.MRW", true},    {".png", false},      {"photo.", false},  {"notes.txt", false},
                        {"..", false},      {"/photos/x.webp", true}, {"noext", false}, {"x.jpg/", false}};
  for (const Case& c : cases) EXPECT_EQ(is_browse_image_name(c.name), c.image) << c.name;
}

TEST(BrowseTexts, BuildersWithTheirContexts) {
  const fs::path p = "/photos/a.jpg";
  const auto eio = std::error_code(EIO, std::system_category());
  EXPECT_EQ(metadata_destination_error_text(p, eio), "Save project failed: /photos/a.jpg");
  EXPECT_EQ(replace_metadata_error_text(p, eio), "Save project failed: /photos/a.jpg");
  EXPECT_EQ(file_type_error_text(p, eio), "Open file failed: /photos/a.jpg");
}

}  // namespace
}  // namespace orvo::app_core
