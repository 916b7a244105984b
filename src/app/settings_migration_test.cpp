#include "app/settings_migration.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings_store.h"
#include "core/ron/ron.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using ::testing::ElementsAre;

constexpr const char* kInvalid = "invalid parameter: app.migration.invalid";
const fs::path kFixtures = fs::path(ORVO_SOURCE_DIR) / "testdata" / "settings";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo-migration-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string receipt_of(const Settings& s) {
  auto it = s.extra.find(kMigrationReceiptKey);
  if (it == s.extra.end()) return "none";
  const auto* source = it->second.find("source");
  return source && source->is_string() ? *source->as_string() : "odd";
}

std::string mode_of(const Settings& s) {
  auto it = s.extra.find(kSkinModeKey);
  return it != s.extra.end() && it->second.is_string() ? *it->second.as_string() : "none";
}

// What a load gave, in one line.
std::string describe(const std::expected<LoadedSettings, engine::EngineError>& r) {
  if (!r) return r.error().display();
  const Settings& s = r->settings;
  std::string out = std::string(settings_source_name(r->source)) + " " + s.language + " " + s.skin +
                    " mode=" + mode_of(s) + " receipt=" + receipt_of(s) + " recent=";
  for (std::size_t i = 0; i < s.recent_files.size(); ++i) out += (i ? "," : "") + s.recent_files[i].native();
  return out;
}

class MigrationTest : public ::testing::Test {
 protected:
  SettingsPaths paths() const { return settings_paths(dir.path / "config"); }
  void place(const std::optional<std::string>& store, const std::optional<std::string>& legacy) {
    fs::remove_all(dir.path / "config");
    fs::create_directories(dir.path / "config");
    if (store) write_file(paths().store, read_file(kFixtures / *store));
    if (legacy) write_file(paths().legacy, read_file(kFixtures / *legacy));
  }
  TempDir dir;
};

TEST_F(MigrationTest, FixtureTable) {
  struct Case {
    std::optional<std::string> store;
    std::optional<std::string> legacy;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"store-valid.ron", "legacy-valid.json",
       "DestinationNative ms sumi mode=manual receipt=destination_native recent=/photos/a.jpg,/photos/b.png"},
      {"store-toolkit-only.ron", "legacy-valid.json",
       "TauriBridge ta sumi mode=manual receipt=tauri_store_bridge recent=/old/a.jpg,/old/b.psd"},
      {std::nullopt, "legacy-valid.json",
       "TauriBridge ta sumi mode=manual receipt=tauri_store_bridge recent=/old/a.jpg,/old/b.psd"},
      {std::nullopt, "legacy-array-form.json", "TauriBridge en dark mode=auto receipt=tauri_store_bridge recent="},
      {std::nullopt, std::nullopt, "Defaults en dark mode=none receipt=none recent="},
      {"store-toolkit-only.ron", std::nullopt, "Defaults en dark mode=none receipt=none recent="},
      {"store-bridged-receipt.ron", "legacy-valid.json",
       "DestinationNative zh-Hant dark mode=none receipt=tauri_store_bridge recent="},
      {"store-broken.ron", "legacy-valid.json", kInvalid},
      {"store-duplicate-key.ron", std::nullopt, kInvalid},
      {"store-unknown-field.ron", "legacy-valid.json", kInvalid},
      {"store-bad-receipt.ron", std::nullopt, kInvalid},
      {std::nullopt, "legacy-extra-key.json", kInvalid},
      {std::nullopt, "legacy-wrong-product.json", kInvalid},
      {std::nullopt, "legacy-unknown-field.json", kInvalid},
  };
  for (const auto& c : cases) {
    place(c.store, c.legacy);
    const std::string store_before = c.store ? read_file(paths().store) : "";
    const std::string legacy_before = c.legacy ? read_file(paths().legacy) : "";
    EXPECT_EQ(describe(load_settings(paths())), c.expected)
        << c.store.value_or("-") << " + " << c.legacy.value_or("-");
    // Loading never writes: a store it could not read stays as it was.
    EXPECT_EQ(fs::exists(paths().store), c.store.has_value());
    if (c.store) {
      EXPECT_EQ(read_file(paths().store), store_before);
    }
    if (c.legacy) {
      EXPECT_EQ(read_file(paths().legacy), legacy_before);
    }
  }
}

TEST_F(MigrationTest, OversizeLinkedAndUnreadableSourcesAreRefused) {
  place(std::nullopt, std::nullopt);
  std::string legacy = read_file(kFixtures / "legacy-array-form.json");
  write_file(paths().legacy, legacy + std::string(kLegacyByteLimit - legacy.size(), ' '));
  EXPECT_EQ(describe(load_settings(paths())), "TauriBridge en dark mode=auto receipt=tauri_store_bridge recent=");
  write_file(paths().legacy, legacy + std::string(kLegacyByteLimit - legacy.size() + 1, ' '));
  EXPECT_EQ(describe(load_settings(paths())), kInvalid);

  place(std::nullopt, "legacy-valid.json");
  write_file(dir.path / "elsewhere.ron", read_file(kFixtures / "store-valid.ron"));
  fs::create_directories(paths().store.parent_path());
  fs::create_symlink(dir.path / "elsewhere.ron", paths().store);
  EXPECT_EQ(describe(load_settings(paths())), kInvalid);
  EXPECT_TRUE(fs::is_symlink(paths().store));

  if (::getuid() != 0) {  // root reads anything
    place("store-valid.ron", std::nullopt);
    fs::permissions(paths().store, fs::perms::none);
    EXPECT_EQ(describe(load_settings(paths())), "internal error: app.migration.failed");
  }
}

