#include <gtest/gtest.h>

#include "psd/additional_info.h"
#include "psd/additional_info/vector_keys.h"
#include "psd/descriptor.h"
#include "psd/psd_writer.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

using testing::Bytes;
using B = std::vector<std::uint8_t>;

Result<AdditionalInfo> read_block(std::string_view key, const Bytes& body) {
  AdditionalInfo info;
  Reader r(body.b);
  auto handled = read_additional_info(key, r, info, body.size());
  if (!handled) return fail(handled.error());
  EXPECT_TRUE(*handled);
  return info;
}

B write_block(std::string_view key, const AdditionalInfo& info) {
  Writer w;
  EXPECT_TRUE(write_vector_block(key, w, info));
  return w.take();
}

Bytes length_record(unsigned selector, unsigned count, unsigned code, unsigned flag) {
  Bytes b;
  b.u16(selector).u16(count).u16(code).u16(flag).zeros(18);
  return b;
}

Bytes knot(unsigned selector, double x, double y) {
  Bytes b;
  b.u16(selector);
  for (int i = 0; i < 3; ++i) b.i32(static_cast<std::int32_t>(y * 16777216)).i32(static_cast<std::int32_t>(x * 16777216));
  return b;
}

TEST(VectorMaskBlock, Reading) {
  EXPECT_EQ(read_block("vmsk", Bytes().u32(2).u32(0)).error().to_string(), "Invalid vmsk version");
  EXPECT_EQ(read_block("vmsk", Bytes().u32(3).u32(0).raw(knot(1, 0, 0))).error().to_string(), "Invalid vmsk section");
  EXPECT_EQ(read_block("vmsk", Bytes().u32(3).u32(0).u16(9).zeros(24)).error().to_string(), "Invalid vmsk section");

  Bytes body;
  body.u32(3).u32(5).raw(length_record(0, 3, 0xFFFF, 2));
  for (int i = 0; i < 5; ++i) body.raw(knot(i % 2 ? 2 : 1, 0.25, 0.75));
  body.raw(length_record(3, 0, 7, 1)).raw(knot(4, 1.5, 0)).zeros(10);
  auto info = read_block("vsms", body);
  ASSERT_TRUE(info) << info.error();
  const VectorMask& m = *info->vector_mask;
  EXPECT_EQ(m.invert, true);
  EXPECT_EQ(m.not_link, false);
  EXPECT_EQ(m.disable, true);
  EXPECT_FALSE(m.fill_starts_with_all_pixels.has_value());
  ASSERT_EQ(m.paths.size(), 2u);
  EXPECT_EQ(m.paths[0].knots.size(), 5u);
  EXPECT_EQ(m.paths[0].length_record_code, 4);
  EXPECT_TRUE(m.paths[0].length_record_flag);
  EXPECT_EQ(m.paths[0].knots[0].points, (std::vector<double>{0.25, 0.75, 0.25, 0.75, 0.25, 0.75}));
  EXPECT_TRUE(m.paths[1].open);
  EXPECT_EQ(m.paths[1].length_record_code, 4);

  // Written back: fill rule first, an initial fill rule with flag 0, codes
  // above 3 as FFFF.
  const B out = write_block("vmsk", *info);
  Bytes expect;
  expect.u32(3).u32(5).u16(6).zeros(24).u16(8).u16(0).zeros(22).raw(length_record(0, 5, 0xFFFF, 2));
  for (int i = 0; i < 5; ++i) expect.raw(knot(i % 2 ? 2 : 1, 0.25, 0.75));
  expect.raw(length_record(3, 1, 0xFFFF, 1)).raw(knot(4, 1.5, 0));
  EXPECT_EQ(out, expect.b);
  EXPECT_EQ(B(out.begin() + 8 + 26 + 26 + 26 + 2, out.begin() + 8 + 26 + 26 + 26 + 10),
            (B{0x00, 0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}));
}

TEST(VectorMaskBlock, Saturation) {
  AdditionalInfo info;
  VectorMask m;
  VectorSubpath p;
  p.knots.push_back(VectorKnot{true, {200, 0, 0, 0, 0, 0}});
  m.paths.push_back(p);
  info.vector_mask = m;
  const B out = write_block("vmsk", info);
  const std::size_t knot_at = 8 + 26 + 26 + 26;
  EXPECT_EQ(B(out.begin() + knot_at + 6, out.begin() + knot_at + 10), (B{0x7F, 0xFF, 0xFF, 0xFF}));
  info.vector_mask->paths[0].knots[0].points.pop_back();
  Writer w;
  EXPECT_FALSE(write_vector_block("vmsk", w, info));
}

Bytes descriptor_body(const Descriptor& d) {
  Writer w;
  EXPECT_TRUE(write_versioned_descriptor(w, d));
  Bytes b;
  b.raw(w.take());
  return b;
}

Descriptor solid(double r) {
  Descriptor c;
  c.class_id = "null";
  c.push("Clr ", DescriptorValue::descriptor(color_to_descriptor(ColorRgb{r, 0, 0})));
  return c;
}

