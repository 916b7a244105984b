#include "core/json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace orvo::core::json {
namespace {

// --- Test records -----------------------------------------------------------

struct Channel {
  float hue = 0, saturation = 0, luminance = 0;
  bool operator==(const Channel&) const = default;
};
constexpr auto describe_json(std::type_identity<Channel>) {
  return record<Channel>("HslChannel", field("hue_shift", &Channel::hue),
                         field("saturation_shift", &Channel::saturation),
                         field("luminance_shift", &Channel::luminance));
}

struct Pair2 {
  std::string origin;
  std::uint32_t value = 0;
};
constexpr auto describe_json(std::type_identity<Pair2>) {
  return record<Pair2>("Authorized", field("origin", &Pair2::origin), field("value", &Pair2::value)).strict();
}

struct One {
  bool a = false;
};
constexpr auto describe_json(std::type_identity<One>) { return record<One>("Polygon", field("a", &One::a)).strict(); }

struct Three {
  bool a = false, b = false, c = false;
};
constexpr auto describe_json(std::type_identity<Three>) {
  return record<Three>("Three", field("a", &Three::a), field("b", &Three::b), field("c", &Three::c)).strict();
}

struct Empty {};
constexpr auto describe_json(std::type_identity<Empty>) { return record<Empty>("Empty").strict(); }

struct AllDefault {
  std::optional<double> x;
  std::uint8_t y = 0;
};
constexpr auto describe_json(std::type_identity<AllDefault>) {
  return record<AllDefault>("AllDefault", field("x", &AllDefault::x).defaulted(),
                            field("y", &AllDefault::y).defaulted([] { return std::uint8_t{7}; }));
}

enum class Mode { fast, slow };
}  // namespace

template <>
struct Describe<Mode> {
  static constexpr auto enumeration = json::enumeration<Mode>("Mode", {{Mode::fast, "fast"}, {Mode::slow, "slow"}});
};

