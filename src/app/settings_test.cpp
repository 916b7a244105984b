#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings_paths.h"
#include "app/settings_store.h"
#include "core/ron/ron.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using ::testing::ElementsAre;

constexpr std::string_view kDefaultText =
    R"((language:"en",skin:"dark",recent_files:[],last_open_dir:None,last_export_dir:None,browse_root:None,extra:{}))";

std::string error_of(const std::expected<Settings, engine::EngineError>& r) {
  return r ? std::string("ok") : r.error().display();
}

constexpr const char* kInvalid = "invalid parameter: app.migration.invalid";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo-settings-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string store_with(std::string_view settings_text) {
  return "{\"orvo.settings\": " + core::ron::quote(settings_text) + "}";
}

TEST(SettingsText, TheDefaultRecordHasItsExactForm) {
  EXPECT_EQ(settings_text(Settings::defaults()).value(), kDefaultText);
  EXPECT_EQ(decode_settings(kDefaultText).value(), Settings::defaults());
}

TEST(SettingsText, RecordsRoundTripThroughTheirTextForm) {
  Settings s;
  s.language = "zh-Hant";
  s.skin = "riso";
  s.recent_files = {"/photos/a b.jpg", "/photos/\"quoted\"\\x.png", "/photos/\xC3\xA9t\xC3\xA9.tif"};
  s.last_open_dir = "/photos";
  s.browse_root = "/";
  s.extra["shell.skin_mode"] = json::Value("manual");
  s.extra["tools.quick_mask.v1"] =
      json::Value(json::Object{{"opacity", json::Value(0.5)}, {"tint", json::Value(json::Array{1, -2, nullptr})}});
  s.extra["whole"] = json::Value(1.0);
  const auto text = settings_text(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_NE(text->find(R"(last_open_dir:Some("/photos"))"), std::string::npos);
  EXPECT_NE(text->find(R"("tint":[1,-2,()])"), std::string::npos);
  auto back = decode_settings(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_TRUE(back->extra["whole"].is_f64());

  Settings not_unicode;
  not_unicode.recent_files = {fs::path("/photos/\xff.jpg")};
  EXPECT_FALSE(settings_text(not_unicode).has_value());
}

TEST(SettingsDecode, AcceptsTheWrittenFormAndItsVariants) {
  auto only_language = decode_settings(R"((language:"ms"))");
  ASSERT_TRUE(only_language.has_value());
  Settings expected;
  expected.language = "ms";
  EXPECT_EQ(*only_language, expected);

  auto named = decode_settings("NativeSettings( skin : \"carbon\" , language:\"en\", // note\n)");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->skin, "carbon");

  auto extra = decode_settings(R"((extra:{"a":1,"a":2,"b":Some(3),"c":None,"d":(1,"x"),"e":(k:true)}))");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->extra.at("a"), json::Value(2));
  EXPECT_EQ(extra->extra.at("b"), json::Value(3));
  EXPECT_TRUE(extra->extra.at("c").is_null());
  EXPECT_EQ(extra->extra.at("d"), json::Value(json::Array{1, "x"}));
  EXPECT_EQ(extra->extra.at("e"), json::Value(json::Object{{"k", json::Value(true)}}));
}

TEST(SettingsDecode, RefusesAnythingElse) {
  const char* bad[] = {
      R"(Settings(language:"en"))",
      R"((language:"en",theme:"dark"))",
      R"((language:"en",language:"ms"))",
      R"((language:"en") x)",
      R"((language:1))",
      R"((recent_files:"a.jpg"))",
      R"((recent_files:[1]))",
      R"((last_open_dir:"/photos"))",
      R"((last_open_dir:Some(1)))",
      R"((extra:[]))",
      R"((extra:{1:2}))",
      R"((extra:{"a":Variant}))",
      R"(("en","dark"))",
      R"([])",
  };
  for (const char* text : bad) EXPECT_FALSE(decode_settings(text).has_value()) << text;
}

