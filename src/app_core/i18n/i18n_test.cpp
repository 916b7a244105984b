#include "app_core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_core/i18n/app_tables.h"
#include "app_core/i18n/table_document.h"

namespace orvo::i18n {
namespace {

// Extra tables only grow within a process, so every test registers its own
// keys ("t.<test>.*") and never depends on another test's registration.

TEST(Language, FromTagAcceptsCanonicalTagsAndAliases) {
  struct Case {
    std::string_view tag;
    std::optional<Language> expected;
  };
  const Case cases[] = {
      {"en", Language::English},          {"zh", Language::SimplifiedChinese},
      {"zh-CN", Language::SimplifiedChinese}, {"zh-Hans", Language::SimplifiedChinese},
      {"zh-Hant", Language::TraditionalChinese}, {" ZH-TW ", Language::TraditionalChinese},
      {"zh-hk", Language::TraditionalChinese}, {"zh-MO", Language::TraditionalChinese},
      {"ms", Language::Malay},            {"MS-MY", Language::Malay},
      {"ta", Language::Tamil},            {"ta-IN", Language::Tamil},
      {"ta-my", Language::Tamil},         {"ta-sg", Language::Tamil},
      {"\tta\n", Language::Tamil},        {"zh_TW", std::nullopt},
      {"zh-sg", std::nullopt},            {"en-us", std::nullopt},
      {"", std::nullopt},                 {"   ", std::nullopt},
      {"english", std::nullopt},          {"zh-hant-tw", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Language::from_tag(c.tag), c.expected) << "tag '" << c.tag << "'";
  }
}

TEST(Language, TagsAndNamesFollowTheIndexOrder) {
  const std::vector<std::string_view> tags{"en", "zh", "zh-Hant", "ms", "ta"};
  for (std::size_t i = 0; i < all_languages.size(); ++i) {
    EXPECT_EQ(all_languages[i].index(), i);
    EXPECT_EQ(all_languages[i].tag(), tags[i]);
    EXPECT_EQ(Language::from_tag(all_languages[i].tag()), all_languages[i]);
  }
  EXPECT_EQ(Language(Language::TraditionalChinese).native_name(), "繁體中文");
}

TEST(Translate, FallbackChain) {
  ASSERT_TRUE(register_extra_table(R"({
    "en": {"t.chain.all": "all en", "t.chain.noHant": "noHant en", "t.chain.noTa": "noTa en",
           "app.openFailed": "registered english text"},
    "zh": {"t.chain.all": "all zh", "t.chain.noHant": "noHant zh", "t.chain.noTa": "noTa zh",
           "app.openFailed": "registered zh text"},
    "zh-Hant": {"t.chain.all": "all zh-Hant", "t.chain.noTa": "noTa zh-Hant"},
    "ms": {"t.chain.all": "all ms", "t.chain.noHant": "noHant ms", "t.chain.noTa": "noTa ms",
           "app.openFailed": "registered ms text"},
    "ta": {"t.chain.all": "all ta", "t.chain.noHant": "noHant ta"}
  })"));

  struct Case {
    Language language;
    std::string_view key;
    std::string_view expected;
  };
  const Case cases[] = {
      // The language's own registered text.
      {Language::TraditionalChinese, "t.chain.all", "all zh-Hant"},
      {Language::Tamil, "t.chain.all", "all ta"},
      // Traditional Chinese falls back to Simplified Chinese before English.
      {Language::TraditionalChinese, "t.chain.noHant", "noHant zh"},
      // Tamil and Malay fall back straight to English.
      {Language::Tamil, "t.chain.noTa", "noTa en"},
      // The base table wins over a registered text of the same key, in the
      // language itself and along the fallback.
      {Language::English, "app.openFailed", "Open file failed"},
      {Language::SimplifiedChinese, "app.openFailed", "registered zh text"},
      {Language::Malay, "app.openFailed", "registered ms text"},
      {Language::TraditionalChinese, "app.openFailed", "registered zh text"},
      {Language::Tamil, "app.openFailed", "Open file failed"},
      // A Traditional Chinese base miss takes the Simplified Chinese base text.
      {Language::TraditionalChinese, "dam.listFailed", "Failed to list folder"},
      // Keys that no table holds come back as themselves, in every language.
      {Language::English, "topbar.file", "topbar.file"},
      {Language::SimplifiedChinese, "shortcuts.open", "shortcuts.open"},
      {Language::TraditionalChinese, "t.chain.none", "t.chain.none"},
      {Language::Malay, "t.chain.none", "t.chain.none"},
      {Language::Tamil, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate_in(c.language, c.key), c.expected) << c.language.tag() << " " << c.key;
  }
}

TEST(Translate, EachLanguageHasItsOwnPermissionTexts) {
  // The overlay replaces base texts per language; no language borrows another's.
  for (Language a : all_languages) {
    for (Language b : all_languages) {
      if (a == b) continue;
      EXPECT_NE(translate_in(a, "dam.folderAccessDenied"), translate_in(b, "dam.folderAccessDenied"))
          << a.tag() << " " << b.tag();
    }
  }
}

TEST(Translate, CurrentLanguageDrivesTranslate) {
  ASSERT_TRUE(register_extra_table(R"({"en": {"t.cur": "Hello"}, "zh": {"t.cur": "你好"},
                                        "ms": {"t.cur": "Helo"}})"));
  EXPECT_EQ(current_language(), Language::English);
  set_language(Language::Malay);
  EXPECT_EQ(translate("t.cur"), "Helo");
  set_language(Language::SimplifiedChinese);
  EXPECT_EQ(translate_with("t.cur", {}), "你好");
  set_language(Language::English);
  EXPECT_EQ(translate("t.cur"), "Hello");
}

TEST(Translate, LinuxOverlayRewordsThePermissionTextsInEveryLanguage) {
  for (Language language : all_languages) {
    for (std::string_view key : {"dam.folderAccessDenied", "files.fileOpenPermission", "files.fileChangePermission"}) {
      const std::string text = translate_in(language, key);
      EXPECT_NE(text.find("Permissions"), std::string::npos) << language.tag() << " " << key << ": " << text;
      EXPECT_NE(text.find("{name}"), std::string::npos) << language.tag() << " " << key;
      EXPECT_EQ(text.find("Explorer"), std::string::npos);
    }
  }
  EXPECT_EQ(translate_in(Language::English, "files.fileOpenPermission"),
            "Can't open ‘{name}’. Choose it again, or check its permissions in your file manager > "
            "Properties > Permissions.");
}

TEST(FillPlaceholders, BothFormsAndOrder) {
  struct Case {
    std::string_view text;
    std::vector<Arg> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{{count}} of {count}", {{"count", "3"}}, "3 of 3"},
      {"{name} and {name}", {{"name", "x"}}, "x and x"},
      {"{total} left", {{"count", "3"}}, "{total} left"},
      {"no placeholders", {{"count", "3"}}, "no placeholders"},
      {"{a}", {{"a", "{b}"}, {"b", "B"}}, "B"},   // a later argument fills an earlier value
      {"{b}{a}", {{"b", "{a}"}, {"a", "A"}}, "AA"},
      {"{a}", {{"b", "B"}, {"a", "{b}"}}, "{b}"},  // an earlier argument does not
      {"{Name}", {{"name", "x"}}, "{Name}"},      // case-sensitive
      {"{{{x}}}", {{"x", "v"}}, "{v}"},           // "{{x}}" first, then nothing left
      {"{x}{x}", {{"x", "{x}"}}, "{x}{x}"},       // no re-scan of inserted text
      {"{{ok}}/{{fail}}", {{"ok", "1"}, {"fail", "2"}}, "1/2"},
      {"", {{"x", "v"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, Args(c.args)), c.expected) << c.text;
  }
}

TEST(TranslatePlural, ChoosesOneOnlyForTheNumberOne) {
  ASSERT_TRUE(register_extra_table(R"({
    "en": {"t.pl.files.one": "{count} file", "t.pl.files.other": "{{count}} files in {dir}"},
    "zh": {"t.pl.files.one": "{count} 个文件", "t.pl.files.other": "{count} 个文件"},
    "ms": {"t.pl.files.one": "{count} fail", "t.pl.files.other": "{count} fail"}})"));
  struct Case {
    std::vector<Arg> args;
    bool one;
  };
  const Case cases[] = {
      {{{"count", "1"}}, true},
      {{{"count", "+1"}}, true},
      {{{"count", "01"}}, true},
      {{{"count", "0001"}}, true},
      {{{"dir", "d"}, {"count", "1"}}, true},
      {{{"count", "0"}}, false},
      {{{"count", "2"}}, false},
      {{{"count", "-1"}}, false},
      {{{"count", "1.0"}}, false},
      {{{"count", " 1"}}, false},
      {{{"count", "1 "}}, false},
      {{{"count", ""}}, false},
      {{{"count", "+"}}, false},
      {{{"count", "-"}}, false},
      {{{"count", "++1"}}, false},
      {{{"count", "18446744073709551617"}}, false},
      {{{"count", "18446744073709551616"}}, false},
      {{}, false},
      {{{"other", "1"}}, false},
      // Only the first argument of that name counts.
      {{{"count", "2"}, {"count", "1"}}, false},
  };
  for (const Case& c : cases) {
    const std::string text = translate_plural_in(Language::English, "t.pl.files", "count", Args(c.args));
    const bool got_one = text.find(" file") != std::string::npos && text.find(" files") == std::string::npos;
    EXPECT_EQ(got_one, c.one) << (c.args.empty() ? std::string("(none)") : std::string(c.args[0].value))
                              << " -> " << text;
  }
  EXPECT_EQ(translate_plural_in(Language::English, "t.pl.files", "count", {{"count", "7"}, {"dir", "/x"}}),
            "7 files in /x");
  EXPECT_EQ(translate_plural_in(Language::SimplifiedChinese, "t.pl.files", "count", {{"count", "1"}}), "1 个文件");
  // Tamil has no section: English forms.
  EXPECT_EQ(translate_plural_in(Language::Tamil, "t.pl.files", "count", {{"count", "1"}}), "1 file");
  EXPECT_EQ(translate_plural("t.pl.files", "count", {{"count", "1"}}), "1 file");
}

TEST(RegisterExtraTable, RefusalsChangeNothing) {
  struct Case {
    std::string_view json;
    std::string_view error_prefix;
  };
  const Case cases[] = {
      {R"({"en": {"t.ref.a": "A"}, "ms": {"t.ref.a": "A"}})", "missing locale zh"},
      {R"({"zh": {"t.ref.a": "A"}, "ms": {"t.ref.a": "A"}})", "missing locale en"},
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.a": "A"}})", "missing locale ms"},
      {R"({"en": {"t.ref.a": "A", "t.ref.b": "B"}, "zh": {"t.ref.a": "A", "t.ref.b": "B"},
           "ms": {"t.ref.a": "A"}})",
       "extra i18n locales have different key sets"},
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.b": "A"}, "ms": {"t.ref.a": "A"}})",
       "extra i18n locales have different key sets"},
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.a": "A"}, "ms": {"t.ref.a": "A"},
           "ta": {"t.ref.a": "A", "t.ref.c": "C"}})",
       "extra i18n ta locale has unknown keys"},
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.a": "A"}, "ms": {"t.ref.a": "A"},
           "zh-Hant": {"t.ref.d": "D"}})",
       "extra i18n zh-Hant locale has unknown keys"},
      // Reader failures: malformed text, trailing text, wrong shapes.
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.a": "A"}, "ms": {"t.ref.a": "A"}} x)", ""},
      {R"({"en": {"t.ref.a": "A"}, "zh": {"t.ref.a": "A"}, "ms": {"t.ref.a": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 68"},
      {R"({"en": ["t.ref.a"], "zh": {}, "ms": {}})", "invalid type: sequence, expected a map at line 1 column 7"},
      {R"(["en"])", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"en": {"t.ref.a": "A"})", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto result = register_extra_table(c.json);
    ASSERT_FALSE(result.has_value()) << c.json;
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    if (!c.error_prefix.empty()) {
      EXPECT_EQ(result.error(), c.error_prefix);
    }
  }
  for (std::string_view key : {"t.ref.a", "t.ref.b", "t.ref.c", "t.ref.d"}) {
    EXPECT_FALSE(has_key(key)) << key;
  }
}

