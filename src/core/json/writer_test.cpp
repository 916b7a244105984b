#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/json/reader.h"

namespace orvo::core::json {
namespace {

TEST(JsonFloatText, ShortestDigitsWithFractionOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},        {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},              {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {123.456, "123.456"}, {1e20, "1e20"},      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},   {0.00001, "0.00001"}, {1e-6, "1e-6"},
      {0.0, "0.0"},         {-0.0, "-0.0"},      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(16777216.0f), "16777216.0");
  EXPECT_EQ(float_text(1e13f), "1e13");
  EXPECT_EQ(float_text(1e-5f), "0.00001");
  EXPECT_EQ(float_text(1e-6f), "0.000001");
  EXPECT_EQ(float_text(1e-7f), "1e-7");
}

TEST(JsonWrite, CompactAndPrettyForms) {
  Object inner;
  inner["x"] = Value(Array{Value(1), Value(-2), Value(0.5)});
  inner["e"] = Value(Array{});
  Object outer;
  outer["z"] = Value(std::move(inner));
  outer["a"] = Value("q\"\\\n\x01é");
  outer["n"] = Value();
  outer["o"] = Value(Object{});
  const Value v(std::move(outer));
  EXPECT_EQ(write(v), R"({"a":"q\"\\\n\u0001é","n":null,"o":{},"z":{"e":[],"x":[1,-2,0.5]}})");
  EXPECT_EQ(write(v, {.pretty = true}),
            "{\n"
            "  \"a\": \"q\\\"\\\\\\n\\u0001é\",\n"
            "  \"n\": null,\n"
            "  \"o\": {},\n"
            "  \"z\": {\n"
            "    \"e\": [],\n"
            "    \"x\": [\n"
            "      1,\n"
            "      -2,\n"
            "      0.5\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonWrite, NonFiniteFloatsBecomeNull) {
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  TextWriter w;
  w.begin_array();
  w.f64(std::nan(""));
  w.f32(std::numeric_limits<float>::infinity());
  w.end_array();
  EXPECT_EQ(w.take(), "[null,null]");
}

// Emits a random document through any writer: the same seed gives the same
// calls, so a text writer and a counting writer see one document.
template <class W>
void emit(W& w, std::mt19937_64& rng, int depth) {
  static const char* const strings[] = {"", "plain", "q\"uote", "back\\slash", "tab\tnew\nline\r\b\f",
                                        "\x01\x1f\x7f", "é 日本 ✓", "\xF0\x9F\x8E\x9E"};
  static const float floats[] = {0.1f, -0.0f, 1e-45f, 3.4028235e38f, 16777216.0f, std::nanf(""),
                                 -std::numeric_limits<float>::infinity()};
  const unsigned pick = static_cast<unsigned>(rng() % (depth > 3 ? 9 : 11));
  switch (pick) {
    case 0: w.null(); break;
    case 1: w.boolean((rng() & 1) != 0); break;
    case 2: w.u64(rng() >> (rng() % 64)); break;
    case 3: w.i64(rng() % 2 ? std::numeric_limits<std::int32_t>::min() : -static_cast<std::int64_t>(rng() >> 1)); break;
    case 4: w.f32(floats[rng() % std::size(floats)]); break;
    case 5: w.f32(std::bit_cast<float>(static_cast<std::uint32_t>(rng()))); break;
    case 6: w.f64(std::bit_cast<double>(rng())); break;
    case 7:
    case 8: w.string(strings[rng() % std::size(strings)]); break;
    case 9: {
      w.begin_array();
      for (unsigned n = rng() % 5; n > 0; --n) emit(w, rng, depth + 1);
      w.end_array();
      break;
    }
    default: {
      w.begin_object();
      for (unsigned n = rng() % 5; n > 0; --n) {
        w.key(strings[rng() % std::size(strings)]);
        emit(w, rng, depth + 1);
      }
      w.end_object();
    }
  }
}

TEST(JsonCount, SizeAndCaptureCountsEqualTheCompactLength) {
  for (std::uint64_t seed = 1; seed <= 1200; ++seed) {
    std::mt19937_64 a(seed), b(seed), c(seed);
    TextWriter text;
    emit(text, a, 0);
    TextWriter size = TextWriter::size_count();
    emit(size, b, 0);
    TextWriter capture = TextWriter::capture_count();
    emit(capture, c, 0);
    const std::string out = text.take();
    ASSERT_EQ(size.counted().value(), out.size()) << out;
    ASSERT_EQ(capture.counted().value(), out.size()) << out;
  }
}

TEST(JsonCount, CaptureLimitAndSizeOverflow) {
  // A string member whose compact text is exactly the capture limit passes;
  // one more byte fails, and the failure sticks.
  const std::string body(analysis_capture_limit_bytes - 2, 'x');
  TextWriter exact = TextWriter::capture_count();
  exact.string(body);
  EXPECT_EQ(exact.counted().value(), analysis_capture_limit_bytes);
  TextWriter over = TextWriter::capture_count();
  over.string(body + "y");
  ASSERT_FALSE(over.counted().has_value());
  EXPECT_EQ(over.counted().error().message, "analysis capture limit");
  TextWriter later = TextWriter::capture_count(analysis_capture_limit_bytes);
  later.null();
  EXPECT_EQ(later.counted().error().message, "analysis capture limit");

  TextWriter near = TextWriter::size_count(std::numeric_limits<std::uint64_t>::max() - 4);
  near.boolean(true);
  EXPECT_EQ(near.counted().value(), std::numeric_limits<std::uint64_t>::max());
  TextWriter overflow = TextWriter::size_count(std::numeric_limits<std::uint64_t>::max() - 4);
  overflow.boolean(false);
  ASSERT_FALSE(overflow.counted().has_value());
  EXPECT_EQ(overflow.counted().error().message, "metadata overflow");
  overflow.null();
  EXPECT_EQ(overflow.counted().error().message, "metadata overflow");
}

TEST(JsonCount, TextWritersCannotFail) {
  TextWriter w({.pretty = true});
  w.string(std::string(analysis_capture_limit_bytes + 1, 'x'));
  EXPECT_EQ(w.text().size(), analysis_capture_limit_bytes + 3);
}

}  // namespace
}  // namespace orvo::core::json