TEST(SettingsValidation, LanguageSkinAndSkinMode) {
  struct Case {
    const char* language;
    const char* skin;
    std::optional<json::Value> mode;
    bool ok;
  };
  const Case cases[] = {
      {"en", "dark", std::nullopt, true},
      {"zh-Hant", "dark", std::nullopt, true},
      {"zh-hant", "dark", std::nullopt, false},
      {"fr", "dark", std::nullopt, false},
      {"", "dark", std::nullopt, false},
      {"ta", "dark", json::Value("auto"), true},
      {"ta", "dark", json::Value("manual"), false},
      {"ta", "carbon", json::Value("manual"), true},
      {"ta", "carbon", json::Value("auto"), true},
      {"ta", "carbon", std::nullopt, true},
      {"ta", "Carbon", std::nullopt, false},
      {"ta", "sumi", json::Value("Manual"), false},
      {"ta", "sumi", json::Value(1), false},
      {"ta", "light", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.language = c.language;
    s.skin = c.skin;
    if (c.mode) s.extra[std::string(kSkinModeKey)] = *c.mode;
    EXPECT_EQ(error_of(validate_settings(s)), c.ok ? "ok" : kInvalid) << c.language << " " << c.skin;
  }
}

TEST(SettingsValidation, RecentFilesAreDeduplicatedAndCapped) {
  Settings s;
  for (int i = 0; i < 13; ++i) s.recent_files.emplace_back("/p/" + std::to_string(i) + ".jpg");
  s.recent_files.insert(s.recent_files.begin() + 2, "/p/0.jpg");
  s.recent_files.insert(s.recent_files.begin() + 5, "/p/1.jpg");
  ASSERT_EQ(s.recent_files.size(), 15u);
  const auto v = validate_settings(s);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->recent_files.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v->recent_files[static_cast<std::size_t>(i)], "/p/" + std::to_string(i) + ".jpg");

  Settings cased;
  cased.recent_files = {"/p/A.jpg", "/p/a.jpg"};
  EXPECT_EQ(validate_settings(cased).value().recent_files.size(), 2u);

  for (const fs::path& bad : {fs::path(""), fs::path(std::string(131073, 'p')), fs::path(std::string("/a\0b", 4)),
                              fs::path("/\xff")}) {
    Settings s2;
    s2.recent_files = {bad};
    EXPECT_EQ(error_of(validate_settings(s2)), kInvalid);
    Settings s3;
    s3.browse_root = bad;
    EXPECT_EQ(error_of(validate_settings(s3)), kInvalid);
  }
  Settings longest;
  longest.last_export_dir = fs::path(std::string(131072, 'p'));
  EXPECT_TRUE(validate_settings(longest).has_value());
}

TEST(SettingsValidation, LiveKeysAreDropped) {
  Settings s;
  s.extra["live.text.editing"] = json::Value(true);
  s.extra["live."] = json::Value(1);
  s.extra["live"] = json::Value(2);
  s.extra["lively"] = json::Value(3);
  const auto v = validate_settings(s);
  ASSERT_TRUE(v.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, value] : v->extra) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("live", "lively"));
}

TEST(SettingsValidation, MigrationReceipts) {
  struct Case {
    std::string json_text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"schema":1,"source":"destination_native"})", true},
      {R"({"source":"tauri_store_bridge","schema":1})", true},
      {R"([1,"tauri_store_bridge"])", true},
      {R"({"schema":2,"source":"destination_native"})", false},
      {R"({"schema":1.0,"source":"destination_native"})", false},
      {R"({"schema":1,"source":"elsewhere"})", false},
      {R"({"schema":1,"source":"destination_native","note":1})", false},
      {R"({"schema":1})", false},
      {R"([1,"destination_native",3])", false},
      {R"("destination_native")", false},
  };
  for (const auto& c : cases) {
    auto text = R"((extra:{"app.migration.tauri_v1":)" + c.json_text + "}";
    // JSON shapes written in RON: the same text reads for these cases.
    auto decoded = decode_settings(text + ")");
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(error_of(validate_settings(*decoded)), c.ok ? "ok" : kInvalid) << c.json_text;
  }
}