namespace {

struct Inner {
  std::uint8_t level = 0;
  std::string label;
  bool operator==(const Inner&) const = default;
};
constexpr auto describe_json(std::type_identity<Inner>) {
  return record<Inner>("Inner", field("level", &Inner::level), field("label", &Inner::label)).strict();
}

std::expected<std::uint32_t, std::string> even_only(const std::uint32_t& v) {
  if (v % 2) return std::unexpected(std::string("sample.oddValue"));
  return v;
}
std::uint32_t same(const std::uint32_t& v) { return v; }

struct Sample {
  std::uint32_t id = 0;
  std::string name;
  double scale = 1.0;
  float gain = 0;
  bool on = false;
  std::optional<std::int32_t> offset;
  std::vector<Inner> items;
  std::array<std::uint16_t, 2> size{};
  std::tuple<double, std::string, bool> triple;
  std::map<std::string, double> extra;
  Mode mode = Mode::fast;
  std::optional<Value> payload;
  std::uint32_t even = 0;
  float bonus = 0;
  bool operator==(const Sample&) const = default;
};
constexpr auto describe_json(std::type_identity<Sample>) {
  return record<Sample>("Sample", field("id", &Sample::id), field("name", &Sample::name),
                        field("scale", &Sample::scale), field("gain", &Sample::gain), field("on", &Sample::on),
                        field("offset", &Sample::offset), field("items", &Sample::items),
                        field("size", &Sample::size), field("triple", &Sample::triple),
                        field("extra", &Sample::extra), field("mode", &Sample::mode),
                        field("payload", &Sample::payload).skip_if_none(),
                        field("even", &Sample::even, checked(&even_only, &same)),
                        field("bonus", &Sample::bonus).defaulted().skip_if_default())
      .strict();
}

// An internally tagged enumeration with three struct-like variants.
struct White {
  bool operator==(const White&) const = default;
};
struct Temperature {
  double kelvin = 0, tint = 0;
  bool operator==(const Temperature&) const = default;
};
struct Rgb {
  std::array<double, 3> rgb{};
  bool operator==(const Rgb&) const = default;
};
constexpr auto describe_json(std::type_identity<White>) { return variant_record<White>("Wire::White").strict(); }
constexpr auto describe_json(std::type_identity<Temperature>) {
  return variant_record<Temperature>("Wire::Temperature", field("kelvin", &Temperature::kelvin),
                                     field("tint", &Temperature::tint))
      .strict();
}
constexpr auto describe_json(std::type_identity<Rgb>) {
  return variant_record<Rgb>("Wire::Rgb", field("rgb", &Rgb::rgb)).strict();
}
using Colour = std::variant<White, Temperature, Rgb>;
struct ColourCodec {
  static constexpr auto d = tagged<Colour>("Wire", "mode", {"white", "temperature", "rgb"});
  template <class S>
  Status read(S& s, Colour& out) const {
    return d.read(s, out);
  }
  template <class W>
  void write(W& w, const Colour& v) const {
    d.write(w, v);
  }
};

// --- Helpers ------------------------------------------------------------------

// Reads through the text reader and, when the text parses, the value reader.
template <class T, class C = DefaultCodec<T>>
struct Both {
  std::expected<T, Error> text;
  std::optional<std::expected<T, Error>> value;
};
template <class T, class C = DefaultCodec<T>>
Both<T, C> read_both(std::string_view json, const C& codec = C{}) {
  Both<T, C> b{read_text<T>(json, codec), std::nullopt};
  if (auto v = parse(json)) b.value = read_value<T>(*v, codec);
  return b;
}

struct MessageCase {
  std::string json;
  std::string text_error;   // "" when the text reader accepts
  std::string value_error;  // "" when the value reader accepts; "-" when the text does not parse
};

template <class T, class C = DefaultCodec<T>>
void check_messages(const std::vector<MessageCase>& cases, const C& codec = C{}) {
  for (const auto& c : cases) {
    auto b = read_both<T>(c.json, codec);
    if (c.text_error.empty()) {
      EXPECT_TRUE(b.text.has_value()) << c.json << " -> " << b.text.error().to_string();
    } else {
      ASSERT_FALSE(b.text.has_value()) << c.json;
      EXPECT_EQ(b.text.error().to_string(), c.text_error) << c.json;
    }
    if (c.value_error == "-") {
      EXPECT_FALSE(b.value.has_value()) << c.json;
      continue;
    }
    ASSERT_TRUE(b.value.has_value()) << c.json;
    if (c.value_error.empty()) {
      EXPECT_TRUE(b.value->has_value()) << c.json << " -> " << b.value->error().to_string();
    } else {
      ASSERT_FALSE(b.value->has_value()) << c.json;
      EXPECT_EQ(b.value->error().to_string(), c.value_error) << c.json;
      EXPECT_FALSE(b.value->error().position.has_value());
    }
  }
}

// --- Message forms ---------------------------------------------------------------

TEST(JsonRecord, ObjectAndPositionalShapeMessages) {
  check_messages<Channel>({
      {R"({"hue_shift":1,"saturation_shift":2,"luminance_shift":3,"other":[{"x":null}]})", "", ""},
      {"[1,2,3]", "", ""},
      {"[1,2]", "invalid length 2, expected struct HslChannel with 3 elements at line 1 column 5",
       "invalid length 2, expected struct HslChannel with 3 elements"},
      {"[]", "invalid length 0, expected struct HslChannel with 3 elements at line 1 column 2",
       "invalid length 0, expected struct HslChannel with 3 elements"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8", "invalid length 4, expected fewer elements in array"},
      {R"({"hue_shift":1,"saturation_shift":2})", "missing field `luminance_shift` at line 1 column 36",
       "missing field `luminance_shift`"},
      {R"({"hue_shift":1})", "missing field `saturation_shift` at line 1 column 15",
       "missing field `saturation_shift`"},
      {R"({"hue_shift":1,"hue_shift":2,"saturation_shift":2,"luminance_shift":3})",
       "duplicate field `hue_shift` at line 1 column 26", ""},
      {R"("x")", "invalid type: string \"x\", expected struct HslChannel at line 1 column 3",
       "invalid type: string \"x\", expected struct HslChannel"},
      {"null", "invalid type: null, expected struct HslChannel at line 1 column 4",
       "invalid type: null, expected struct HslChannel"},
      {"true", "invalid type: boolean `true`, expected struct HslChannel at line 1 column 4",
       "invalid type: boolean `true`, expected struct HslChannel"},
      {"[1,\"a\\\"b\",3]", "invalid type: string \"a\\\"b\", expected f32 at line 1 column 9",
       "invalid type: string \"a\\\"b\", expected f32"},
      {"[1,null,3]", "invalid type: null, expected f32 at line 1 column 7", "invalid type: null, expected f32"},
      {"[1,[],3]", "invalid type: sequence, expected f32 at line 1 column 3",
       "invalid type: sequence, expected f32"},
      {"[1,{},3]", "invalid type: map, expected f32 at line 1 column 3", "invalid type: map, expected f32"},
      {"[1,1e300,3]", "invalid value: floating point `1e300`, expected f32 at line 1 column 8",
       "invalid value: floating point `1e300`, expected f32"},
      {"[1,2,3", "EOF while parsing a list at line 1 column 6", "-"},
  });
}

TEST(JsonRecord, StrictRecordsNameTheExpectedFields) {
  check_messages<Pair2>({
      {R"({"origin":"a","value":1})", "", ""},
      {R"({"origin":"a","value":1,"x":2})", "unknown field `x`, expected `origin` or `value` at line 1 column 27",
       "unknown field `x`, expected `origin` or `value`"},
      {R"({"Origin":"a"})", "unknown field `Origin`, expected `origin` or `value` at line 1 column 9",
       "unknown field `Origin`, expected `origin` or `value`"},
      {R"({"value":-1,"origin":"a"})", "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32"},
  });
  check_messages<Three>({{R"({"d":1})", "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4",
                          "unknown field `d`, expected one of `a`, `b`, `c`"}});
  check_messages<One>({{R"({"b":1})", "unknown field `b`, expected `a` at line 1 column 4",
                        "unknown field `b`, expected `a`"},
                       {"[]", "invalid length 0, expected struct Polygon with 1 element at line 1 column 2",
                        "invalid length 0, expected struct Polygon with 1 element"}});
  check_messages<Empty>({{"{}", "", ""},
                         {R"({"b":1})", "unknown field `b`, there are no fields at line 1 column 4",
                          "unknown field `b`, there are no fields"}});
}

TEST(JsonRecord, DefaultsAndOptionals) {
  auto a = read_text<AllDefault>("[]");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->x);
  EXPECT_EQ(a->y, 7);
  auto b = read_text<AllDefault>(R"({"x":null})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->x);
  auto c = read_text<AllDefault>(R"({"y":null})");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "invalid type: null, expected u8 at line 1 column 9");
  // An optional without a default still needs its position in the array form.
  struct Opt {
    std::optional<double> x;
    bool y = false;
  };
  static constexpr auto opt = record<Opt>("Opt", field("x", &Opt::x), field("y", &Opt::y));
  EXPECT_EQ(read_text<Opt>("[]", opt).error().message, "invalid length 0, expected struct Opt with 2 elements");
  EXPECT_TRUE(read_text<Opt>("[null, true]", opt));
  auto absent = read_text<Opt>(R"({"y": true})", opt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->x);
}

TEST(JsonRecord, ScalarAndContainerMessages) {
  check_messages<std::uint8_t>({
      {"255", "", ""},
      {"300", "invalid value: integer `300`, expected u8 at line 1 column 3", "invalid value: integer `300`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2", "invalid value: integer `-1`, expected u8"},
      {"1.5", "invalid type: floating point `1.5`, expected u8 at line 1 column 3",
       "invalid type: floating point `1.5`, expected u8"},
      {"1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3",
       "invalid type: floating point `1.0`, expected u8"},
      {"\"1\"", "invalid type: string \"1\", expected u8 at line 1 column 3", "invalid type: string \"1\", expected u8"},
  });
  check_messages<std::int32_t>({{"-2147483648", "", ""},
                                {"3000000000", "invalid value: integer `3000000000`, expected i32 at line 1 column 10",
                                 "invalid value: integer `3000000000`, expected i32"}});
  check_messages<std::uint64_t>({{"18446744073709551615", "", ""},
                                 {"-5", "invalid value: integer `-5`, expected u64 at line 1 column 2",
                                  "invalid value: integer `-5`, expected u64"}});
  check_messages<bool>({{"1", "invalid type: integer `1`, expected a boolean at line 1 column 1",
                         "invalid type: integer `1`, expected a boolean"}});
  check_messages<std::string>({{"false", "invalid type: boolean `false`, expected a string at line 1 column 5",
                                "invalid type: boolean `false`, expected a string"}});
  check_messages<std::vector<int>>({{"[]", "", ""},
                                    {"{}", "invalid type: map, expected a sequence at line 1 column 0",
                                     "invalid type: map, expected a sequence"}});
  check_messages<std::array<std::uint8_t, 2>>({
      {"[1]", "invalid length 1, expected an array of length 2 at line 1 column 3",
       "invalid length 1, expected an array of length 2"},
      {"[1,2,3]", "trailing characters at line 1 column 6", "invalid length 3, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected an array of length 2 at line 1 column 1",
       "invalid type: integer `5`, expected an array of length 2"},
  });
  check_messages<std::tuple<int, bool, std::string>>({
      {R"([1,true,"x"])", "", ""},
      {"[1]", "invalid length 1, expected a tuple of size 3 at line 1 column 3",
       "invalid length 1, expected a tuple of size 3"},
  });
  check_messages<std::filesystem::path>({{R"("/tmp/a b")", "", ""},
                                         {"1", "invalid type: integer `1`, expected path string at line 1 column 1",
                                          "invalid type: integer `1`, expected path string"}});
  check_messages<std::map<std::string, int>>({{R"({"b":1,"a":2})", "", ""},
                                              {"[]", "invalid type: sequence, expected a map at line 1 column 0",
                                               "invalid type: sequence, expected a map"}});
}

TEST(JsonRecord, UnitEnumerationMessages) {
  check_messages<Mode>({
      {R"("slow")", "", ""},
      {R"({"slow":null})", "", ""},
      {R"({ "slow" : null })", "", ""},
      {R"("medium")", "unknown variant `medium`, expected `fast` or `slow` at line 1 column 8",
       "unknown variant `medium`, expected `fast` or `slow`"},
      {R"("Slow")", "unknown variant `Slow`, expected `fast` or `slow` at line 1 column 6",
       "unknown variant `Slow`, expected `fast` or `slow`"},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"fast":null,"slow":null})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      {R"({"fast":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
  });
}

