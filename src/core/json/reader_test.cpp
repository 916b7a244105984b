#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/json/writer.h"

namespace orvo::core::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // full text, with position
};

TEST(JsonParse, SyntaxErrorsCarryTheirTextAndPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().to_string(), c.error) << c.text;
  }
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct NumberCase {
    std::string text;
    Value expected;
  };
  const NumberCase cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(UINT64_MAX)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(INT64_MIN)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-5", Value(std::int64_t{-5})},
      {"1.0", Value(1.0)},
      {"1e308", Value(1e308)},
      {"1E2", Value(100.0)},
      {"2.5e-3", Value(0.0025)},
      {"1e-400", Value(0.0)},
      {"0.1", Value(0.1)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // "-0" is a float (negative zero), not an integer.
  auto z = parse("-0");
  ASSERT_TRUE(z && z->is_f64());
  EXPECT_TRUE(std::signbit(z->get_f64()));
}

TEST(JsonParse, DecimalNumbersAreCorrectlyRounded) {
  // The short-number path must agree with a full conversion on every input.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t = std::to_string(next() % 100000000);
    if (next() % 2) t += "." + std::to_string(next() % 10000000000ull);
    if (next() % 2) t += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    if (next() % 2) t = "-" + t;
    auto v = parse(t);
    ASSERT_TRUE(v) << t;
    double expected = 0;
    std::from_chars(t.data(), t.data() + t.size(), expected);
    ASSERT_EQ(v->as_f64(), expected) << t;
  }
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é😀"])");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(*a[2].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonParse, RepeatedKeysKeepTheLastAndMembersAreSorted) {
  auto v = parse(R"({"b": 1, "a": null, "b": 2})");
  ASSERT_TRUE(v);
  const auto& o = *v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->first, "a");
  EXPECT_TRUE(o.begin()->second.is_null());
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(*v->find("b"), Value(2));
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonParse, NestingLimitIs128Levels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse_strict(nested(128)));
  EXPECT_TRUE(parse_strict(nested(127)));
  // Objects count too.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(parse(objects).error().message, "recursion limit exceeded");
}

TEST(JsonStrict, RefusesNullNonFiniteAndRepeatedMembers) {
  const SyntaxCase cases[] = {
      {R"({"a":1,"a":1})", "duplicate JSON member: a at line 1 column 10"},
      {R"({"x":{"a":1},"y":{"\u0061":2,"a":3}})", "duplicate JSON member: a at line 1 column 32"},
      {"[1,null]", "explicit null is not allowed at line 1 column 7"},
      {R"({"x": null})", "explicit null is not allowed at line 1 column 10"},
      {"null", "explicit null is not allowed at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"1e309", "number out of range at line 1 column 5"},
      {"[1] 2", "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().to_string(), c.error) << c.text;
  }
}

TEST(JsonStrict, AcceptsWhatIsNotRefused) {
  auto v = parse_strict(R"({"a":{"b":1},"c":{"b":2},"A":"null","n":[18446744073709551615,-9223372036854775808,1e308]})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v->find("A"), Value("null"));
  const auto& n = *v->find("n")->as_array();
  EXPECT_TRUE(n[0].is_u64());
  EXPECT_TRUE(n[1].is_i64());
  EXPECT_EQ(n[2], Value(1e308));
}

TEST(JsonStrict, ReaderStopsAfterTheValueAndLeavesTheRestToTheCaller) {
  TextReader r("  [1, 2] tail", 128);
  auto v = read_strict_json_value(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(r.offset(), 8u);
  EXPECT_EQ(r.end().error().to_string(), "trailing characters at line 1 column 10");
}

TEST(JsonReader, SkipValueReturnsTheRawSpan) {
  TextReader r(R"(  {"a": [1, {"b": "x"}], "c": -1.5e3} , 7)");
  auto span = r.skip_value();
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, R"({"a": [1, {"b": "x"}], "c": -1.5e3})");
  TextReader bad("[1,]");
  EXPECT_EQ(bad.skip_value().error().message, "expected value");
}

TEST(JsonRoundTrip, WriteThenParseGivesTheSameValue) {
  const std::string texts[] = {
      R"({"a":[1,-2,3.5,true,false,null,"x\ny\u0001"],"b":{},"c":[],"d":1e300,"e":-0.0,"f":0.1})",
      R"([18446744073709551615,-9223372036854775808,1.7976931348623157e308,5e-324])",
  };
  for (const auto& t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << v.error().to_string();
    for (bool pretty : {false, true}) {
      auto again = parse(write(*v, {.pretty = pretty}));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *v);
    }
  }
}

}  // namespace
}  // namespace orvo::core::json