TEST(SettingsValidation, TheTextFormIsLimitedTo256KiB) {
  Settings s;
  s.extra["pad"] = json::Value("");
  const std::size_t base = settings_text(s).value().size();
  s.extra["pad"] = json::Value(std::string(kSettingsTextLimit - base, 'x'));
  ASSERT_EQ(settings_text(s).value().size(), kSettingsTextLimit);
  EXPECT_TRUE(validate_settings(s).has_value());
  s.extra["pad"] = json::Value(std::string(kSettingsTextLimit - base + 1, 'x'));
  EXPECT_EQ(error_of(validate_settings(s)), kInvalid);
}

class StoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path / "config"; }
  SettingsPaths paths() const { return settings_paths(root()); }
  std::string read(const fs::path& store) {
    auto r = read_settings_store(store, paths().root);
    if (!r) return r.error().display();
    if (!*r) return "nothing";
    return "record " + (*r)->language;
  }
  TempDir dir;
};

TEST_F(StoreTest, SizeLimitsOfTheStoreAndTheRecord) {
  const std::string body = store_with(R"((language:"ms"))");
  std::string exact = body + std::string(kStoreByteLimit - body.size(), ' ');
  write_file(paths().store, exact);
  EXPECT_EQ(read(paths().store), "record ms");
  write_file(paths().store, exact + " ");
  EXPECT_EQ(read(paths().store), kInvalid);

  Settings s;
  s.language = "ta";
  s.extra["pad"] = json::Value("");
  const std::size_t base = settings_text(s).value().size();
  s.extra["pad"] = json::Value(std::string(kSettingsTextLimit - base, 'x'));
  write_file(paths().store, store_with(settings_text(s).value()));
  EXPECT_EQ(read(paths().store), "record ta");
  s.extra["pad"] = json::Value(std::string(kSettingsTextLimit - base + 1, 'x'));
  write_file(paths().store, store_with(settings_text(s).value()));
  EXPECT_EQ(read(paths().store), kInvalid);
}

TEST_F(StoreTest, WhatTheStoreHoldsDecidesTheResult) {
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"toolkit keys only", R"x({"window":"(w:1)"})x", "nothing"},
      {"duplicate toolkit key", R"x({"window":"a","orvo.settings":"(language:\"ms\")","window":"b"})x", kInvalid},
      {"not UTF-8", "{\"window\":\"\xff\"}", kInvalid},
      {"not a map", R"(["orvo.settings"])", kInvalid},
      {"trailing text", R"x({"orvo.settings":"(language:\"ms\")"} more)x", kInvalid},
      {"comments around", "// saved\n{\"orvo.settings\":r#\"(language:\"ms\")\"#} /* end */", "record ms"},
      {"unknown field", store_with(R"((language:"ms",volume:3))"), kInvalid},
      {"invalid language", store_with(R"((language:"fr"))"), kInvalid},
  };
  for (const auto& c : cases) {
    write_file(paths().store, c.content);
    EXPECT_EQ(read(paths().store), c.expected) << c.what;
  }
}

