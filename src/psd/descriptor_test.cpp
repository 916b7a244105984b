#include <gtest/gtest.h>

#include "psd/descriptor.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

using testing::Bytes;
using B = std::vector<std::uint8_t>;

// A descriptor body (empty name, class "null") holding one item.
Bytes one_item(std::string_view key, std::string_view ostype, const Bytes& value) {
  Bytes d;
  d.ustr("", true).id("null").u32(1).id(key).str(ostype).raw(value);
  return d;
}

Result<DescriptorValue> read_one(std::string_view ostype, const Bytes& value) {
  const Bytes d = one_item("k   ", ostype, value);
  Reader r(d.b);
  auto desc = read_descriptor(r);
  if (!desc) return fail(desc.error());
  EXPECT_EQ(r.position(), d.size());
  return desc->items.at(0).value;
}

TEST(DescriptorRead, ValueKinds) {
  EXPECT_EQ(*read_one("long", Bytes().i32(-7)), DescriptorValue::integer(-7));
  EXPECT_EQ(*read_one("doub", Bytes().f64(2.5)), DescriptorValue::doub(2.5));
  EXPECT_EQ(*read_one("UnFl", Bytes().str("#Prc").f32(50.0f)), DescriptorValue::unit_double("Percent", 50.0));
  EXPECT_EQ(*read_one("UntF", Bytes().str("#Ang").f64(90)), DescriptorValue::unit_double("Angle", 90));
  EXPECT_EQ(*read_one("TEXT", Bytes().ustr("ab", true)), DescriptorValue::text("ab"));
  EXPECT_EQ(*read_one("enum", Bytes().id("BlnM").id("Mltp")), DescriptorValue::enumerated("BlnM.Mltp"));
  EXPECT_EQ(*read_one("enum", Bytes().id("a.b").id("c")), DescriptorValue::enumerated("a.b.c"));
  EXPECT_EQ(*read_one("bool", Bytes().u8(2)), DescriptorValue::boolean(true));
  EXPECT_EQ(*read_one("comp", Bytes().u32(1).u32(2)), DescriptorValue::large_integer(1, 2));
  EXPECT_EQ(*read_one("type", Bytes().ustr("n").id("Cls ")), DescriptorValue::class_value("n", "Cls "));
  EXPECT_EQ(*read_one("GlbC", Bytes().ustr("n").id("Cls ")), DescriptorValue::class_value("n", "Cls "));
  EXPECT_EQ(*read_one("alis", Bytes().i32(3).str("xyz")), DescriptorValue::alias("xyz"));
  EXPECT_EQ(*read_one("tdta", Bytes().i32(2).u8(9).u8(8)), DescriptorValue::raw_data({9, 8}));
  EXPECT_EQ(*read_one("VlLs", Bytes().i32(-1)), DescriptorValue::list({}));
  EXPECT_EQ(*read_one("VlLs", Bytes().i32(2).str("long").i32(1).str("doub").f64(0.5)),
            DescriptorValue::list({DescriptorValue::integer(1), DescriptorValue::doub(0.5)}));
  EXPECT_EQ(*read_one("Pth ", Bytes().i32(0).str("txtu").u32le(0).u32le(3).u16(0x6100).u16(0x6200).u16(0)),
            DescriptorValue::path("txtu", "ab"));
  EXPECT_EQ(*read_one("ObAr", Bytes().i32(16).ustr("", true).id("rationalPoint").i32(1).id("Hrzn").str("UnFl")
                                  .str("#Pxl").i32(2).f64(1.5).f64(2.5)),
            DescriptorValue::object_array({ObjectArrayItem{"Hrzn", {1.5, 2.5}}}));
  Descriptor inner;
  inner.class_id = "Clr ";
  inner.push("Rd  ", DescriptorValue::doub(1));
  EXPECT_EQ(*read_one("Objc", Bytes().ustr("", true).id("Clr ").u32(1).id("Rd  ").str("doub").f64(1)),
            DescriptorValue::descriptor(inner));
  EXPECT_EQ(*read_one("obj ", Bytes().i32(2).str("Enmr").ustr("").id("Lyr ").id("Ordn").id("Trgt").str("name")
                                  .ustr("").id("Lyr ").ustr("L1")),
            DescriptorValue::reference({RefEnumerated{"Ordn.Trgt"}, RefName{"L1"}}));
  EXPECT_EQ(*read_one("obj ", Bytes().i32(3).str("Idnt").i32(4).str("indx").i32(5).str("rele").ustr("").id("Lyr ")
                                  .u32(6)),
            DescriptorValue::reference({RefIdentifier{4}, RefIndex{5}, RefOffset{6}}));
}