TEST(RegisterExtraTable, ReaderMessagesCarryThePosition) {
  auto result = register_extra_table("{\"en\": {}, \"zh\": {}, \"ms\": {}}\nx");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(" at line 2 column "), std::string::npos) << result.error();
}

TEST(RegisterExtraTable, OptionalSectionsFallBackAndOtherSectionsAreIgnored) {
  ASSERT_TRUE(register_extra_table(R"({"en": {"t.opt.a": "en A"}, "zh": {"t.opt.a": "zh A"},
      "ms": {"t.opt.a": "ms A"}, "fr": {"t.opt.a": "fr A", "t.opt.fr": "only fr"}})"));
  EXPECT_EQ(translate_in(Language::TraditionalChinese, "t.opt.a"), "zh A");
  EXPECT_EQ(translate_in(Language::Tamil, "t.opt.a"), "en A");
  EXPECT_FALSE(has_key("t.opt.fr"));
  EXPECT_TRUE(has_key("t.opt.a"));
  EXPECT_TRUE(has_key("app.openFailed"));
}

TEST(RegisterExtraTable, LaterRegistrationWinsAndRepeatsAreHarmless) {
  const std::string_view first = R"({"en": {"t.re.a": "one"}, "zh": {"t.re.a": "一"}, "ms": {"t.re.a": "satu"}})";
  ASSERT_TRUE(register_extra_table(first));
  ASSERT_TRUE(register_extra_table(first));
  EXPECT_EQ(translate_in(Language::English, "t.re.a"), "one");
  ASSERT_TRUE(register_extra_table(R"({"en": {"t.re.a": "two"}, "zh": {"t.re.a": "二"}, "ms": {"t.re.a": "dua"}})"));
  EXPECT_EQ(translate_in(Language::English, "t.re.a"), "two");
  EXPECT_EQ(translate_in(Language::Malay, "t.re.a"), "dua");
}

