#include "engine/records/element_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orvo::engine::records {
namespace {

// Small records shaped like the engine's, built only for these tests.
struct HslChannel {
  float hue_shift = 0, saturation_shift = 0, luminance_shift = 0;
  bool operator==(const HslChannel&) const = default;
};
constexpr auto describe_json(std::type_identity<HslChannel>) {
  return json::record<HslChannel>("HslChannel", json::field("hue_shift", &HslChannel::hue_shift),
                                  json::field("saturation_shift", &HslChannel::saturation_shift),
                                  json::field("luminance_shift", &HslChannel::luminance_shift));
}

struct Edge {
  double u = 0, v = 0, peak = 0, competing_ratio = 0, polarity = 0, uncertainty_px = 0;
};
constexpr auto describe_json(std::type_identity<Edge>) {
  return json::record<Edge>("Edge", json::field("u", &Edge::u), json::field("v", &Edge::v),
                            json::field("peak", &Edge::peak),
                            json::field("competing_ratio", &Edge::competing_ratio),
                            json::field("polarity", &Edge::polarity),
                            json::field("uncertainty_px", &Edge::uncertainty_px));
}

struct DevelopParams {
  float exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  float dehaze = 0, clarity = 0, texture = 0;
};
constexpr auto describe_json(std::type_identity<DevelopParams>) {
  using D = DevelopParams;
  return json::record<D>(
      "DevelopParams", json::field("exposure", &D::exposure), json::field("contrast", &D::contrast),
      json::field("highlights", &D::highlights), json::field("shadows", &D::shadows),
      json::field("whites", &D::whites), json::field("blacks", &D::blacks),
      json::field("dehaze", &D::dehaze, haze_detail_amount).defaulted(),
      json::field("clarity", &D::clarity, haze_detail_amount).defaulted(),
      json::field("texture", &D::texture, haze_detail_amount).defaulted());
}

struct Authorized {
  std::string origin;
  std::uint32_t value = 0;
};
constexpr auto describe_json(std::type_identity<Authorized>) {
  return json::record<Authorized>("Authorized", json::field("origin", &Authorized::origin),
                                  json::field("value", &Authorized::value))
      .strict();
}

struct Holder {
  std::array<HslChannel, 8> hsl{};
  std::array<std::vector<std::optional<Edge>>, 2> source_edges;
  std::vector<std::uint32_t> ids;
  Digest rgba_sha256{};
  Digest raw_sha256{};
  std::optional<HslChannel> extra;
};
constexpr auto describe_json(std::type_identity<Holder>) {
  return json::record<Holder>("Holder", json::field("hsl", &Holder::hsl),
                              json::field("source_edges", &Holder::source_edges),
                              json::field("ids", &Holder::ids),
                              json::field("rgba_sha256", &Holder::rgba_sha256, digest_array),
                              json::field("raw_sha256", &Holder::raw_sha256, sha256_text),
                              json::field("extra", &Holder::extra));
}

template <class T>
std::string text_error(std::string_view json) {
  auto r = json::read_text<T>(json);
  return r ? std::string("accepted") : r.error().message;
}
template <class T>
std::string value_error(std::string_view json) {
  auto v = json::parse(json);
  if (!v) return "unparsed: " + v.error().to_string();
  auto r = json::read_value<T>(*v);
  return r ? std::string("accepted") : r.error().message;
}

const std::string zeros64(64, '0');
std::string hsl8() {
  std::string s = "[";
  for (int i = 0; i < 8; ++i) s += std::string(i ? "," : "") + "[0,0,0]";
  return s + "]";
}
std::string digest_array_text(int count, int value = 1) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(value);
  return s + "]";
}
std::string holder(const std::string& hsl, const std::string& edges, const std::string& digest,
                   const std::string& sha) {
  return "{\"hsl\":" + hsl + ",\"source_edges\":" + edges +
         ",\"ids\":[],\"rgba_sha256\":" + digest + ",\"raw_sha256\":\"" + sha +
         "\",\"extra\":null}";
}

