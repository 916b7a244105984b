#include <gtest/gtest.h>

#include <cmath>

#include "psd/engine_data.h"

namespace orvo::psd {
namespace {

using namespace std::literals;
using V = EngineDataValue;
using B = std::vector<std::uint8_t>;

B bytes(std::string_view s) { return B(s.begin(), s.end()); }
std::expected<V, EngineDataError> parse(std::string_view s) { return parse_engine_data(bytes(s)); }
std::string text(const B& b) { return std::string(b.begin(), b.end()); }

TEST(EngineDataParse, EmptyInputsAreNull) {
  for (std::string_view s : {std::string_view(""), std::string_view(" \t\r\n"), std::string_view("\0\0\0", 3)})
    EXPECT_TRUE(parse(s)->is_null());
}

TEST(EngineDataParse, Structures) {
  // A name first opens an implicit root that is never closed.
  auto implicit = parse("/A 1 /B (\xFE\xFF\x00x)"sv);
  ASSERT_TRUE(implicit.has_value());
  EXPECT_EQ(*implicit, V::dictionary({{"A", V::number(1)}, {"B", V::string("x")}}));

  auto dup = parse("<< /A 1 /C 3 /A 2 >>");
  EXPECT_EQ(*dup, V::dictionary({{"A", V::number(2)}, {"C", V::number(3)}}));

  auto names = parse("<< /V /nil /W /Name /T true /F false /N null >>");
  EXPECT_EQ(*names, V::dictionary({{"V", V::null()},
                                   {"W", V::string("/Name")},
                                   {"T", V::boolean(true)},
                                   {"F", V::boolean(false)},
                                   {"N", V::null()}}));

  EXPECT_EQ(*parse("[ 1 2.5 ]"), V::array({V::number(1), V::number(2.5)}));
  // A closing bracket of the other kind closes the container all the same.
  EXPECT_EQ(*parse("[ 1 >>"), V::array({V::number(1)}));
  // The last of several top-level containers wins.
  EXPECT_EQ(*parse("[ 1 ] [ 2 ]"), V::array({V::number(2)}));
}

TEST(EngineDataParse, Failures) {
  for (std::string_view s : {"1", "<< 1 >>", "]", "[ /A ]", "<< /A >>", "(", "(\xFE\xFF\x00", "(\xFE\xFF\\"}) {
    auto r = parse(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_EQ(r.error().message, "Invalid data") << s;
  }
  EXPECT_EQ(parse("<< /A (xy) >>").error().message, "Invalid utf-16 BOM");
  EXPECT_EQ(*parse("<< /A () >>"), V::dictionary({{"A", V::string("")}}));
  std::string deep(100000, '[');
  EXPECT_EQ(parse(deep).error().message, "Nesting too deep");
}

TEST(EngineDataParse, StringsAndEscapes) {
  // Escaped parentheses inside the code units.
  auto r = parse(std::string_view("<< /S (\xFE\xFF\x00\\)\x00\\() >>", 17));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->get("S"), V::string(")("));
  // An unescaped ")" as a low byte is data.
  auto low = parse(std::string_view("<< /S (\xFE\xFF\x01)) >>", 14));
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(*low->get("S"), V::string("\xC4\xA9"));
}

TEST(EngineDataParse, Numbers) {
  struct Case {
    std::string_view token;
    double value;
  };
  for (auto [tok, value] : {Case{"12", 12}, Case{"-.5", -0.5}, Case{"1.2.3", 1.2}, Case{"5.", 5}, Case{"1-2", 1}}) {
    auto r = parse("[ " + std::string(tok) + " ]");
    ASSERT_TRUE(r.has_value()) << tok;
    EXPECT_EQ(*r->as_array()->at(0).as_number(), value) << tok;
  }
  for (std::string_view tok : {"--1", "-", "."}) {
    auto r = parse("[ " + std::string(tok) + " ]");
    EXPECT_TRUE(std::isnan(*r->as_array()->at(0).as_number())) << tok;
  }
}

TEST(EngineDataParse, JunkAfterResultIsSkipped) {
  ::testing::internal::CaptureStderr();
  auto r = parse("<< /A 1 >>junk");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*r, V::dictionary({{"A", V::number(1)}}));
  EXPECT_EQ(err, "Invalid token 'j' (106) at 11\nInvalid token 'u' (117) at 12\nInvalid token 'n' (110) at 13\n"
                 "Invalid token 'k' (107) at 14\n");

