#include <gtest/gtest.h>

#include "psd/descriptor.h"
#include "psd/image_resources.h"
#include "psd/psd_writer.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

using testing::Bytes;
using B = std::vector<std::uint8_t>;

// A resource block: signature, id, empty name, size, data, pad.
Bytes block(std::uint16_t id, const Bytes& data) {
  Bytes b;
  b.str("8BIM").u16(id).u16(0).u32(static_cast<std::uint32_t>(data.size())).raw(data);
  if (data.size() % 2) b.u8(0);
  return b;
}

Result<PsdDocument> read_with(const Bytes& resources, PsdReadOptions o = {}) {
  o.skip_composite_image_data = true;
  o.skip_layer_image_data = true;
  auto file = testing::psd_file(testing::header(1, 3, 1, 1, 8, 3), std::nullopt, Bytes(), Bytes(), resources);
  return read_psd(file, o);
}

PsdImageResources read_one(std::uint16_t id, const Bytes& data, PsdReadOptions o = {}) {
  auto doc = read_with(block(id, data), o);
  EXPECT_TRUE(doc) << doc.error();
  return doc && doc->image_resources ? *doc->image_resources : PsdImageResources{};
}

B write_one(std::uint16_t id, const PsdImageResources& res) {
  Writer w;
  write_image_resource(w, id, res, 0);
  return w.take();
}

std::vector<std::uint16_t> written_ids(const PsdImageResources& res) {
  Writer w;
  write_image_resources_section(w, res);
  const B b = w.take();
  std::vector<std::uint16_t> ids;
  std::size_t at = 4;
  while (at + 12 <= b.size()) {
    ids.push_back(static_cast<std::uint16_t>((b[at + 4] << 8) | b[at + 5]));
    const std::uint32_t size = (std::uint32_t(b[at + 8]) << 24) | (std::uint32_t(b[at + 9]) << 16) |
                               (std::uint32_t(b[at + 10]) << 8) | b[at + 11];
    at += 12 + size + (size % 2);
  }
  return ids;
}

PsdImageResources everything() {
  PsdImageResources r;
  r.resolution_info = PsdResolutionInfo{300, PsdResolutionInfo::ResolutionUnit::Ppcm,
                                        PsdResolutionInfo::SizeUnit::Points, 72.5,
                                        PsdResolutionInfo::ResolutionUnit::Ppi, PsdResolutionInfo::SizeUnit::Columns};
  r.alpha_channel_names = std::vector<std::string>{"Alpha 1", "Spot"};
  r.background_color = ColorRgb{255, 0, 0};
  r.print_flags = PsdPrintFlags{true, false, true, false, true, false, true, false, true};
  r.layer_state = 3;
  r.grid_and_guides = PsdGridAndGuides{PsdGrid{576, 576},
                                       std::vector<PsdGuide>{{100.5, PsdGuide::Direction::Horizontal},
                                                             {7, PsdGuide::Direction::Vertical}}};
  r.copyrighted = true;
  r.url = "http://example.com/";
  r.thumbnail_raw = PsdThumbnail{{0xFF, 0xD8, 0xFF}, 160, 120};
  r.global_angle = -30;
  r.icc_untagged_profile = false;
  r.ids_seed_number = 42;
  r.global_altitude = 30;
  r.alpha_identifiers = std::vector<double>{1, 2};
  r.url_list = std::vector<PsdUrlListEntry>{{"slice", 9, "u"}};
  r.version_info = PsdVersionInfo{true, "Orvo", "Orvo Photo", 1};
  r.xmp_metadata = "<x:xmpmeta orvo:requiredSidecarVersion=\"3\"/>";
  r.caption_digest = "00ff00ff00ff00ff00ff00ff00ff00ff";
  r.print_scale = PsdPrintScale{PsdPrintScale::Style::SizeToFit, 1.5, 2.5, 0.5};
  r.pixel_aspect_ratio = 1.25;
  r.layer_selection_ids = std::vector<double>{4, 5, 6};
  r.image_ready_variables = "vars";
  r.image_ready_data_sets = "sets \xC3\xA9";
  r.layer_comps = PsdLayerComps{2, {PsdLayerComp{1, "Comp", "note", 4}, PsdLayerComp{2, "", std::nullopt, 0}}};
  r.sheet_disclosure = PsdSheetDisclosure{std::vector<PsdSheetOptions>{{3, true, false, true, false}}};
  r.onion_skins = PsdOnionSkins{true, 1, 2, 3, 0.25, 0.75, PsdBlendMode::Difference};
  r.count_information = std::vector<PsdCountGroup>{{"count", 1, 2, 3, 4, 5, true, {{10, 20}, {30, 40}}}};
  PsdPrintInformation print;
  print.printer_name = "Printer";
  print.printer_profile = "Profile";
  print.render_intent = RenderIntent::AbsoluteColorimetric;
  print.hard_proof = true;
  print.black_point_compensation = false;
  print.print_sixteen_bit = true;
  print.proof_setup = PsdProofSetup{PsdProofSetup::Kind::Custom, "", "Proof", RenderIntent::Saturation, true, false};
  r.print_information = print;
  r.path_selection_state = std::vector<std::string>{"Path 1", "Path 2"};
  r.animations = PsdAnimations{{{1, 0.5, PsdAnimationFrame::Disposal::None}, {2, 0, PsdAnimationFrame::Disposal::Auto}},
                               {{7, {1, 2}, 3, 1}}};
  return r;
}