TEST(JsonRecord, CustomChecksFailWithTheirOwnText) {
  Sample s;
  s.even = 3;
  auto text = write_text(s);
  auto r = read_text<Sample>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sample.oddValue");
  EXPECT_TRUE(r.error().position.has_value());
  auto v = read_value<Sample>(*parse(text));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(), "sample.oddValue");
}

TEST(JsonRecord, TaggedEnumerationMessages) {
  check_messages<Colour>(
      {
          {R"({"mode":"white"})", "", ""},
          {R"(["white"])", "", ""},
          {R"({"tint":-3,"mode":"temperature","kelvin":5600})", "", ""},
          {R"(["rgb",[1,0.5,0]])", "", ""},
          {R"({"mode":"white","kelvin":5000})", "unknown field `kelvin`, there are no fields",
           "unknown field `kelvin`, there are no fields"},
          {R"(["white",1])", "invalid length 1, expected 0 elements in sequence",
           "invalid length 1, expected 0 elements in sequence"},
          {R"(["rgb",[1,1,1],2])", "invalid length 2, expected 1 element in sequence",
           "invalid length 2, expected 1 element in sequence"},
          {R"({"kelvin":5000,"tint":0})", "missing field `mode` at line 1 column 24", "missing field `mode`"},
          {"[]", "missing field `mode` at line 1 column 2", "missing field `mode`"},
          {R"({"mode":"temperature","mode":"rgb"})", "duplicate field `mode` at line 1 column 28",
           "missing field `rgb`"},
          {R"({"mode":"Temperature"})",
           "unknown variant `Temperature`, expected one of `white`, `temperature`, `rgb` at line 1 column 21",
           "unknown variant `Temperature`, expected one of `white`, `temperature`, `rgb`"},
          {R"({"mode":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
           "invalid type: integer `1`, expected variant identifier"},
          {R"("white")", "invalid type: string \"white\", expected internally tagged enum Wire at line 1 column 7",
           "invalid type: string \"white\", expected internally tagged enum Wire"},
          {"null", "invalid type: null, expected internally tagged enum Wire at line 1 column 4",
           "invalid type: null, expected internally tagged enum Wire"},
          {R"(["temperature",5600])", "invalid length 1, expected struct variant Wire::Temperature with 2 elements",
           "invalid length 1, expected struct variant Wire::Temperature with 2 elements"},
          {R"({"mode":"rgb","rgb":[1,1]})", "invalid length 2, expected an array of length 3",
           "invalid length 2, expected an array of length 3"},
          {R"({"mode":"rgb","rgb":[0,0,1],"rgb":[1,1,1]})", "duplicate field `rgb`", ""},
          {R"({"mode":"rgb","RGB":[0,0,1]})", "unknown field `RGB`, expected `rgb`",
           "unknown field `RGB`, expected `rgb`"},
      },
      ColourCodec{});
}

