#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace orvo::core::json