TEST(ImageResources, EveryFixedLayoutResourceRoundTrips) {
  PsdDocument d;
  d.width = 1;
  d.height = 1;
  d.image_resources = everything();
  auto bytes = write_psd(d);
  ASSERT_TRUE(bytes) << bytes.error();
  PsdReadOptions strict;
  strict.strict = true;
  auto back = read_psd(*bytes, strict);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->image_resources);
  EXPECT_EQ(*back->image_resources, everything());
}

TEST(ImageResources, WriteOrderIgnoresReadOrder) {
  Bytes section;
  section.raw(block(1005, Bytes().u32(0x00480000).u16(1).u16(1).u32(0x00480000).u16(1).u16(1)))
      .raw(block(1060, Bytes().str("<xmp/>")))
      .raw(block(1061, Bytes().zeros(16)));
  auto doc = read_with(section);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(written_ids(*doc->image_resources), (std::vector<std::uint16_t>{1061, 1060, 1005}));
  EXPECT_EQ(doc->image_resources->resolution_info->horizontal_resolution, 72);
}

TEST(ImageResources, XmpIsKeptByteForByte) {
  // Built with an explicit length: the text holds a NUL and ends in spaces,
  // and neither may be cut.
  static constexpr char kXmp[] =
      "<?xpacket begin=\"\xEF\xBB\xBF\"?>\n<x:xmpmeta xmlns:orvo=\"urn:orvo\">\r\n <rdf:Description "
      "orvo:requiredSidecarVersion=\"2\"/>\0</x:xmpmeta>  ";
  const std::string xmp(kXmp, sizeof kXmp - 1);
  auto res = read_one(1060, Bytes().str(xmp));
  ASSERT_TRUE(res.xmp_metadata);
  EXPECT_EQ(*res.xmp_metadata, xmp);
  EXPECT_EQ(write_one(1060, res), B(xmp.begin(), xmp.end()));
  // Invalid UTF-8 becomes U+FFFD.
  auto bad = read_one(1060, Bytes().u8(0xC3).u8(0x28));
  EXPECT_EQ(write_one(1060, bad), (B{0xEF, 0xBF, 0xBD, 0x28}));
}

TEST(ImageResources, UnknownAndSkippedIds) {
  auto icc = read_with(block(1039, Bytes().zeros(10)));
  ASSERT_TRUE(icc);
  EXPECT_FALSE(icc->image_resources.has_value());
  PsdReadOptions strict;
  strict.strict = true;
  EXPECT_EQ(read_with(block(1039, Bytes().zeros(10)), strict).error().to_string(), "Unread section data");
  Bytes consumed;
  consumed.raw(block(1026, Bytes().zeros(3))).raw(block(1072, Bytes().zeros(4))).raw(block(1075, Bytes().zeros(5)));
  auto c = read_with(consumed, strict);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->image_resources.has_value());
}