TEST(RegisterExtraTable, ShortcutWordingBecomesCtrl) {
  ASSERT_TRUE(register_extra_table(R"({
    "en": {"t.cc.hint": "Ctrl/Cmd+Enter applies your text; Enter adds a new line."},
    "zh": {"t.cc.hint": "Ctrl/Cmd+Enter 应用；Ctrl/Cmd+Z 撤销"},
    "ms": {"t.cc.hint": "Ctrl/Cmd+Enter"}, "ta": {"t.cc.hint": "Ctrl/Cmd"}})"));
  EXPECT_EQ(translate_in(Language::English, "t.cc.hint"), "Ctrl+Enter applies your text; Enter adds a new line.");
  EXPECT_EQ(translate_in(Language::SimplifiedChinese, "t.cc.hint"), "Ctrl+Enter 应用；Ctrl+Z 撤销");
  EXPECT_EQ(translate_in(Language::Tamil, "t.cc.hint"), "Ctrl");
}

TEST(ReleaseLabel, AddsTheAlphaWordToZeroVersionsOnly) {
  struct Case {
    std::string_view version;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0.1.9", "0.1.9 Alpha"},
      {"0.1.9+win.64", "0.1.9+win.64 Alpha"},
      {"0.0.0", "0.0.0 Alpha"},
      {"0.10.20+a-b", "0.10.20+a-b Alpha"},
      {"0.1.9+", "0.1.9+"},
      {"0.1.9+a..b", "0.1.9+a..b"},
      {"0.1.9+a_b", "0.1.9+a_b"},
      {"0.1.9+a+b", "0.1.9+a+b"},
      {"0.01.9", "0.01.9"},
      {"0.1.09", "0.1.09"},
      {"0.1", "0.1"},
      {"0.1.9.1", "0.1.9.1"},
      {"1.0.0", "1.0.0"},
      {"00.1.9", "00.1.9"},
      {"0.1.9-rc.1", "0.1.9-rc.1"},
      {"0..9", "0..9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_label(c.version, Language::English), c.expected) << c.version;
  }
  // Languages without their own word fall back to English.
  EXPECT_EQ(release_label("0.1.9", Language::Tamil), "0.1.9 Alpha");
}

TEST(AppTables, EachRegistersWithTheSameKeysInAllFiveLanguages) {
  struct Case {
    std::string_view json;
    std::size_t keys;
    std::string_view prefix;
  };
  const Case cases[] = {
      {app_core::restart_table_json(), 8, "restart."},
      {app_core::pane_table_json(), 13, "pane."},
      {app_core::migration_table_json(), 4, "app."},
  };
  for (const Case& c : cases) {
    auto doc = read_section_document(c.json);
    ASSERT_TRUE(doc) << doc.error();
    const TextTable& en = doc->at("en");
    EXPECT_EQ(en.size(), c.keys);
    for (Language language : all_languages) {
      auto it = doc->find(language.tag());
      ASSERT_NE(it, doc->end()) << language.tag();
      EXPECT_EQ(it->second.size(), en.size()) << language.tag();
      for (const auto& [key, text] : en) {
        EXPECT_TRUE(key.starts_with(c.prefix)) << key;
        ASSERT_TRUE(it->second.contains(key)) << language.tag() << " " << key;
        EXPECT_FALSE(it->second.at(key).empty());
      }
    }
    EXPECT_TRUE(register_extra_table(c.json));
  }
  EXPECT_EQ(translate_in(Language::English, "restart.error_title"), "Couldn't restart Orvo Photo");
  EXPECT_EQ(translate_in(Language::TraditionalChinese, "pane.split.edited"), "已編輯");
  // No text of these tables names a Windows screen.
  for (Language language : all_languages) {
    for (std::string_view key : {"restart.launch_failed", "app.identity.failed"}) {
      const std::string text = translate_in(language, key);
      for (std::string_view word : {"Start", "Windows", "taskbar", "开始", "開始"}) {
        EXPECT_EQ(text.find(word), std::string::npos) << language.tag() << " " << key << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace orvo::i18n
