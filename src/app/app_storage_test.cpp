#include "app/app_storage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace orvo::app {
namespace {
namespace fs = std::filesystem;

struct TempConfig {
  fs::path root;
  fs::path store;
  TempConfig() {
    root = fs::temp_directory_path() / ("orvo-storage-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "data");
    store = root / "data" / "app.ron";
  }
  ~TempConfig() { fs::remove_all(root); }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> kept_copies(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("app.ron.unreadable-")) out.push_back(e.path());
  }
  return out;
}

TEST(StoreFileStorage, KeepsOtherKeysAndWritesOnlyWhenChanged) {
  TempConfig dir;
  std::ofstream(dir.store) << "{\"toolkit.key\": \"kept\", \"orvo.settings\": \"old\"}";
  StoreFileStorage storage(dir.store, dir.root);
  EXPECT_EQ(storage.get_string("toolkit.key"), "kept");
  storage.set_string("orvo.settings", "new");
  ASSERT_TRUE(storage.flush());

  StoreFileStorage again(dir.store, dir.root);
  EXPECT_EQ(again.get_string("toolkit.key"), "kept");
  EXPECT_EQ(again.get_string("orvo.settings"), "new");
  EXPECT_TRUE(kept_copies(dir.root / "data").empty());
}

TEST(StoreFileStorage, AStoreThatCannotBeUsedIsKeptBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::string original;
    bool record_unusable;  // the start-up could not use the settings record
  };
  const Case cases[] = {
      {"not a map at all", "{\"a\": \"1\", \"a\": \"2\"", false},
      {"larger than the store may be", std::string(2 * 1024 * 1024, ' '), false},
      {"a readable store whose record the start-up refused",
       "{\"toolkit.key\": \"kept\", \"orvo.settings\": \"(language:\\\"en\\\",future:1)\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfig dir;
    std::ofstream(dir.store, std::ios::binary) << c.original;
    StoreFileStorage storage(dir.store, dir.root);
    if (c.record_unusable) storage.keep_before_first_write();
    storage.set_string("orvo.settings", "defaults");
    ASSERT_TRUE(storage.flush());

    const auto kept = kept_copies(dir.root / "data");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), c.original);
    EXPECT_EQ(StoreFileStorage(dir.store, dir.root).get_string("orvo.settings"), "defaults");

    // Only the first write keeps a copy.
    storage.set_string("orvo.settings", "changed");
    ASSERT_TRUE(storage.flush());
    EXPECT_EQ(kept_copies(dir.root / "data").size(), 1u);
  }
}

TEST(StoreFileStorage, AMissingStoreIsSimplyCreated) {
  TempConfig dir;
  StoreFileStorage storage(dir.store, dir.root);
  storage.set_string("orvo.settings", "x");
  ASSERT_TRUE(storage.flush());
  EXPECT_TRUE(fs::exists(dir.store));
  EXPECT_TRUE(kept_copies(dir.root / "data").empty());
}

}  // namespace
}  // namespace orvo::app
