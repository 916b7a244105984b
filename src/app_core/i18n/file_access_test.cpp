#include "app_core/i18n/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app_core/i18n/i18n.h"
#include "app_core/i18n/text.h"
#include "app_core/testing/unprivileged.h"
#include "core/log.h"

namespace orvo::i18n {
namespace {

namespace fs = std::filesystem;

class CapturingLogger : public core::log::Logger {
 public:
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void log(const core::log::Record& record) override {
    lines.push_back(std::string(record.target) + " | " + std::string(record.message));
  }
  void flush() override {}
  bool contains(std::string_view needle) const {
    for (const auto& line : lines) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

const std::string kOpenPerm = "Can't open ‘{}’. Choose it again, or check its permissions in your file manager > "
                              "Properties > Permissions.";

std::string with_name(std::string_view key, std::string_view name) {
  return translate_with(key, {{"name", name}});
}

class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "orvo-file-access-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    // Readable by the unprivileged user of the child-process tests.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    previous_ = core::log::replace_logger_for_tests(&logger_);
    saved_level_ = core::log::max_level();
    core::log::set_max_level(core::log::Level::Info);
  }
  void TearDown() override {
    core::log::replace_logger_for_tests(previous_);
    core::log::set_max_level(saved_level_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path touch(const fs::path& rel, std::string_view content = "x") {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
  }

  fs::path root_;
  CapturingLogger logger_;
  core::log::Logger* previous_ = nullptr;
  core::log::Level saved_level_ = core::log::Level::Info;
};

TEST(ErrorClasses, PermissionAndReadOnly) {
  struct Case {
    int err;
    bool permission;
    bool read_only;
  };
  const Case cases[] = {
      {EACCES, true, false},  {EPERM, true, false},   {ENOENT, false, false}, {ENOTDIR, false, false},
      {EROFS, false, true},   {EBUSY, false, false},  {ETXTBSY, false, false}, {ENOSPC, false, false},
      {EHOSTDOWN, false, false}, {ESTALE, false, false}, {EEXIST, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_permission_denied(errno_error(c.err)), c.permission) << c.err;
    EXPECT_EQ(is_read_only_volume(errno_error(c.err)), c.read_only) << c.err;
  }
  EXPECT_TRUE(is_permission_denied(std::make_error_code(std::errc::permission_denied)));
}

TEST_F(FileAccess, InjectedErrorsChooseTheText) {
  const fs::path file = touch("photos/IMG 1.jpg");
  struct Case {
    int err;
    Direction direction;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {EACCES, Direction::Open, with_name("files.fileOpenPermission", "IMG 1.jpg")},
      {EPERM, Direction::Change, with_name("files.fileChangePermission", "IMG 1.jpg")},
      {EROFS, Direction::Change, with_name("files.readOnlyVolume", "IMG 1.jpg")},
      {EROFS, Direction::Open, std::nullopt},
      {EBUSY, Direction::Change, std::nullopt},
      {ETXTBSY, Direction::Change, std::nullopt},
      {ENOENT, Direction::Open, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission_error_text(file, errno_error(c.err), c.direction), c.expected) << c.err;
  }
  EXPECT_EQ(with_name("files.fileOpenPermission", "IMG 1.jpg"), fmt::format(fmt::runtime(kOpenPerm), "IMG 1.jpg"));
  EXPECT_TRUE(logger_.contains("orvo_app_core::i18n::windows | file access refused at " + file.string() + ": "));
}

TEST_F(FileAccess, NamesAreLastComponentsOrTheWholePath) {
  EXPECT_EQ(folder_access_denied_text(root_ / "a" / "b"), with_name("dam.folderAccessDenied", "b"));
  EXPECT_EQ(folder_access_denied_text(""), with_name("dam.folderAccessDenied", "."));
  EXPECT_EQ(folder_access_denied_text("/"), with_name("dam.folderAccessDenied", "/"));
  EXPECT_EQ(read_only_volume_text("/media/card/"), with_name("files.readOnlyVolume", "/media/card/"));
  // A path ending in a separator uses the whole path as the name.
  EXPECT_EQ(permission_error_text(root_ / "dir/", errno_error(EACCES), Direction::Open),
            with_name("files.fileOpenPermission", (root_ / "dir/").string()));
  // Invalid UTF-8 in a name is replaced, never passed through.
  EXPECT_EQ(read_only_volume_text(root_ / "bad\xff.jpg"), with_name("files.readOnlyVolume", "bad\xEF\xBF\xBD.jpg"));
}

TEST_F(FileAccess, BuildersFallBackToGenericTextsAndLogTheContext) {
  const fs::path missing = root_ / "missing.jpg";
  EXPECT_EQ(open_failure_text(missing, errno_error(ENOENT), [] { return std::string("open ctx"); }),
            "Open file failed: " + missing.string());
  EXPECT_TRUE(logger_.contains("orvo_app_core::i18n | open ctx"));
  EXPECT_EQ(save_failure_text(missing, errno_error(EBUSY), [] { return std::string("save ctx"); }),
            "Save project failed: " + missing.string());
  EXPECT_TRUE(logger_.contains("save ctx"));
  EXPECT_EQ(list_failure_text(root_ / "nope", errno_error(ENOENT)), "Failed to list folder: " + (root_ / "nope").string());
  EXPECT_TRUE(logger_.contains((root_ / "nope").string() + ": No such file or directory (os error 2)"));
  // A permission error on a listable folder names the folder itself.
  EXPECT_EQ(list_failure_text(root_, errno_error(EACCES)), with_name("dam.folderAccessDenied", root_.filename().string()));
}

TEST_F(FileAccess, ContextIsBuiltOnlyWhenLogged) {
  int built = 0;
  const fs::path file = touch("f.jpg");
  (void)open_failure_text(file, errno_error(EACCES), [&] { ++built; return std::string("ctx"); });
  EXPECT_EQ(built, 0);
  (void)open_failure_text(file, errno_error(EIO), [&] { ++built; return std::string("ctx"); });
  EXPECT_EQ(built, 1);
}

TEST_F(FileAccess, WriteFailureOutcomes) {
  const fs::path target = root_ / "out.png";
  WriteFailure ro = write_failure_outcome("write", target, errno_error(EROFS));
  EXPECT_EQ(ro.kind, WriteFailure::Kind::ReadOnlyVolume);
  EXPECT_EQ(ro.path, target);
  EXPECT_EQ(ro.user_text(), with_name("files.readOnlyVolume", "out.png"));
  EXPECT_TRUE(logger_.contains("orvo_app_core::host | write " + target.string() + ": Read-only file system"));

  // The folder refused the new file: the accessible parent itself is named.
  WriteFailure create = write_failure_outcome("create", target, errno_error(EACCES));
  EXPECT_EQ(create.kind, WriteFailure::Kind::FolderAccessDenied);
  EXPECT_EQ(create.path, root_);
  // A bare name's folder is the current one.
  WriteFailure bare = write_failure_outcome("create", "out.png", errno_error(EACCES));
  EXPECT_EQ(bare.kind, WriteFailure::Kind::FolderAccessDenied);
  EXPECT_EQ(bare.user_text(), with_name("dam.folderAccessDenied", "."));

  WriteFailure write = write_failure_outcome("write", target, errno_error(EACCES));
  EXPECT_EQ(write.kind, WriteFailure::Kind::Text);
  EXPECT_EQ(write.text, with_name("files.fileChangePermission", "out.png"));

  WriteFailure sync = write_failure_outcome("sync", target, errno_error(EIO));
  EXPECT_EQ(sync.kind, WriteFailure::Kind::Text);
  EXPECT_EQ(sync.user_text(), "Save project failed: " + target.string());
  EXPECT_TRUE(logger_.contains("sync " + target.string() + ": Input/output error (os error 5)"));
}

TEST_F(FileAccess, ReplaceFailureTextDependsOnTheThreadFlag) {
  const fs::path target = root_ / "doc.psd";
  EXPECT_FALSE(user_text_flag());
  EXPECT_EQ(replace_failure_text(target, errno_error(EIO)), "replace " + target.string() + ": Input/output error (os error 5)");
  EXPECT_FALSE(logger_.contains("replace " + target.string()));
  {
    UserTextScope scope;
    EXPECT_TRUE(user_text_flag());
    {
      UserTextScope inner(false);
      EXPECT_FALSE(user_text_flag());
    }
    EXPECT_TRUE(user_text_flag());
    EXPECT_EQ(replace_failure_text(target, errno_error(EIO)), "Save project failed: " + target.string());
    EXPECT_TRUE(logger_.contains("replace " + target.string()));
    EXPECT_EQ(replace_failure_text(target, errno_error(EROFS)), with_name("files.readOnlyVolume", "doc.psd"));
  }
  EXPECT_FALSE(user_text_flag());
  EXPECT_EQ(replace_failure_text(target, errno_error(EACCES)), with_name("files.fileChangePermission", "doc.psd"));
}

TEST_F(FileAccess, ResolveInputPath) {
  const fs::path file = touch("in/a.jpg");
  fs::create_directory_symlink(root_ / "in", root_ / "link");
  EXPECT_EQ(resolve_input_path(root_ / "link" / "a.jpg"), fs::canonical(file));
  EXPECT_EQ(resolve_input_path("  \t"), std::unexpected(std::string("empty path")));
  EXPECT_EQ(resolve_input_path(""), std::unexpected(std::string("empty path")));
  const fs::path missing = root_ / "in" / "A.JPG";  // case matters: another file
  EXPECT_EQ(resolve_input_path(missing), std::unexpected("Open file failed: " + missing.string()));
  // Cut short at the NUL byte the path would name a.jpg: it is refused instead.
  const fs::path cut(file.native() + std::string(1, '\0') + "x");
  EXPECT_EQ(resolve_input_path(cut), std::unexpected("Open file failed: " + path_text(cut)));
  const fs::path cut_folder(root_.native() + "/in" + std::string(1, '\0') + "/b/new.jpg");
  EXPECT_EQ(resolve_output_path(cut_folder),
            std::unexpected("Failed to list folder: " + path_text(cut_folder.parent_path())));
}

TEST_F(FileAccess, ResolveOutputPath) {
  touch("out/existing.png");
  touch("plain");
  fs::create_directory_symlink(root_ / "out", root_ / "outlink");
  const fs::path canon = fs::canonical(root_ / "out");
  struct Case {
    fs::path path;
    std::expected<fs::path, std::string> expected;
  };
  const Case cases[] = {
      {root_ / "out" / "new.png", canon / "new.png"},
      {root_ / "out" / "existing.png", canon / "existing.png"},
      {root_ / "outlink" / "new.png", canon / "new.png"},
      {root_ / "out" / "sub" / ".." / "new.png",
       std::unexpected("Failed to list folder: " + (root_ / "out" / "sub" / "..").string())},
      {root_ / "missing" / "new.png", std::unexpected("Failed to list folder: " + (root_ / "missing").string())},
      {root_ / "plain" / "new.png", std::unexpected(fs::canonical(root_ / "plain").string() + " is not a directory")},
      {root_ / "out/", std::unexpected(std::string("path has no file name"))},
      {"/", std::unexpected(std::string("path has no file name"))},
      {root_ / "out" / "..", std::unexpected(std::string("path has no file name"))},
      {" ", std::unexpected(std::string("empty path"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_output_path(c.path), c.expected) << c.path;
  }
}

template <typename T>
std::string error_or_resolved(const std::expected<T, std::string>& r) {
  return r ? std::string("resolved") : r.error();
}

TEST_F(FileAccess, RealRefusalsSeenByAnUnprivilegedUser) {
  // root_/locked (0700, not the child's) / inner / photo.jpg, and
  // root_/open (0755) / secret.jpg (0600).
  const fs::path photo = touch("locked/inner/photo.jpg");
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  const fs::path secret = touch("open/secret.jpg");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  const std::string out = app_core::test_support::run_unprivileged([&] {
    std::string r;
    r += path_access_denied(root_ / "locked") ? "locked-denied\n" : "locked-ok\n";
    r += path_access_denied(root_ / "open") ? "open-denied\n" : "open-ok\n";
    r += path_access_denied(secret) ? "secret-denied\n" : "secret-ok\n";
    // Opening the photo fails at the refused folder; the text names the
    // highest refused folder, not the file or its own folder.
    int fd = ::open(photo.c_str(), O_RDONLY);
    const SystemError photo_error = errno_error(fd < 0 ? errno : 0);
    r += open_failure_text(photo, photo_error, {}) + "\n";
    r += error_or_resolved(resolve_input_path(photo)) + "\n";
    // The folder is readable but the file itself is refused.
    fd = ::open(secret.c_str(), O_RDONLY);
    r += open_failure_text(secret, errno_error(fd < 0 ? errno : 0), {}) + "\n";
    fd = ::open(secret.c_str(), O_WRONLY);
    r += save_failure_text(secret, errno_error(fd < 0 ? errno : 0), {}) + "\n";
    // A new file in the refused folder chain.
    r += error_or_resolved(resolve_output_path(root_ / "locked" / "inner" / "new.jpg")) + "\n";
    return r;
  });
  const std::string folder = with_name("dam.folderAccessDenied", "locked");
  const std::string expected = "locked-denied\nopen-ok\nsecret-ok\n" + folder + "\n" + folder + "\n" +
                               with_name("files.fileOpenPermission", "secret.jpg") + "\n" +
                               with_name("files.fileChangePermission", "secret.jpg") + "\n" + folder + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace orvo::i18n
