#include "core/ron/ron.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace orvo::core::ron {
namespace {

using Map = std::vector<std::pair<std::string, std::string>>;

TEST(RonStringMap, ReadsTheStoreShapes) {
  struct Case {
    std::string text;
    Map expected;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {"  {  }  ", {}},
      {R"({"a":"1"})", {{"a", "1"}}},
      {"{\r\n    \"a\": \"1\",\r\n    \"b\": \"2\",\r\n}", {{"a", "1"}, {"b", "2"}}},
      {"// lead\n{ /* a /* nested */ comment */ \"k\" : r#\"raw \"quoted\"\"# } // tail", {{"k", "raw \"quoted\""}}},
      {R"({"e": "\"\\\n\t\u{e9}\x41"})", {{"e", "\"\\\n\t\xC3\xA9" "A"}}},
      {"{r\"k\":r\"v\\n\"}", {{"k", "v\\n"}}},
  };
  for (const auto& c : cases) {
    auto r = read_string_map(c.text, DuplicateKeys::Refuse);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(RonStringMap, RefusesWhatIsNotAStringMap) {
  const std::vector<std::string> bad = {
      "",
      "[]",
      R"({"a":1})",
      R"({1:"a"})",
      R"({"a":"1"} x)",
      R"({"a":"1"} {})",
      R"({"a" "1"})",
      R"({"a":"1",,})",
      R"({"a":"1")",
      "{\"a\":\"1\"} /* open",
      R"({"a":"\q"})",
      R"({"a":"\u{d800}"})",
      R"({"a":'c'})",
      std::string("{\"a\":\"\xff\"}"),
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(read_string_map(text, DuplicateKeys::Refuse).has_value()) << text;
  }
}

TEST(RonStringMap, DuplicateKeysAreRefusedOrLastWins) {
  const std::string text = R"({"a":"1","b":"2","a":"3"})";
  auto refused = read_string_map(text, DuplicateKeys::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "duplicate storage key");

  auto tolerant = read_string_map(text, DuplicateKeys::LastWins);
  ASSERT_TRUE(tolerant.has_value());
  EXPECT_EQ(*tolerant, (Map{{"a", "3"}, {"b", "2"}}));
}

TEST(RonValue, NestingLimitBoundsDepth) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(128)).has_value());
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "exceeded the nesting limit");
  // Deep input far beyond the limit fails instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
  EXPECT_FALSE(parse(std::string(100000, '(') + "1").has_value());
}

TEST(RonValue, ReadsStructsOptionsNumbersAndLists) {
  auto v = parse("NativeSettings(a:Some(\"x\"),b:None,c:[1,-2,0x1F,1_000,2.5,-1e3,1.],d:{\"k\":()},e:true,f:(1,\"t\"))");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_EQ(v->kind, Value::Kind::Struct);
  EXPECT_EQ(v->name, "NativeSettings");
  ASSERT_EQ(v->fields.size(), 6u);
  EXPECT_EQ(v->fields[0].value, Value::some(Value::string("x")));
  EXPECT_EQ(v->fields[1].value, Value::none());
  EXPECT_EQ(v->fields[2].value,
            Value::list({Value::unsigned_integer(1), Value::signed_integer(-2), Value::unsigned_integer(31),
                         Value::unsigned_integer(1000), Value::float_value(2.5), Value::float_value(-1000.0),
                         Value::float_value(1.0)}));
  EXPECT_EQ(v->fields[3].value, Value::map({{Value::string("k"), Value::unit()}}));
  EXPECT_EQ(v->fields[4].value, Value::boolean_value(true));
  EXPECT_EQ(v->fields[5].value.kind, Value::Kind::Tuple);
}

TEST(RonValue, RefusesNumbersOutOfRange) {
  for (const char* text : {"18446744073709551616", "-9223372036854775809", "1e999", "inf", "-inf", "NaN", "1x",
                           "0x", "1e", "+", "."}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  EXPECT_EQ(parse("18446744073709551615").value(), Value::unsigned_integer(18446744073709551615ull));
  EXPECT_EQ(parse("-9223372036854775808").value(), Value::signed_integer(INT64_MIN));
}

TEST(RonWriter, CompactFormRoundTrips) {
  const Value record = Value::structure({
      {"language", Value::string("en")},
      {"skin", Value::string("dark")},
      {"recent_files", Value::list({})},
      {"last_open_dir", Value::none()},
      {"extra", Value::map({})},
  });
  EXPECT_EQ(write_compact(record).value(),
            R"((language:"en",skin:"dark",recent_files:[],last_open_dir:None,extra:{}))");

  const Value rich = Value::structure({
      {"s", Value::string(std::string("q\"b\\n\n\x01\x7f\0z", 10))},
      {"o", Value::some(Value::string("C:\\dir\\"))},
      {"f", Value::list({Value::float_value(1.0), Value::float_value(0.1), Value::float_value(1e100),
                         Value::signed_integer(-5)})},
      {"m", Value::map({{Value::string("k"), Value::unit()}, {Value::string("l"), Value::boolean_value(false)}})},
  });
  auto text = write_compact(rich);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto back = parse(*text);
  ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().text();
  EXPECT_EQ(*back, rich);
}

TEST(RonWriter, RefusesNonFiniteAndTooDeepValues) {
  EXPECT_FALSE(write_compact(Value::float_value(std::numeric_limits<double>::infinity())).has_value());
  Value v = Value::unit();
  for (int i = 0; i < 129; ++i) v = Value::list({std::move(v)});
  EXPECT_FALSE(write_compact(v).has_value());
  EXPECT_TRUE(write_compact(v.items.front()).has_value());
}

TEST(RonWriter, PrettyStringMapReadsBack) {
  const Map entries = {{"orvo.settings", "(language:\"en\")"}, {"k\n", "v\\"}};
  const std::string text = write_pretty_string_map(entries);
  EXPECT_EQ(text.substr(0, 7), "{\r\n    ");
  EXPECT_NE(text.find("\"orvo.settings\": \"(language:\\\"en\\\")\",\r\n"), std::string::npos);
  EXPECT_EQ(read_string_map(text, DuplicateKeys::Refuse).value(), entries);
}

TEST(RonUtf8, RejectsMalformedSequences) {
  EXPECT_TRUE(core::valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xFF"}) {
    EXPECT_FALSE(core::valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
}

}  // namespace
}  // namespace orvo::core::ron

namespace orvo::core::ron {
namespace {

TEST(RonValue, SeparatorsAndTrailingCommas) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"[1, 2,]", ""},
      {"{\"a\": 1,}", ""},
      {"(1, 2,)", ""},
      {"(a: 1, b: 2,)", ""},
      {"[1 2]", "expected ',' or ']' in a list"},
      {"{\"a\": 1 \"b\": 2}", "expected ',' or '}' in a map"},
      {"(1 2)", "expected ',' or ')' in a tuple"},
      {"(a: 1 b: 2)", "expected ',' or ')' in a struct"},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(v.has_value()) << c.text << ": " << v.error().text();
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(v.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvo::core::ron