TEST(CheckedF32, NarrowsWithinRangeAndRefusesWhatWouldChange) {
  struct Case {
    double in;
    bool ok;
    float out;
  };
  const Case cases[] = {
      {0.0, true, 0.0f}, {-0.0, true, 0.0f},   {100.0, true, 100.0f}, {-100.0, true, -100.0f},
      {100.5, false, 0}, {-100.01, false, 0},  {1e-50, false, 0},     {-1e-50, false, 0},
      {NAN, false, 0},   {INFINITY, false, 0}, {0.1, true, 0.1f},
  };
  for (const auto& c : cases) {
    auto r = narrow_checked_f32(c.in, -100, 100, "hazeDetail.invalidValue");
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
      if (c.out == 0.0f) {
        EXPECT_FALSE(std::signbit(*r)) << c.in;
      }
    } else {
      EXPECT_EQ(r.error(), "hazeDetail.invalidValue");
    }
  }
}

TEST(ElementForms, PositionalRecordLengths) {
  EXPECT_EQ(value_error<HslChannel>("[1,2]"),
            "invalid length 2, expected struct HslChannel with 3 elements");
  EXPECT_EQ(text_error<HslChannel>("[1,2]"),
            "invalid length 2, expected struct HslChannel with 3 elements");
  EXPECT_EQ(value_error<HslChannel>("[1,2,3,4]"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(text_error<HslChannel>("[1,2,3,4]"), "trailing characters");
  EXPECT_EQ(value_error<HslChannel>("[]"),
            "invalid length 0, expected struct HslChannel with 3 elements");
  EXPECT_EQ(value_error<Edge>("\"edge\""), "invalid type: string \"edge\", expected struct Edge");
}

TEST(ElementForms, DevelopParamsHazeAndDetail) {
  for (auto read : {&json::read_text<DevelopParams>,
                    +[](std::string_view t, const json::DefaultCodec<DevelopParams>&c) {
                      return json::read_value<DevelopParams>(*json::parse(t), c);
                    }}) {
    auto six = read("[1,2,3,4,5,6]", {});
    ASSERT_TRUE(six);
    EXPECT_EQ(six->blacks, 6.0f);
    EXPECT_EQ(six->dehaze, 0.0f);
    EXPECT_EQ(six->texture, 0.0f);
    EXPECT_EQ(read("[0,0,0,0,0,0,100.5,0,0]", {}).error().message, "hazeDetail.invalidValue");
    EXPECT_EQ(read("[0,0,0,0,0,0,0,1e-50,0]", {}).error().message, "hazeDetail.invalidValue");
    auto negzero = read("[0,0,0,0,0,0,-0.0,0,-0]", {});
    ASSERT_TRUE(negzero);
    EXPECT_FALSE(std::signbit(negzero->dehaze));
    EXPECT_FALSE(std::signbit(negzero->texture));
    EXPECT_EQ(read("[1,2,3,4,5]", {}).error().message,
              "invalid length 5, expected struct DevelopParams with 9 elements");
    auto object = read(
        R"({"exposure":1,"contrast":0,"highlights":0,"shadows":0,"whites":0,"blacks":0,"clarity":-100})",
        {});
    ASSERT_TRUE(object);
    EXPECT_EQ(object->clarity, -100.0f);
    EXPECT_EQ(object->dehaze, 0.0f);
    EXPECT_EQ(
        read(
            R"({"exposure":1,"contrast":0,"highlights":0,"shadows":0,"whites":0,"blacks":0,"texture":101})",
            {})
            .error()
            .message,
        "hazeDetail.invalidValue");
    EXPECT_EQ(
        read(
            R"({"exposure":1,"contrast":0,"highlights":0,"shadows":0,"whites":0,"blacks":0,"dehaze":null})",
            {})
            .error()
            .message,
        "invalid type: null, expected f64");
  }
  // The check runs after the number is read, so the text reader positions its
  // failure where the enclosing record stands.
  auto positioned = json::read_text<DevelopParams>("[0,0,0,0,0,0,100.5,0,0]");
  EXPECT_TRUE(positioned.error().position.has_value());
}

TEST(ElementForms, DigestsAndListsInsideARecord) {
  const std::string good_sha = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string edges =
      R"([[null,{"u":1,"v":2,"peak":3,"competing_ratio":4,"polarity":5,"uncertainty_px":6},[1,2,3,4,5,6]],[]])";
  const std::string ok = holder(hsl8(), edges, digest_array_text(32, 255), good_sha);
  for (auto r : {json::read_text<Holder>(ok), json::read_value<Holder>(*json::parse(ok))}) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->source_edges[0].size(), 3u);
    EXPECT_FALSE(r->source_edges[0][0]);
    EXPECT_EQ(r->source_edges[0][1]->uncertainty_px, 6.0);
    EXPECT_EQ(r->source_edges[0][2]->peak, 3.0);
    EXPECT_TRUE(r->source_edges[1].empty());
    EXPECT_EQ(r->rgba_sha256[31], 255);
    EXPECT_EQ(r->raw_sha256[0], 0x00);
    EXPECT_EQ(r->raw_sha256[1], 0x11);
    EXPECT_EQ(r->raw_sha256[15], 0xff);
    EXPECT_EQ(sha256_hex(r->raw_sha256), good_sha);
    EXPECT_TRUE(r->ids.empty());
  }
  // Round trip through the writer keeps the digest forms.
  auto back = json::read_text<Holder>(json::write_text(*json::read_text<Holder>(ok)));
  ASSERT_TRUE(back);
  EXPECT_EQ(sha256_hex(back->raw_sha256), good_sha);

  struct Case {
    std::string json;
    std::string message;
  };
  std::string upper = good_sha;
  upper[20] = 'A';
  const Case cases[] = {
      {holder(hsl8(), edges, digest_array_text(32), upper),
       "SHA-256 must be 64 lowercase hex digits"},
      {holder(hsl8(), edges, digest_array_text(32), good_sha.substr(1)),
       "SHA-256 must be 64 lowercase hex digits"},
      {holder(hsl8(), edges, digest_array_text(32), good_sha + "0"),
       "SHA-256 must be 64 lowercase hex digits"},
      {holder(hsl8(), edges, digest_array_text(31), good_sha),
       "invalid length 31, expected an array of length 32"},
      {holder(hsl8(), edges, digest_array_text(32, 256), good_sha),
       "invalid value: integer `256`, expected u8"},
      {holder("[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]", edges,
              digest_array_text(32), good_sha),
       "invalid length 7, expected an array of length 8"},
      {holder(hsl8(), "[[]]", digest_array_text(32), good_sha),
       "invalid length 1, expected an array of length 2"},
      {holder(hsl8(), "[[],5]", digest_array_text(32), good_sha),
       "invalid type: integer `5`, expected a sequence"},
      {holder(hsl8(), "[[\"edge\"],[]]", digest_array_text(32), good_sha),
       "invalid type: string \"edge\", expected struct Edge"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<Holder>(c.json), c.message) << c.json;
    EXPECT_EQ(text_error<Holder>(c.json), c.message) << c.json;
  }
  // A digest text that is not a string.
  std::string number_sha = ok;
  number_sha.replace(number_sha.find("\"" + good_sha + "\""), good_sha.size() + 2, "7");
  EXPECT_EQ(value_error<Holder>(number_sha), "invalid type: integer `7`, expected a string");
  // More than 32 bytes, more than 8 channels.
  EXPECT_EQ(value_error<Digest>(digest_array_text(33)),
            "invalid length 33, expected fewer elements in array");
  EXPECT_EQ(text_error<Digest>(digest_array_text(33)), "trailing characters");
}

TEST(ElementForms, StrictAuthorizedAgainstTolerantChannel) {
  EXPECT_EQ(value_error<Authorized>(R"({"origin":"a","value":1,"note":true})"),
            "unknown field `note`, expected `origin` or `value`");
  EXPECT_EQ(text_error<Authorized>(R"({"note":true,"origin":"a","value":1})"),
            "unknown field `note`, expected `origin` or `value`");
  auto channel = json::read_text<HslChannel>(
      R"({"hue_shift":1,"note":{"x":[1]},"saturation_shift":2,"luminance_shift":3})");
  ASSERT_TRUE(channel);
  EXPECT_EQ(*channel, (HslChannel{1, 2, 3}));
  EXPECT_EQ(value_error<HslChannel>(R"({"hue_shift":1})"), "missing field `saturation_shift`");
  EXPECT_EQ(value_error<HslChannel>(R"({"hue_shift":1,"saturation_shift":1})"),
            "missing field `luminance_shift`");
  EXPECT_EQ(text_error<HslChannel>(R"({"hue_shift":1,"hue_shift":1})"),
            "duplicate field `hue_shift`");
}

}  // namespace
}  // namespace orvo::engine::records