  // A long run of junk is reported a few bytes at a time, not per byte.
  ::testing::internal::CaptureStderr();
  auto many = parse("<< >>" + std::string(10000, '#'));
  const std::string lots = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(many.has_value());
  EXPECT_LT(std::count(lots.begin(), lots.end(), '\n'), 20);
}

TEST(EngineDataWrite, LayoutExample) {
  V root = V::dictionary(
      {{"EngineDict", V::dictionary({{"Editor", V::dictionary({{"Text", V::string("Hi")}})}})},
       {"FontSet", V::array({V::dictionary({{"Name", V::string("A")}, {"Script", V::number(0)}})})}});
  const std::string expect =
      "\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text (\xFE\xFF\x00H\x00i)\n"
      "\t\t>>\n\t>>\n\t/FontSet [\n\t<<\n\t\t/Name (\xFE\xFF\x00"
      "A)\n\t\t/Script 0\n\t>>\n\t]\n>>"s;
  const std::string got = text(serialize_engine_data(root));
  EXPECT_EQ(got, expect);
  EXPECT_EQ(*parse_engine_data(serialize_engine_data(root)), root);
}

TEST(EngineDataWrite, RealForm) {
  struct Case {
    double v;
    std::string_view text;
  };
  for (auto [v, t] : {Case{12, "12.0"}, Case{0.5, ".5"}, Case{0.125, ".125"}, Case{1.0 / 3, ".33333"},
                      Case{2.0 / 3, ".66667"}, Case{-0.25, "-0.25"}, Case{-0.04, "-.04"}, Case{1e-6, "0.0"},
                      Case{-1e-6, "-0.0"}, Case{100, "100.0"}, Case{0.05, "0.05"}, Case{-0.005, "-.005"}}) {
    EXPECT_EQ(engine_real_text(v), t) << v;
  }
}

TEST(EngineDataWrite, NumberRulesAndKeyOrder) {
  auto ser = [](V v) { return text(serialize_engine_data(V::dictionary({{"K", std::move(v)}}))); };
  auto under = [](std::string_view key, V v) {
    return text(serialize_engine_data(V::dictionary({{std::string(key), std::move(v)}})));
  };
  EXPECT_EQ(under("Leading", V::number(7)), "\n\n<<\n\t/Leading 7.0\n>>");
  EXPECT_EQ(under("Other", V::number(7)), "\n\n<<\n\t/Other 7\n>>");
  EXPECT_EQ(ser(V::number(2147483648.0)), "\n\n<<\n\t/K 2147483648.0\n>>");
  EXPECT_EQ(ser(V::number(-0.0)), "\n\n<<\n\t/K 0\n>>");
  EXPECT_EQ(under("Values", V::array({V::number(1), V::number(0.5)})), "\n\n<<\n\t/Values [ 1.0 .5 ]\n>>");
  EXPECT_EQ(under("RunLengthArray", V::array({V::number(3), V::number(4)})),
            "\n\n<<\n\t/RunLengthArray [ 3 4 ]\n>>");
  EXPECT_EQ(ser(V::array({})), "\n\n<<\n\t/K [ ]\n>>");
  EXPECT_EQ(under("99", V::string("/Name")), "\n\n<<\n\t/99 /Name\n>>");
  EXPECT_EQ(under("W", V::string("/N")), "\n\n<<\n\t/W (\xFE\xFF\x00/\x00N)\n>>"s);
  EXPECT_EQ(ser(V::string("\xE2\xA0\xA8")), "\n\n<<\n\t/K (\xFE\xFF\\(\\()\n>>");

  V order = V::dictionary({{"a", V::null()}, {"98", V::null()}, {"b", V::null()}, {"99", V::null()}});
  EXPECT_EQ(text(serialize_engine_data(order)), "\n\n<<\n\t/99 null\n\t/98 null\n\t/a null\n\t/b null\n>>");
}

}  // namespace
}  // namespace orvo::psd