TEST(JsonRecord, ErrorsInsideBufferedVariantsArePositionedByTheEnclosingRecord) {
  struct Light {
    Colour colour;
  };
  static constexpr auto light = record<Light>("Light", field("colour", &Light::colour, ColourCodec{}));
  auto r = read_text<Light>(R"({"colour": ["white", 1]})", light);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid length 1, expected 0 elements in sequence at line 1 column 24");
}

// --- Round trips -------------------------------------------------------------------

Sample sample() {
  Sample s;
  s.id = 42;
  s.name = "tab\tquote\"é";
  s.scale = 0.1;
  s.gain = 0.1f;
  s.on = true;
  s.offset = -7;
  s.items = {{1, "one"}, {255, ""}};
  s.size = {640, 480};
  s.triple = {1e-7, "x", false};
  s.extra = {{"b", 2.5}, {"a", -1.0}};
  s.mode = Mode::slow;
  s.payload = *parse(R"({"k":[1,null,"v"]})");
  s.even = 8;
  s.bonus = 0;
  return s;
}

TEST(JsonRecord, RoundTripThroughBothReadersAndAllWriters) {
  const Sample s = sample();
  const std::string compact = write_text(s);
  EXPECT_EQ(compact,
            R"({"id":42,"name":"tab\tquote\"é","scale":0.1,"gain":0.1,"on":true,"offset":-7,)"
            R"("items":[{"level":1,"label":"one"},{"level":255,"label":""}],"size":[640,480],)"
            R"("triple":[1e-7,"x",false],"extra":{"a":-1.0,"b":2.5},"mode":"slow",)"
            R"("payload":{"k":[1,null,"v"]},"even":8})");
  for (const std::string& text : {compact, write_text(s, {.pretty = true}), write_text_sorted(s),
                                  write_text_sorted(s, {.pretty = true})}) {
    auto t = read_text<Sample>(text);
    ASSERT_TRUE(t) << text << "\n" << t.error().to_string();
    auto v = read_value<Sample>(*parse(text));
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(*t, s);
    EXPECT_EQ(*v, s);
  }
  // The sorted form goes through the value tree: keys sorted, f32 widened.
  const std::string sorted = write_text_sorted(s);
  EXPECT_LT(sorted.find("\"even\""), sorted.find("\"extra\""));
  EXPECT_NE(sorted.find("\"gain\":0.10000000149011612"), std::string::npos);
  // Omitted members: payload when none, bonus when default.
  Sample bare = s;
  bare.payload.reset();
  bare.bonus = 2;
  const std::string bare_text = write_text(bare);
  EXPECT_EQ(bare_text.find("payload"), std::string::npos);
  EXPECT_NE(bare_text.find("\"bonus\":2.0"), std::string::npos);
  EXPECT_EQ(*read_text<Sample>(bare_text), bare);
}