TEST(DescriptorRead, TextsAndIds) {
  // A key with length 0 and the same key with length 4 read alike.
  Bytes a, b;
  a.u32(0).str("Clr ");
  b.u32(4).str("Clr ");
  Reader ra(a.b), rb(b.b);
  EXPECT_EQ(*read_class_id(ra), "Clr ");
  EXPECT_EQ(*read_class_id(rb), "Clr ");
  // Unicode strings: a final zero unit is a terminator, others stay.
  Bytes s1, s3;
  s1.u32(1).u16(0);
  s3.u32(3).u16('a').u16(0).u16('b');
  Reader r1(s1.b), r3(s3.b);
  EXPECT_EQ(*r1.read_unicode_string(), "");
  EXPECT_EQ(*r3.read_unicode_string(), std::string("a\0b", 3));
}

TEST(DescriptorRead, Refusals) {
  EXPECT_EQ(read_one("UntF", Bytes().str("#Xyz").f64(1)).error().to_string(), "Invalid units: #Xyz");
  EXPECT_EQ(read_one("obj ", Bytes().i32(1).str("zzzz")).error().to_string(),
            "Invalid descriptor reference type: zzzz");
  Bytes v;
  v.u32(15);
  Reader rv(v.b);
  EXPECT_EQ(read_versioned_descriptor(rv).error().to_string(), "Invalid descriptor version: 15");
  // An unlisted OSType names the offset just past it.
  Bytes pad;
  pad.zeros(500).str("Xxxx");
  Reader rp(pad.b);
  rp.set_position(504);
  EXPECT_EQ(read_descriptor_value(rp, "Xxxx").error().to_string(), "Invalid TySh descriptor OSType: Xxxx at 1f8");
  // Negative lengths never become huge sizes.
  EXPECT_FALSE(read_one("tdta", Bytes().i32(-5)).has_value());
  EXPECT_FALSE(read_one("alis", Bytes().i32(-5)).has_value());
  EXPECT_FALSE(read_one("enum", Bytes().i32(-1)).has_value());
  // A huge list count on short data ends at the data's end.
  EXPECT_EQ(read_one("VlLs", Bytes().i32(0x7FFFFFFF).str("long")).error().kind(),
            PsdCodecError::Kind::UnexpectedEndOfBuffer);
}

TEST(DescriptorRead, NestingIsBounded) {
  Bytes deep;
  for (int i = 0; i < 100000; ++i) deep.str("VlLs").i32(1);
  Bytes d;
  d.ustr("", true).id("null").u32(1).id("k   ").raw(deep);
  Reader r(d.b);
  auto res = read_descriptor(r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().to_string(), "Descriptor nesting too deep");
}

B write(const Descriptor& d) {
  Writer w;
  EXPECT_TRUE(write_versioned_descriptor(w, d).has_value());
  return w.take();
}