TEST(ImageResources, AlphaNames) {
  Bytes names1045;
  names1045.ustr("Uni", true);
  Bytes names1006;
  names1006.u8(3).str("Old");
  auto a = read_with(Bytes().raw(block(1045, names1045)).raw(block(1006, names1006)));
  EXPECT_EQ(a->image_resources->alpha_channel_names, (std::vector<std::string>{"Uni"}));
  auto b = read_with(Bytes().raw(block(1006, names1006)).raw(block(1045, names1045)));
  EXPECT_EQ(b->image_resources->alpha_channel_names, (std::vector<std::string>{"Uni"}));
  PsdImageResources r;
  r.alpha_channel_names = std::vector<std::string>{"\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(write_one(1006, r), (B{3, '?', 't', '?'}));
}

TEST(ImageResources, VersionChecksAndValues) {
  PsdReadOptions propagate;
  propagate.propagate_block_errors = true;
  struct Case {
    std::uint16_t id;
    Bytes data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1032, Bytes().u32(2).zeros(12), "Invalid 1032 resource version: 2"},
      {1057, Bytes().u32(2).zeros(20), "Invalid versionInfo version"},
      {1064, Bytes().u32(3).f64(1), "Invalid pixelAspectRatio version"},
      {1054, Bytes().u32(1).str("xxxx").u32(1).ustr("u"), "Unknown long"},
  };
  for (const auto& c : cases) {
    auto r = read_with(block(c.id, c.data), propagate);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().to_string(), c.message);
    // Without the option the resource alone is dropped.
    auto dropped = read_with(block(c.id, c.data));
    ASSERT_TRUE(dropped) << c.id;
  }
  EXPECT_EQ(read_one(1054, Bytes().u32(1).str("xxxx").u32(1).ustr("u")).url_list->at(0).ref, "slice");

  auto res = read_one(1005, Bytes().u32(0x00480000).u16(7).u16(9).u32(0x00480000).u16(2).u16(5));
  EXPECT_EQ(res.resolution_info->horizontal_resolution_unit, PsdResolutionInfo::ResolutionUnit::Ppi);
  EXPECT_EQ(write_one(1005, res), (B{0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 2, 0, 5}));

  auto ratio = read_one(1064, Bytes().u32(1).f64(2));
  EXPECT_EQ(write_one(1064, ratio)[3], 2);
  auto scale = read_one(1062, Bytes().u16(5).f32(1).f32(2).f32(3));
  EXPECT_FALSE(scale.print_scale->style.has_value());
  EXPECT_EQ(write_one(1062, scale)[1], 0);
  auto ids = read_one(1053, Bytes().u32(1).u32(2).u16(0));
  EXPECT_EQ(ids.alpha_identifiers, (std::vector<double>{1, 2}));
  auto thumb = read_one(1036, Bytes().u32(0).u32(1).u32(1).zeros(16).zeros(3));
  EXPECT_FALSE(thumb.thumbnail_raw.has_value());

  PsdImageResources g;
  g.grid_and_guides = PsdGridAndGuides{std::nullopt, std::vector<PsdGuide>{{100.5, PsdGuide::Direction::Vertical},
                                                                           {-3, PsdGuide::Direction::Horizontal}}};
  const B gb = write_one(1032, g);
  EXPECT_EQ(B(gb.begin() + 4, gb.begin() + 8), (B{0, 0, 2, 64}));  // default grid 576
  EXPECT_EQ(B(gb.begin() + 16, gb.begin() + 20), (B{0, 0, 0x0C, 0x90}));  // 3216
  EXPECT_EQ(B(gb.begin() + 21, gb.begin() + 25), (B{0, 0, 0, 0}));

  PsdImageResources digest;
  digest.caption_digest = "00FF" + std::string(28, '0');
  EXPECT_EQ(write_one(1061, digest)[1], 0xFF);
  digest.caption_digest = "not hex";
  EXPECT_EQ(digest.block_count(1061), 0u);
}