TEST_F(MigrationTest, ALegacyFileIsMigratedOnce) {
  place(std::nullopt, "legacy-valid.json");
  auto first = load_settings(paths());
  ASSERT_EQ(first.value().source, SettingsSource::TauriBridge);

  // The application's next save puts the record into the store.
  write_file(paths().store, "{\"window\": \"(w:1)\", \"orvo.settings\": " +
                                core::ron::quote(settings_text(first->settings).value()) + "}");
  auto second = load_settings(paths());
  EXPECT_EQ(describe(second), "DestinationNative ta sumi mode=manual receipt=tauri_store_bridge recent=/old/a.jpg,/old/b.psd");
  EXPECT_EQ(second->settings, first->settings);

  // Even a legacy file that has since turned unreadable is not looked at.
  write_file(paths().legacy, "{ not json");
  EXPECT_EQ(load_settings(paths()).value().source, SettingsSource::DestinationNative);
}

LegacySettingsV1 legacy(std::optional<std::string> skin, std::optional<std::string> mode) {
  LegacySettingsV1 l;
  l.schema = 1;
  l.product = "app.orvo.Photo";
  l.skin = std::move(skin);
  l.skin_mode = std::move(mode);
  return l;
}

TEST(LegacyConversion, SkinAndSkinMode) {
  struct Case {
    std::optional<std::string> skin, mode;
    std::string expected;  // "skin mode" or "refused"
  };
  const std::vector<Case> cases = {
      {"sumi", std::nullopt, "sumi manual"},  {std::nullopt, std::nullopt, "dark auto"},
      {"riso", "auto", "riso auto"},          {"carbon", "manual", "carbon manual"},
      {std::nullopt, "auto", "dark auto"},    {std::nullopt, "manual", "refused"},
      {"dark", std::nullopt, "refused"},      {"sumi", "sometimes", "refused"},
  };
  for (const auto& c : cases) {
    auto m = migrate_settings(legacy(c.skin, c.mode));
    const std::string got = m ? m->skin + " " + mode_of(*m) : "refused";
    EXPECT_EQ(got, c.expected) << c.skin.value_or("-") << " " << c.mode.value_or("-");
    if (m) {
      EXPECT_EQ(receipt_of(*m), "tauri_store_bridge");
    }
  }
}

TEST(LegacyConversion, RecordRulesAndRecentFiles) {
  auto l = legacy(std::nullopt, std::nullopt);
  for (int i = 0; i < 17; ++i) l.recent_files.push_back("/r/" + std::to_string(i) + ".jpg");
  l.recent_files.insert(l.recent_files.begin() + 1, "/r/0.jpg");
  l.recent_files.insert(l.recent_files.begin() + 4, "/r/2.jpg");
  l.recent_files.insert(l.recent_files.begin() + 9, "/r/0.jpg");
  ASSERT_EQ(l.recent_files.size(), 20u);
  auto m = migrate_settings(l);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->recent_files.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m->recent_files[static_cast<std::size_t>(i)], "/r/" + std::to_string(i) + ".jpg");

  auto wrong = [](auto change) {
    auto r = legacy(std::nullopt, std::nullopt);
    change(r);
    return validate_legacy_settings(r).has_value();
  };
  EXPECT_FALSE(wrong([](auto& r) { r.schema = 2; }));
  EXPECT_FALSE(wrong([](auto& r) { r.product = "app.orvo.photo"; }));
  EXPECT_FALSE(wrong([](auto& r) { r.language = "fr"; }));
  EXPECT_FALSE(wrong([](auto& r) { r.recent_files = {""}; }));
  EXPECT_FALSE(wrong([](auto& r) { r.recent_files = {std::string("a\0b", 3)}; }));
  EXPECT_FALSE(wrong([](auto& r) { r.recent_files = {std::string(131073, 'a')}; }));
  EXPECT_TRUE(wrong([](auto& r) { r.language = "zh-Hant"; }));
}

TEST(LegacyParse, ShapesOfTheLegacyFile) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string rec = R"({"schema":1,"product":"app.orvo.Photo"})";
  const std::vector<Case> cases = {
      {R"({"orvo.settings.bridge":)" + rec + "}", true},
      {"[" + rec + "]", true},
      {R"([[1,"app.orvo.Photo"]])", true},
      {R"([[1,"app.orvo.Photo",["/a.jpg"],"en",null,null]])", true},
      {R"([[1,"app.orvo.Photo",[],null,null,null,7]])", false},
      {R"([[1]])", false},
      {"[" + rec + "," + rec + "]", false},
      {"[]", false},
      {R"({"orvo.settings.bridge":)" + rec + R"(,"orvo.settings.bridge":)" + rec + "}", false},
      {R"({"orvo.settings.bridge":{"schema":1,"schema":1,"product":"app.orvo.Photo"}})", false},
      {R"({"orvo.settings.bridge":{"product":"app.orvo.Photo"}})", false},
      {R"({"orvo.settings.bridge":{"schema":1,"product":"app.orvo.Photo","recent_files":null}})", false},
      {R"({"orvo.settings.bridge":{"schema":-1,"product":"app.orvo.Photo"}})", false},
      {R"({"orvo.settings.bridge":{"schema":4294967297,"product":"app.orvo.Photo"}})", false},
      {R"({"orvo.settings.bridge":{"schema":1,"product":"app.orvo.Photo","skin":"sumi"}}  )", true},
      {R"({"orvo.settings.bridge":)" + rec + "} []", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_legacy_settings(c.text).has_value(), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace orvo::app