TEST(DescriptorWrite, Goldens) {
  Descriptor empty;
  empty.class_id = "RGBC";
  EXPECT_EQ(write(empty), (B{0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x52, 0x47, 0x42, 0x43, 0, 0, 0, 0}));

  auto key_bytes = [](std::string_view key) {
    Writer w;
    write_class_id(w, key);
    return w.take();
  };
  EXPECT_EQ(key_bytes("Clr "), (B{0, 0, 0, 0, 0x43, 0x6C, 0x72, 0x20}));
  EXPECT_EQ(key_bytes("list"), (B{0, 0, 0, 4, 'l', 'i', 's', 't'}));
  EXPECT_EQ(key_bytes("warp"), (B{0, 0, 0, 4, 0x77, 0x61, 0x72, 0x70}));
  EXPECT_EQ(key_bytes(""), (B{0, 0, 0, 0}));
  EXPECT_EQ(key_bytes("redFloat").size(), 12u);

  auto value_bytes = [](const DescriptorValue& v, std::string_view key = "k") {
    Writer w;
    EXPECT_TRUE(write_descriptor_value(w, v, key).has_value());
    return w.take();
  };
  EXPECT_EQ(value_bytes(DescriptorValue::text("")), (B{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(value_bytes(DescriptorValue::text("ab")), (B{0, 0, 0, 3, 0, 0x61, 0, 0x62, 0, 0}));
  EXPECT_EQ(value_bytes(DescriptorValue::enumerated("Mode")), (B{0, 0, 0, 0, 'M', 'o', 'd', 'e', 0, 0, 0, 0}));
  EXPECT_EQ(value_bytes(DescriptorValue::boolean(true)), (B{1}));
  B ang = {'#', 'A', 'n', 'g', 0x40, 0x56, 0x80, 0, 0, 0, 0, 0};
  EXPECT_EQ(value_bytes(DescriptorValue::unit_double("Angle", 90)), ang);
  Bytes mesh;
  mesh.u32(16).u32(1).u16(0).u32(13).str("rationalPoint").u32(1).u32(0).str("Hrzn").str("UnFl").str("#Pxl").u32(1)
      .f64(1.5);
  EXPECT_EQ(value_bytes(DescriptorValue::object_array({ObjectArrayItem{"Hrzn", {1.5}}}), "meshPoints"), mesh.b);
  EXPECT_EQ(value_bytes(DescriptorValue::path("txtu", "ab")),
            (B{0, 0, 0, 0x10, 't', 'x', 't', 'u', 0x10, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0x62, 0}));
}

TEST(DescriptorWrite, RefusalsLeaveNothingBehind) {
  struct Case {
    DescriptorValue value;
    std::string_view key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {DescriptorValue::reference({RefIndex{3}}), "null",
       "Invalid descriptor reference type for writing: Index(3)"},
      {DescriptorValue::object_array({}), "other", "Not implemented ObArType for: other"},
      {DescriptorValue::list({DescriptorValue::object_array({})}), "meshPoints",
       "Not implemented ObArType for: meshPoints[]"},
      {DescriptorValue::unit_double("Furlongs", 1), "Dstn", "Invalid units: Furlongs in Dstn"},
  };
  for (const auto& c : cases) {
    Descriptor d;
    d.class_id = "null";
    d.push(c.key, c.value);
    Writer w;
    w.write_u8(7);
    auto s = write_versioned_descriptor(w, d);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().to_string(), c.message);
    EXPECT_EQ(w.offset(), 1u);
  }
}

TEST(DescriptorWrite, RoundTripKeepsValuesAndNormalisesForms) {
  // Every kind the writer expresses reads back equal.
  Descriptor nested;
  nested.name = "inner";
  nested.class_id = "longClassName";
  nested.push("Nm  ", DescriptorValue::text("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
  Descriptor d;
  d.name = "root";
  d.class_id = "null";
  d.push("Objc", DescriptorValue::descriptor(nested))
      .push("list", DescriptorValue::list({DescriptorValue::integer(1), DescriptorValue::doub(-2.5),
                                           DescriptorValue::list({DescriptorValue::boolean(false)})}))
      .push("Untf", DescriptorValue::unit_double("Pixels", 3.25))
      .push("enum", DescriptorValue::enumerated("BlnM.Nrml"))
      .push("comp", DescriptorValue::large_integer(5, 6))
      .push("type", DescriptorValue::class_value("cls", "Cls "))
      .push("alis", DescriptorValue::alias("alias"))
      .push("raw ", DescriptorValue::raw_data({0, 1, 2, 255}))
      .push("meshPoints", DescriptorValue::object_array({ObjectArrayItem{"Hrzn", {1, 2}}}))
      .push("path", DescriptorValue::path("txtu", "p\xF0\x9F\x98\x80"))
      .push("refs", DescriptorValue::reference({RefEnumerated{"Ordn.Trgt"}, RefName{"Layer 1"}}))
      .push("Rd  ", DescriptorValue::doub(1))
      .push("Rd  ", DescriptorValue::doub(2));
  const B bytes = write(d);
  Reader r(bytes);
  auto back = read_versioned_descriptor(r);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(r.position(), bytes.size());
  EXPECT_EQ(write(*back), bytes);

  // Forms the writer normalises: GlbO, GlbC, UnFl, bool 2, ID length 4.
  Bytes in;
  in.u32(16).ustr("", false).u32(4).str("null").u32(3);
  in.id("a   ").str("GlbO").ustr("", true).id("null").u32(0);
  in.id("b   ").str("UnFl").str("#Pxl").f32(1.5f);
  in.id("c   ").str("bool").u8(2);
  Reader r2(in.b);
  auto got = read_versioned_descriptor(r2);
  ASSERT_TRUE(got.has_value());
  Bytes expect;
  expect.u32(16).ustr("", true).u32(0).str("null").u32(3);
  expect.id("a   ").str("Objc").ustr("", true).id("null").u32(0);
  expect.id("b   ").str("UntF").str("#Pxl").f64(1.5);
  expect.id("c   ").str("bool").u8(1);
  EXPECT_EQ(write(*got), expect.b);
}

TEST(DescriptorAccess, GetPushAndTypedLookups) {
  Descriptor d;
  d.push("Clr ", DescriptorValue::integer(1)).push("Clr ", DescriptorValue::integer(2));
  d.push("Clr ", DescriptorValue::integer(3));
  EXPECT_EQ(*d.get("Clr "), DescriptorValue::integer(1));
  EXPECT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.get("Clr"), nullptr);
  d.push("txt ", DescriptorValue::text("x")).push("b   ", DescriptorValue::boolean(true));
  EXPECT_EQ(d.get_number("Clr "), 1.0);
  EXPECT_EQ(d.get_number("txt "), std::nullopt);
  EXPECT_EQ(d.get_text("txt "), "x");
  EXPECT_EQ(d.get_bool("b   "), true);
  EXPECT_EQ(d.get_bool("Clr "), std::nullopt);
}

Descriptor desc(std::vector<DescriptorItem> items) {
  Descriptor d;
  d.items = std::move(items);
  return d;
}

TEST(DescriptorColor, ToColor) {
  auto hsb = desc({{"H   ", DescriptorValue::unit_double("Angle", 180)},
                   {"Strt", DescriptorValue::doub(50)},
                   {"Brgh", DescriptorValue::doub(100)}});
  EXPECT_EQ(*descriptor_to_color(hsb), PsdColor(ColorHsb{0.5, 50, 100}));
  const Descriptor back = color_to_descriptor(ColorHsb{0.5, 50, 100});
  EXPECT_EQ(back.class_id, "HSBC");
  EXPECT_EQ(*back.get("H   "), DescriptorValue::unit_double("Angle", 180));

  EXPECT_EQ(*descriptor_to_color(desc({{"H   ", DescriptorValue::unit_double("Percent", 50)}})),
            PsdColor(ColorHsb{0.5, 0, 0}));
  EXPECT_EQ(*descriptor_to_color(desc({{"H   ", DescriptorValue::doub(120)}})), PsdColor(ColorHsb{1.0, 0, 0}));
  EXPECT_EQ(descriptor_to_color(desc({{"H   ", DescriptorValue::unit_double("Pixels", 1)}})).error().to_string(),
            "Invalid units: Pixels");
  EXPECT_TRUE(std::holds_alternative<ColorHsb>(
      *descriptor_to_color(desc({{"Rd  ", DescriptorValue::doub(1)}, {"H   ", DescriptorValue::doub(1)}}))));
  EXPECT_EQ(*descriptor_to_color(desc({{"Rd  ", DescriptorValue::integer(255)}})), PsdColor(ColorRgb{255, 0, 0}));
  EXPECT_EQ(*descriptor_to_color(desc({{"Rd  ", DescriptorValue::text("x")}})), PsdColor(ColorRgb{0, 0, 0}));
  EXPECT_EQ(descriptor_to_color(desc({})).error().to_string(), "Unsupported color descriptor");
  EXPECT_EQ(descriptor_to_color(desc({{"Foo ", DescriptorValue::doub(1)}})).error().to_string(),
            "Unsupported color descriptor");
  const Descriptor none = color_to_descriptor(std::nullopt);
  EXPECT_EQ(none.class_id, "RGBC");
  EXPECT_EQ(none.items.size(), 3u);
  EXPECT_EQ(*none.get("Bl  "), DescriptorValue::doub(0));

  for (const PsdColor& c : {PsdColor(ColorRgb{1, 2, 3}), PsdColor(ColorFloatRgb{0.1, 0.2, 0.3}),
                            PsdColor(ColorCmyk{1, 2, 3, 4}), PsdColor(ColorLab{50, -3, 4}), PsdColor(ColorGray{7})}) {
    EXPECT_EQ(*descriptor_to_color(color_to_descriptor(c)), c);
  }
}

TEST(DescriptorUnits, Parsing) {
  EXPECT_EQ(*parse_units("Density"), Units::Density);
  EXPECT_EQ(parse_units("pixels").error().to_string(), "Invalid units: pixels");
  EXPECT_EQ(parse_units("Angle").error().to_string(), "Invalid units: Angle");
  EXPECT_EQ(*parse_units_or_number(DescriptorValue::integer(5)), (UnitsValue{5.0, Units::Pixels}));
  EXPECT_EQ(*parse_units_or_number(DescriptorValue::unit_double("Millimeters", 2.5)),
            (UnitsValue{2.5, Units::Millimeters}));
  EXPECT_EQ(parse_units_or_number(DescriptorValue::boolean(true)).error().to_string(),
            "Invalid units-or-number value: Boolean(true)");
  EXPECT_EQ(parse_units_value(DescriptorValue::doub(1)).error().to_string(), "Invalid units value: Double(1.0)");
}

}  // namespace
}  // namespace orvo::psd