TEST_F(StoreTest, LinksAreFollowedOnlyUpToTheApplicationFolder) {
  const fs::path real = dir.path / "real-config";
  write_file(settings_paths(real).store, store_with(R"((language:"zh"))"));
  fs::create_directory_symlink(real, root());
  EXPECT_EQ(read(paths().store), "record zh");  // ~/.config may well be a link
  // So may the application's folder itself, kept with the user's other
  // configuration; and the configuration folder may be named with dots.
  const fs::path kept = dir.path / "dotfiles" / "orvo";
  fs::create_directories(kept.parent_path());
  fs::rename(real / "app.orvo.Photo", kept);
  fs::create_directory_symlink(kept, real / "app.orvo.Photo");
  EXPECT_EQ(read(paths().store), "record zh");
  const SettingsPaths dotted = settings_paths(dir.path / "dotfiles" / ".." / "config");
  EXPECT_EQ(read_settings_store(dotted.store, dotted.root).value().value().language, "zh");
  fs::remove(real / "app.orvo.Photo");
  fs::rename(kept, real / "app.orvo.Photo");

  // Inside the application's folder, a linked folder or file is refused.
  const fs::path app = real / "app.orvo.Photo";
  fs::rename(app / "data", dir.path / "elsewhere");
  fs::create_directory_symlink(dir.path / "elsewhere", app / "data");
  EXPECT_EQ(read(paths().store), kInvalid);
  fs::remove(app / "data");
  fs::create_directories(app / "data");
  fs::create_symlink(dir.path / "elsewhere" / "app.ron", app / "data" / "app.ron");
  EXPECT_EQ(read(paths().store), kInvalid);
}

TEST_F(StoreTest, UnsafeOrOddPathsAreRefusedAndMissingOnesAreNothing) {
  EXPECT_EQ(read(paths().store), "nothing");  // nothing exists at all
  write_file(root() / "app.orvo.Photo" / "other", "x");
  EXPECT_EQ(read(paths().store), "nothing");  // the data folder is missing

  fs::create_directories(paths().store);  // the store is a folder
  EXPECT_EQ(read(paths().store), kInvalid);
  fs::remove(paths().store);
  ASSERT_EQ(::mkfifo(paths().store.c_str(), 0600), 0);  // no hang on a pipe
  EXPECT_EQ(read(paths().store), kInvalid);
  fs::remove(paths().store);

  write_file(paths().store, store_with(R"((language:"ms"))"));
  EXPECT_EQ(read(root() / "app.orvo.Photo" / "data" / ".." / "data" / "app.ron"), kInvalid);
  EXPECT_EQ(read_settings_store("relative/app.ron", root()).error().display(), kInvalid);
  EXPECT_EQ(read_settings_store(dir.path / "outside" / "app.ron", root()).error().display(), kInvalid);
  EXPECT_EQ(read_settings_store(root(), root()).error().display(), kInvalid);
}

TEST_F(StoreTest, AFileThatChangesWhileItIsReadIsRefused) {
  write_file(paths().store, store_with(R"((language:"ms"))"));
  for (const std::string change : {"grow", "shrink"}) {
    auto r = read_store_file(paths().store, kStoreByteLimit, root(), [&] {
      if (change == "grow") {
        std::ofstream(paths().store, std::ios::app) << "  ";
      } else {
        fs::resize_file(paths().store, 3);
      }
    });
    ASSERT_FALSE(r.has_value()) << change;
    EXPECT_EQ(r.error().display(), kInvalid);
    write_file(paths().store, store_with(R"((language:"ms"))"));
  }
  EXPECT_TRUE(read_store_file(paths().store, kStoreByteLimit, root()).value().has_value());
}

TEST_F(StoreTest, RepairWritesAStoreTheReaderAccepts) {
  write_file(paths().store, R"x({"window":"(w:1)"})x");
  ASSERT_TRUE(repair_settings_store(paths().store, kSettingsKey, R"((language:"ta",skin:"sumi"))"));
  EXPECT_EQ(read(paths().store), "record ta");
  std::ifstream in(paths().store, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("{\r\n    \"orvo.settings\": ")) << text;
  EXPECT_FALSE(fs::exists(paths().store.parent_path() / "app.ron.recover"));
  EXPECT_TRUE(settings_store_has_key(paths().store, kSettingsKey));
  EXPECT_FALSE(settings_store_has_key(paths().store, "window"));
}

}  // namespace
}  // namespace orvo::app