TEST(VectorStrokeAndFill, Blocks) {
  Descriptor grad;
  grad.class_id = "null";
  grad.push("Grad", DescriptorValue::integer(1));
  Descriptor stroke;
  stroke.class_id = "strokeStyle";
  stroke.push("strokeEnabled", DescriptorValue::boolean(true))
      .push("strokeStyleMiterLimit", DescriptorValue::unit_double("Pixels", 4))
      .push("strokeStyleContent", DescriptorValue::descriptor(grad));
  auto s = read_block("vstk", descriptor_body(stroke));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->vector_stroke->stroke_enabled, true);
  EXPECT_EQ(s->vector_stroke->miter_limit, 4);
  EXPECT_FALSE(s->vector_stroke->content.has_value());

  // Written back: black content, defaults for what was absent.
  Bytes written;
  written.raw(write_block("vstk", *s));
  auto back = read_block("vstk", written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->vector_stroke->content, VectorContent(PsdColor(ColorRgb{0, 0, 0})));
  EXPECT_EQ(back->vector_stroke->resolution, 72);
  AdditionalInfo bare;
  bare.vector_stroke = VectorStroke{};
  Bytes defaults;
  defaults.raw(write_block("vstk", bare));
  EXPECT_EQ(read_block("vstk", defaults)->vector_stroke->miter_limit, 100);

  auto fill = read_block("SoCo", descriptor_body(solid(12)));
  ASSERT_TRUE(fill) << fill.error();
  EXPECT_EQ(fill->vector_fill, VectorContent(PsdColor(ColorRgb{12, 0, 0})));
  EXPECT_EQ(read_block("GdFl", descriptor_body(grad)).error().to_string(),
            "vector_keys: gradient vector content not yet supported (parseGradientContent unported)");
  Descriptor empty;
  empty.class_id = "null";
  EXPECT_EQ(read_block("SoCo", descriptor_body(empty)).error().to_string(), "Invalid vector content");
  EXPECT_EQ(read_block("SoCo", Bytes().u32(15)).error().to_string(), "Invalid descriptor version: 15");

  // With a stroke, the fill goes into "vscg" and not "SoCo".
  AdditionalInfo both;
  both.vector_stroke = VectorStroke{};
  both.vector_fill = PsdColor(ColorRgb{1, 2, 3});
  EXPECT_FALSE(has_vector_data("SoCo", both));
  EXPECT_TRUE(has_vector_data("vscg", both));
  Bytes vscg;
  vscg.raw(write_block("vscg", both));
  EXPECT_EQ(B(vscg.b.begin(), vscg.b.begin() + 4), (B{'S', 'o', 'C', 'o'}));
  EXPECT_EQ(read_block("vscg", vscg)->vector_fill, both.vector_fill);
}

TEST(VectorOtherKeys, VogkPthsVowv) {
  EXPECT_EQ(read_block("vogk", Bytes().i32(2)).error().to_string(), "Invalid vogk version");
  AdditionalInfo info;
  info.vector_origination.emplace();
  info.paths_data.emplace();
  info.vowv_value = 4294967296.5;
  Bytes vogk, pths;
  vogk.raw(write_block("vogk", info));
  pths.raw(write_block("pths", info));
  EXPECT_TRUE(read_block("vogk", vogk)->vector_origination.has_value());
  EXPECT_TRUE(read_block("pths", pths)->paths_data.has_value());
  EXPECT_EQ(write_block("vowv", info), (B{0xFF, 0xFF, 0xFF, 0xFF}));
  info.vowv_value = -3;
  EXPECT_EQ(write_block("vowv", info), (B{0, 0, 0, 0}));
}

TEST(VectorDocuments, RoundTripAndRefusals) {
  PsdDocument d;
  d.width = d.height = 2;
  PsdLayer l;
  l.info.name = "shape";
  l.canvas = RgbaImage{B(16, 255), 2, 2};
  VectorMask m;
  m.invert = m.not_link = m.disable = false;  // the reader always sets the flags
  m.fill_starts_with_all_pixels = true;
  VectorSubpath p;
  p.knots = {VectorKnot{true, {0, 0, 0.5, 0.5, 1, 1}}, VectorKnot{false, {1, 0, 1, 0, 1, 0}}};
  m.paths.push_back(p);
  l.info.vector_mask = m;
  l.info.vector_fill = PsdColor(ColorRgb{10, 20, 30});
  PsdLayer base;
  base.canvas = RgbaImage{B(16, 255), 2, 2};
  d.children = std::vector<PsdLayer>{base, l};
  for (bool psb : {false, true}) {
    PsdWriteOptions o;
    o.psb = psb;
    auto bytes = write_psd(d, o);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string key = psb ? "8BIMvsms" : "8BIMvmsk";
    EXPECT_NE(std::search(bytes->begin(), bytes->end(), key.begin(), key.end()), bytes->end());
    auto back = read_psd(*bytes);
    ASSERT_TRUE(back) << back.error();
    const AdditionalInfo& info = back->children->at(1).info;
    EXPECT_EQ(info.vector_mask, l.info.vector_mask);
    EXPECT_EQ(info.vector_fill, l.info.vector_fill);
  }
  d.children->at(1).info.vector_fill = VectorGradientContent{};
  auto refused = write_psd(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "vector_keys: gradient vector content serialization not yet supported");
}

}  // namespace
}  // namespace orvo::psd