TEST(JsonRecord, PositionalFormReadsTheSameRecord) {
  const Sample s = sample();
  const std::string positional =
      R"([42,"tab\tquote\"é",0.1,0.1,true,-7,[[1,"one"],{"label":"","level":255}],[640,480],[1e-7,"x",false],)"
      R"({"b":2.5,"a":-1},{"slow":null},{"k":[1,null,"v"]},8])";
  auto t = read_text<Sample>(positional);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(*t, s);
  auto v = read_value<Sample>(*parse(positional));
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v, s);
  // Twelve elements: the thirteenth field has no default.
  auto short_form = read_value<Sample>(*parse(R"([1,"",1,1,true,null,[],[1,2],[1,"",true],{},"fast",null])"));
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message, "invalid length 12, expected struct Sample with 14 elements");
}

TEST(JsonRecord, TaggedRoundTrip) {
  for (const Colour& c : {Colour(White{}), Colour(Temperature{5600, -3}), Colour(Rgb{{1, 0.85, 0.6}})}) {
    const std::string text = write_text(c, {}, ColourCodec{});
    auto back = read_text<Colour>(text, ColourCodec{});
    ASSERT_TRUE(back) << text << " " << back.error().to_string();
    EXPECT_EQ(*back, c);
  }
  EXPECT_EQ(write_text(Colour(Temperature{5600, -3}), {}, ColourCodec{}),
            R"({"mode":"temperature","kelvin":5600.0,"tint":-3.0})");
}

TEST(JsonRecord, ReadFromContinuesInALargerText) {
  TextReader r(R"([1,2,3] [4,5,6])");
  Channel a, b;
  ASSERT_TRUE(read_from(r, a));
  ASSERT_TRUE(read_from(r, b));
  EXPECT_TRUE(r.end());
  EXPECT_EQ(b, (Channel{4, 5, 6}));
}

}  // namespace
}  // namespace orvo::core::json