TEST(ImageResources, ThumbnailAndTimelineSlots) {
  PsdImageResources t;
  t.thumbnail = RgbaImage{};
  EXPECT_FALSE(t.is_empty());
  EXPECT_EQ(written_ids(t), (std::vector<std::uint16_t>{1036}));
  const B tb = write_one(1036, t);
  EXPECT_EQ(tb.size(), 28u);
  PsdImageResources raw;
  raw.thumbnail_raw = PsdThumbnail{{1, 2, 3}, 160, 2};
  const B rb = write_one(1036, raw);
  EXPECT_EQ(B(rb.begin() + 12, rb.begin() + 16), (B{0, 0, 0x01, 0xE0}));  // 480 width bytes
  PsdImageResources tl;
  tl.timeline_information = PsdTimelineInformation{};
  Writer w;
  write_image_resources_section(w, tl);
  EXPECT_EQ(w.take(), (B{0, 0, 0, 12, '8', 'B', 'I', 'M', 0x04, 0x33, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(PsdImageResources{}.is_empty());
}

TEST(ImageResources, OddDataIsPadded) {
  PsdImageResources r;
  r.url = "abc";
  Writer w;
  write_image_resources_section(w, r);
  EXPECT_EQ(w.take(), (B{0, 0, 0, 16, '8', 'B', 'I', 'M', 0x04, 0x0B, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0}));
}

Bytes descriptor_bytes(const Descriptor& d) {
  Writer w;
  EXPECT_TRUE(write_versioned_descriptor(w, d));
  Bytes b;
  b.raw(w.take());
  return b;
}

Bytes v6_slice_block(bool with_descriptor, const Descriptor& d = {}) {
  Bytes b;
  b.u32(6).i32(0).i32(0).i32(10).i32(20).ustr("group").u32(2);
  for (std::uint32_t id : {3u, 4u}) {
    b.u32(id).u32(0).u32(1).u32(77).ustr("s").u32(1).i32(1).i32(2).i32(3).i32(4);
    for (int i = 0; i < 4; ++i) b.ustr("");
    b.u8(0).ustr("").u32(9).u32(9).u8(0).u8(10).u8(20).u8(30);
  }
  if (with_descriptor) b.raw(descriptor_bytes(d));
  return b;
}

TEST(Slices, VersionSix) {
  auto none = read_with(block(1050, v6_slice_block(false)));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->image_resources.has_value());

  Descriptor outsets;
  outsets.class_id = "null";
  Descriptor e;
  e.class_id = "slcD";
  e.push("sliceID", DescriptorValue::integer(3)).push("topOutset", DescriptorValue::integer(5));
  outsets.push("slices", DescriptorValue::list({DescriptorValue::descriptor(e)}));
  auto res = read_one(1050, v6_slice_block(true, outsets));
  ASSERT_TRUE(res.slices);
  ASSERT_EQ(res.slices->size(), 1u);
  const PsdSliceGroup& g = res.slices->at(0);
  EXPECT_EQ(g.name, "group");
  EXPECT_EQ(g.bounds, (PsdSliceBounds{0, 0, 20, 10}));
  ASSERT_EQ(g.slices.size(), 2u);
  EXPECT_EQ(g.slices[0].top_outset, 5);
  EXPECT_FALSE(g.slices[0].left_outset.has_value());
  EXPECT_FALSE(g.slices[1].top_outset.has_value());
  EXPECT_EQ(g.slices[0].origin, PsdSlice::Origin::Layer);
  EXPECT_EQ(g.slices[0].associated_layer_id, 77);
  EXPECT_EQ(g.slices[0].background_color_type, PsdSlice::BackgroundColorType::Matte);

  // Written back and read again: the same group, outsets now all present.
  PsdImageResources two = res;
  two.slices->push_back(g);
  EXPECT_EQ(written_ids(two), (std::vector<std::uint16_t>{1050, 1050}));
  PsdDocument d;
  d.width = d.height = 1;
  d.image_resources = two;
  auto back = read_psd(*write_psd(d));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->image_resources->slices->size(), 2u);
  const PsdSlice& s0 = back->image_resources->slices->at(0).slices[0];
  EXPECT_EQ(s0.top_outset, 5);
  EXPECT_EQ(s0.left_outset, 0);
  EXPECT_EQ(s0.name, "s");
  EXPECT_EQ(s0.bounds, (PsdSliceBounds{1, 2, 3, 4}));
}

TEST(Slices, VersionSevenIsWrittenAsSix) {
  Descriptor rgb;
  rgb.class_id = "RGBC";
  rgb.push("Rd  ", DescriptorValue::integer(1)).push("alpha", DescriptorValue::integer(255));
  Descriptor e;
  e.class_id = "slcD";
  e.push("sliceID", DescriptorValue::integer(8))
      .push("origin", DescriptorValue::enumerated("ESliceOrigin.layer"))
      .push("bgColorType", DescriptorValue::enumerated("ESliceBGColorType.Clr "))
      .push("bgColor", DescriptorValue::descriptor(rgb))
      .push("url", DescriptorValue::text("http://x"))
      .push("horzAlign", DescriptorValue::enumerated("ESliceHorzAlign.Left"));
  Descriptor d;
  d.class_id = "null";
  d.push("baseName", DescriptorValue::text("base")).push("slices", DescriptorValue::list({DescriptorValue::descriptor(e)}));
  Bytes data;
  data.u32(7).raw(descriptor_bytes(d));
  auto res = read_one(1050, data);
  ASSERT_TRUE(res.slices);
  const PsdSlice& s = res.slices->at(0).slices.at(0);
  EXPECT_EQ(s.origin, PsdSlice::Origin::Layer);
  EXPECT_EQ(s.background_color_type, PsdSlice::BackgroundColorType::Color);
  EXPECT_EQ(s.background_color.alpha, 255);
  EXPECT_EQ(s.type, PsdSlice::Type::Image);
  EXPECT_FALSE(s.horizontal_alignment.has_value());
  const B written = write_one(1050, res);
  EXPECT_EQ(B(written.begin(), written.begin() + 4), (B{0, 0, 0, 6}));
  Bytes again;
  again.raw(written);
  auto back = read_one(1050, again);
  ASSERT_TRUE(back.slices);
  const PsdSlice& b = back.slices->at(0).slices.at(0);
  EXPECT_EQ(b.origin, PsdSlice::Origin::Layer);
  EXPECT_EQ(b.associated_layer_id, 0);
  EXPECT_EQ(b.url, "http://x");
  EXPECT_EQ(b.background_color.red, 1);
  EXPECT_EQ(back.slices->at(0).name, "base");

  PsdReadOptions propagate;
  propagate.propagate_block_errors = true;
  EXPECT_EQ(read_with(block(1050, Bytes().u32(9)), propagate).error().to_string(), "Invalid slices version (9)");
}

TEST(DescriptorResources, EdgeCases) {
  auto comps = [](double captured) {
    Descriptor comp;
    comp.class_id = "Comp";
    comp.push("capturedInfo", DescriptorValue::integer(static_cast<std::int32_t>(captured)));
    Descriptor d;
    d.class_id = "CompList";
    d.push("list", DescriptorValue::list({DescriptorValue::descriptor(comp)}));
    return descriptor_bytes(d);
  };
  EXPECT_EQ(read_one(1065, comps(3)).layer_comps->comps.at(0).captured_info, 0);
  EXPECT_EQ(read_one(1065, comps(4)).layer_comps->comps.at(0).captured_info, 4);
  EXPECT_EQ(read_one(1065, comps(4)).layer_comps->comps.at(0).name, "");

  Descriptor onion;
  onion.class_id = "null";
  onion.push("minOpacity", DescriptorValue::integer(25)).push("BlnM", DescriptorValue::integer(5));
  auto o = read_one(1078, descriptor_bytes(onion));
  EXPECT_EQ(o.onion_skins->min_opacity, 0.25);
  EXPECT_EQ(o.onion_skins->blend_mode, PsdBlendMode::Normal);

  Descriptor setup;
  setup.class_id = "prfP";
  setup.push("Bltn", DescriptorValue::enumerated("builtinProof.proofCMYK"));
  Descriptor print;
  print.class_id = "printOutput";
  print.push("PstS", DescriptorValue::boolean(true)).push("printProofSetup", DescriptorValue::descriptor(setup));
  auto p = read_one(1082, descriptor_bytes(print));
  EXPECT_EQ(p.print_information->proof_setup->kind, PsdProofSetup::Kind::Builtin);
  EXPECT_EQ(p.print_information->proof_setup->name, "proofCMYK");
  const B written = write_one(1082, p);
  Reader rw(written);
  auto back = read_versioned_descriptor(rw);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get("hardProof"), nullptr);
  EXPECT_EQ(back->get("ClrS"), nullptr);
  EXPECT_EQ(back->get("MpBl"), nullptr);
  const Descriptor& ws = std::get<Descriptor>(back->get("printProofSetup")->v);
  EXPECT_EQ(*ws.get("Bltn"), DescriptorValue::enumerated("builtinProof.proofCMYK"));

  // Animation: not "mani" is skipped; a wrong "IRFR" fails.
  auto skipped = read_with(block(4000, Bytes().str("8BIM").zeros(8)));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_FALSE(skipped->image_resources.has_value());
  PsdReadOptions propagate;
  propagate.propagate_block_errors = true;
  auto bad = read_with(block(4000, Bytes().str("maniXXXX").u32(0)), propagate);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PsdCodecError::Kind::InvalidSignature);
  Descriptor frame;
  frame.class_id = "null";
  frame.push("FrDl", DescriptorValue::integer(50));
  Descriptor ands;
  ands.class_id = "null";
  ands.push("FrIn", DescriptorValue::list({DescriptorValue::descriptor(frame)}));
  const Bytes ad = descriptor_bytes(ands);
  Bytes anim;
  anim.str("maniIRFR").u32(static_cast<std::uint32_t>(12 + ad.size())).str("8BIMAnDs").u32(static_cast<std::uint32_t>(ad.size())).raw(ad);
  auto a = read_one(4000, anim);
  ASSERT_TRUE(a.animations);
  EXPECT_EQ(a.animations->frames.at(0).delay, 0.5);
}

}  // namespace
}  // namespace orvo::psd
