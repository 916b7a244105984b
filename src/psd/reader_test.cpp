#include <gtest/gtest.h>

#include <cmath>

#include "psd/additional_info.h"
#include "psd/channels.h"
#include "psd/deflate.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"

namespace orvo::psd {
namespace {

using namespace testing;
using B = std::vector<std::uint8_t>;

// A raw merged RGB image of one colour.
Bytes raw_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes m;
  m.u16(0);
  for (std::uint8_t v : {r, g, b}) m.raw(B(static_cast<std::size_t>(w) * h, v));
  return m;
}

PsdReadOptions skip_all() {
  PsdReadOptions o;
  o.skip_layer_image_data = true;
  o.skip_composite_image_data = true;
  return o;
}

std::string error_text(const Result<PsdDocument>& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(ReaderHeader, EdgeTable) {
  struct Case {
    const char* what;
    Bytes head;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"version 3", header(3, 3, 1, 1, 8, 3), "Invalid PSD file version: 3"},
      {"30000 wide", header(1, 3, 1, 30000, 8, 3), "ok"},
      {"30001 wide", header(1, 3, 1, 30001, 8, 3), "Invalid size: 30001x1"},
      {"30001 wide PSB", header(2, 3, 1, 30001, 8, 3), "ok"},
      {"17 channels", header(1, 17, 1, 1, 8, 3), "Invalid channel count: 17"},
      {"0 channels", header(1, 0, 1, 1, 8, 3), "ok"},
      {"1 bit", header(1, 1, 1, 1, 1, 0), "ok"},
      {"16 bits", header(1, 3, 1, 1, 16, 3), "ok"},
      {"32 bits", header(1, 3, 1, 1, 32, 3), "ok"},
      {"24 bits", header(1, 3, 1, 1, 24, 3), "Invalid bitsPerChannel: 24"},
      {"CMYK", header(1, 4, 1, 1, 8, 4), "Color mode not supported: CMYK"},
      {"mode 5", header(1, 3, 1, 1, 8, 5), "Color mode not supported: 5"},
      {"lab", header(1, 3, 1, 1, 8, 9), "Color mode not supported: lab"},
  };
  for (const auto& c : cases) {
    const auto file = psd_file(c.head, std::nullopt, Bytes());
    EXPECT_EQ(error_text(read_psd(file, skip_all())), c.expect) << c.what;
  }
}

TEST(ReaderHeader, ShortSignature) {
  const B three = {'8', 'B', 'P'};
  auto r = read_psd(three);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PsdCodecError::Kind::InvalidSignature);
  EXPECT_EQ(r.error().to_string(), "Invalid signature: '8BP\\0' at 0x0");
  PsdReadOptions strict;
  strict.strict = true;
  EXPECT_EQ(read_psd(three, strict).error().to_string(), "Reading bytes exceeding buffer length");
}

TEST(ReaderHeader, ColourModeData) {
  Bytes short_palette;
  short_palette.zeros(767);
  auto indexed = psd_file(header(1, 1, 1, 1, 8, 2), std::nullopt, Bytes(), short_palette);
  EXPECT_EQ(error_text(read_psd(indexed, skip_all())), "Invalid color palette size");

  Bytes ten;
  ten.zeros(10);
  auto rgb = psd_file(header(1, 3, 1, 1, 8, 3), std::nullopt, raw_rgb(1, 1, 1, 2, 3), ten);
  auto doc = read_psd(rgb);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->canvas->data, (B{1, 2, 3, 255}));
  EXPECT_FALSE(doc->children.has_value());
}

TEST(ReaderPrimitives, TolerantAndStrictReads) {
  const B data(10, 1);
  Reader r(data);
  r.set_position(20);
  EXPECT_EQ(r.read_bytes(200000000).error().kind(), PsdCodecError::Kind::ReadingPastEndOfFile);
  Reader z(data);
  z.set_position(8);
  auto bytes = z.read_bytes(1000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 1000u);
  EXPECT_EQ((*bytes)[0], 1);
  EXPECT_EQ((*bytes)[2], 0);
  EXPECT_EQ(z.position(), 1008u);
  EXPECT_EQ(z.read_u8().error().kind(), PsdCodecError::Kind::UnexpectedEndOfBuffer);
  PsdReadOptions strict;
  strict.strict = true;
  Reader s(data, strict);
  s.set_position(8);
  EXPECT_EQ(s.read_bytes(3).error().to_string(), "Reading bytes exceeding buffer length");

  // Fixed-width reads do not move on failure.
  Reader f(data);
  f.set_position(7);
  EXPECT_FALSE(f.read_u32());
  EXPECT_EQ(f.position(), 7u);
}

TEST(ReaderPrimitives, Strings) {
  Bytes ab0, zab;
  ab0.u16('a').u16('b').u16(0);
  zab.u16(0).u16('a').u16('b');
  Reader r1(ab0.b), r2(zab.b);
  EXPECT_EQ(*r1.read_unicode_string_with_length(3), "ab");
  EXPECT_EQ(*r2.read_unicode_string_with_length(3), std::string("\0ab", 3));
  Bytes bad;
  bad.u16(0xD800).u16('x');
  Reader r3(bad.b);
  EXPECT_EQ(*r3.read_unicode_string_with_length(2), "\xEF\xBF\xBDx");

  struct Case {
    Bytes bytes;
    unsigned unit;
    std::uint64_t consumed;
  };
  const std::vector<Case> cases = {
      {Bytes().u8(5).str("abcde").zeros(4), 4, 8},
      {Bytes().u8(0).zeros(4), 4, 4},
      {Bytes().u8(0).zeros(4), 2, 2},
      {Bytes().u8(2).str("ab").zeros(4), 1, 3},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes.b);
    ASSERT_TRUE(r.read_pascal_string(c.unit));
    EXPECT_EQ(r.position(), c.consumed);
  }
}

TEST(ReaderPrimitives, Colors) {
  Bytes lab;
  lab.u16(7).i16(5000).i16(-12800).i16(12700).u16(0);
  Reader r(lab.b);
  EXPECT_EQ(*r.read_color(), PsdColor(ColorLab{0.5, -1.0, 1.0}));
  EXPECT_EQ(r.position(), 10u);
  Bytes gray;
  gray.u16(8).u16(10000);  // only the used component has to exist
  Reader g(gray.b);
  EXPECT_EQ(*g.read_color(), PsdColor(ColorGray{255}));
  Bytes bad;
  bad.u16(3).zeros(8);
  Reader b(bad.b);
  EXPECT_EQ(b.read_color().error().to_string(), "Invalid color space");
}

TEST(ReaderResources, SignatureFoundOneByteLateAndStrictUnread) {
  Bytes res;
  res.u8(0).str("8BIM").u16(1005).u16(0).u32(2).u16(7);
  auto file = psd_file(header(1, 3, 1, 1, 8, 3), std::nullopt, raw_rgb(1, 1, 9, 9, 9), Bytes(), res);
  auto doc = read_psd(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->canvas->data, (B{9, 9, 9, 255}));

  Bytes junk;
  junk.str("XXXXXXXXXXXX");
  auto bad = psd_file(header(1, 3, 1, 1, 8, 3), std::nullopt, raw_rgb(1, 1, 9, 9, 9), Bytes(), junk);
  EXPECT_EQ(read_psd(bad).error().kind(), PsdCodecError::Kind::InvalidSignature);
}

// Layer with RGB channels stored raw.
TestLayer rgb_layer(std::string name, std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b, std::optional<std::uint8_t> alpha = std::nullopt) {
  TestLayer l;
  l.name = std::move(name);
  l.bottom = h;
  l.right = w;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  l.channels = {{0, 0, B(n, r)}, {1, 0, B(n, g)}, {2, 0, B(n, b)}};
  if (alpha) l.channels.push_back({-1, 0, B(n, *alpha)});
  return l;
}

TestLayer divider(std::string name, std::uint32_t type, std::string_view key = "norm") {
  TestLayer l;
  l.name = std::move(name);
  l.blocks = tagged("lsct", section_divider(type, type == 3 ? std::string_view() : key));
  return l;
}

Result<PsdDocument> read_layers(const std::vector<TestLayer>& layers, PsdReadOptions opts = {}, bool negative = false) {
  opts.skip_composite_image_data = true;
  auto file = psd_file(header(1, 3, 4, 4, 8, 3), layer_info(layers, negative), raw_rgb(4, 4, 0, 0, 0));
  return read_psd(file, opts);
}

std::vector<std::string> names(const std::vector<PsdLayer>& layers) {
  std::vector<std::string> out;
  for (const auto& l : layers) out.push_back(l.info.name.value_or("?"));
  return out;
}

TEST(ReaderLayers, TreeFromSectionDividers) {
  auto doc = read_layers({rgb_layer("background", 2, 2, 1, 1, 1), divider("end", 3), rgb_layer("A", 1, 1, 2, 2, 2),
                          rgb_layer("B", 1, 1, 3, 3, 3), divider("G", 1, "pass"), rgb_layer("top", 1, 1, 4, 4, 4)});
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->children);
  EXPECT_EQ(names(*doc->children), (std::vector<std::string>{"background", "G", "top"}));
  const PsdLayer& g = (*doc->children)[1];
  ASSERT_TRUE(g.children);
  EXPECT_EQ(names(*g.children), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(g.opened, true);
  EXPECT_EQ(g.blend_mode, PsdBlendMode::PassThrough);
  EXPECT_FALSE((*doc->children)[0].children.has_value());
  EXPECT_EQ((*doc->children)[2].canvas->data, (B{4, 4, 4, 255}));
}

TEST(ReaderLayers, UnmatchedDividersAndOpenFolders) {
  // A bounding divider with no open group is ignored; a folder without an
  // end holds every layer above it.
  auto doc = read_layers({rgb_layer("inside", 1, 1, 2, 2, 2), divider("closed", 2), rgb_layer("top", 1, 1, 1, 1, 1),
                          divider("stray", 3)});
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(names(*doc->children), (std::vector<std::string>{"closed", "top"}));
  const PsdLayer& folder = (*doc->children)[0];
  EXPECT_EQ(folder.opened, false);
  EXPECT_EQ(names(*folder.children), (std::vector<std::string>{"inside"}));
}

TEST(ReaderLayers, DeepNestingIsFlattened) {
  std::vector<TestLayer> layers;
  for (int i = 0; i < 2000; ++i) layers.push_back(divider("end", 3));
  for (int i = 0; i < 2000; ++i) layers.push_back(divider("g", 1));
  auto doc = read_layers(layers);
  ASSERT_TRUE(doc) << doc.error();
  int depth = 0;
  const std::vector<PsdLayer>* level = &*doc->children;
  while (!level->empty() && level->front().children) {
    ++depth;
    level = &*level->front().children;
  }
  EXPECT_GT(depth, 100);
  EXPECT_LE(depth, 300);
}

TEST(ReaderLayers, RecordFields) {
  TestLayer l = rgb_layer("L", 2, 1, 10, 20, 30, 128);
  l.top = 3;
  l.bottom = 4;
  l.left = -1;
  l.right = 1;
  l.opacity = 51;
  l.clipping = 1;
  l.flags = 0x22;
  l.blend = "mul ";
  l.blocks.raw(tagged("luni", Bytes().u32(3).u16('U').u16('n').u16(0)))
      .raw(tagged("lyid", Bytes().u32(77)))
      .raw(tagged("iOpa", Bytes().u8(128).zeros(3)))
      .raw(tagged("lspf", Bytes().u32(7)))
      .raw(tagged("lclr", Bytes().u16(9).zeros(6)))
      .raw(tagged("brst", Bytes().i32(1).i32(-2)))
      .raw(tagged("zzzz", Bytes().u32(1)));
  auto doc = read_layers({l});
  ASSERT_TRUE(doc) << doc.error();
  const PsdLayer& layer = doc->children->at(0);
  EXPECT_EQ(layer.info.name, "Un");
  EXPECT_EQ(layer.info.layer_id, 77);
  EXPECT_EQ(layer.info.iopa_fraction, 128 / 255.0);
  EXPECT_EQ(layer.info.protection, (LayerProtection{true, true, true, std::nullopt}));
  EXPECT_FALSE(layer.info.sheet_color.has_value());
  EXPECT_EQ(layer.info.channel_blending_restrictions, (std::vector<double>{1, -2}));
  EXPECT_EQ(layer.opacity, 51 / 255.0);
  EXPECT_EQ(layer.clipping, true);
  EXPECT_EQ(layer.hidden, true);
  EXPECT_EQ(layer.flag_bit_5, true);
  EXPECT_EQ(layer.transparency_protected, false);
  EXPECT_EQ(layer.blend_mode, PsdBlendMode::Multiply);
  ASSERT_TRUE(layer.canvas);
  EXPECT_EQ(layer.canvas->data, (B{10, 20, 30, 128, 10, 20, 30, 128}));
  ASSERT_TRUE(layer.raw_channels);
  EXPECT_EQ(layer.raw_channels->channels.size(), 4u);
  EXPECT_EQ(layer.raw_channels->depth, 8);
}

TEST(ReaderLayers, RecordRefusals) {
  TestLayer wide = rgb_layer("w", 30001, 1, 0, 0, 0);
  wide.channels.clear();
  EXPECT_EQ(error_text(read_layers({wide})), "Invalid layer size: 30001x1");
  TestLayer neg;
  neg.left = 5;
  neg.right = 2;
  neg.bottom = 1;
  EXPECT_EQ(error_text(read_layers({neg})), "Invalid layer size: -3x1");
  TestLayer key = rgb_layer("k", 1, 1, 0, 0, 0);
  key.blend = "xxxx";
  EXPECT_EQ(error_text(read_layers({key})), "Invalid blend mode: 'xxxx'");
  // The byte-reversed keys some writers store are accepted.
  key.blend = "mron";
  EXPECT_EQ(read_layers({key})->children->at(0).blend_mode, PsdBlendMode::Normal);
}

TEST(ReaderLayers, CountAndExtraData) {
  auto two = read_layers({rgb_layer("a", 1, 1, 0, 0, 0), rgb_layer("b", 1, 1, 0, 0, 0)}, {}, true);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->children->size(), 2u);
  auto none = read_layers({});
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->children);
  EXPECT_TRUE(none->children->empty());

  TestLayer bare = rgb_layer("ignored", 1, 1, 0, 0, 0);
  bare.no_extra = true;
  auto b = read_layers({bare});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->children->at(0).info.name.has_value());

  auto empty_name = read_layers({rgb_layer("", 1, 1, 0, 0, 0)});
  EXPECT_EQ(empty_name->children->at(0).info.name, "");

  // A zero-sized layer keeps its bounds and has no image.
  TestLayer zero;
  zero.name = "z";
  zero.left = 3;
  zero.right = 3;
  zero.bottom = 2;
  auto z = read_layers({zero});
  EXPECT_FALSE(z->children->at(0).canvas.has_value());
  EXPECT_EQ(z->children->at(0).right, 3);
}

TEST(ReaderLayers, Masks) {
  Bytes small;  // 20 bytes: no real user mask
  small.i32(0).i32(0).i32(1).i32(1).u8(255).u8(2).zeros(2);
  Bytes full;  // a real user mask, then the mask parameters
  full.i32(0).i32(0).i32(1).i32(1).u8(0).u8(0x10);
  full.u8(9).u8(255).i32(0).i32(0).i32(2).i32(2);
  full.u8(0x03).u8(64).f64(2.5);
  TestLayer a = rgb_layer("a", 1, 1, 0, 0, 0);
  a.mask = small;
  a.channels.push_back({-2, 0, {77}});
  TestLayer b = rgb_layer("b", 1, 1, 0, 0, 0);
  b.mask = full;
  auto doc = read_layers({a, b});
  ASSERT_TRUE(doc) << doc.error();
  const PsdLayer& la = doc->children->at(0);
  ASSERT_TRUE(la.info.mask);
  EXPECT_FALSE(la.info.real_mask.has_value());
  EXPECT_EQ(la.info.mask->default_color, 255);
  EXPECT_EQ(la.info.mask->disabled, true);
  EXPECT_EQ(la.info.mask->canvas->data, (B{77, 77, 77, 255}));
  const PsdLayer& lb = doc->children->at(1);
  ASSERT_TRUE(lb.info.real_mask);
  EXPECT_EQ(lb.info.mask->user_mask_density, 64 / 255.0);
  EXPECT_EQ(lb.info.mask->user_mask_feather, 2.5);
  EXPECT_FALSE(lb.info.mask->vector_mask_density.has_value());
  EXPECT_EQ(lb.info.real_mask->position_relative_to_layer, true);
  EXPECT_EQ(lb.info.real_mask->from_rendered_data, true);
  EXPECT_EQ(lb.info.real_mask->right, 2);
}

TEST(ReaderLayers, NameFollowedByPaddingFindsBlocks) {
  // Extra data with a name of 1 byte and then two zero bytes before "8BIM".
  Bytes info;
  info.i16(1).i32(0).i32(0).i32(0).i32(0).u16(0).str("8BIMnorm").u8(255).u8(0).u8(0).u8(0);
  Bytes extra;
  extra.u32(0).u32(0).u8(1).str("x").zeros(2).raw(tagged("lnsr", Bytes().str("cust")));
  info.block(extra);
  auto file = psd_file(header(1, 3, 1, 1, 8, 3), info, Bytes());
  PsdReadOptions o;
  o.skip_composite_image_data = true;
  auto doc = read_psd(file, o);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->children->at(0).info.name_source, "cust");
}

TEST(ReaderChannels, CompressionFieldAndIds) {
  // A compression field 0x0100 followed by 0x01 is RLE starting one byte later.
  TestLayer l;
  l.name = "x";
  l.right = 3;
  l.bottom = 1;
  Bytes odd;  // after the first two bytes 01 00: 01, then the row table and row
  odd.u8(0x01).u16(2).u8(0xFE).u8(7);
  l.channels = {{0, 0x0100, odd.b}, {5, 0, {1, 2, 3}}};
  auto doc = read_layers({l});
  ASSERT_TRUE(doc) << doc.error();
  const PsdLayer& layer = doc->children->at(0);
  EXPECT_EQ(layer.raw_channels->channels[0].compression, 1);
  EXPECT_EQ(layer.raw_channels->channels[1].id, -1);
  EXPECT_EQ(layer.canvas->data, (B{7, 0, 0, 1, 7, 0, 0, 2, 7, 0, 0, 3}));

  TestLayer bad = l;
  bad.channels = {{0, 9, {0x00, 0x09}}};
  EXPECT_EQ(error_text(read_layers({bad})), "Invalid compression: 2304");
}

TEST(ReaderChannels, SkipAndKeep) {
  const auto layers = std::vector<TestLayer>{rgb_layer("a", 2, 2, 5, 6, 7)};
  PsdReadOptions skip;
  skip.skip_layer_image_data = true;
  auto s = read_layers(layers, skip);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->children->at(0).canvas.has_value());
  EXPECT_FALSE(s->children->at(0).raw_channels.has_value());

  PsdReadOptions keep;
  keep.keep_raw_data = true;
  auto file = psd_file(header(1, 3, 1, 1, 8, 3), layer_info(layers), raw_rgb(1, 1, 1, 2, 3));
  auto k = read_psd(file, keep);
  ASSERT_TRUE(k) << k.error();
  EXPECT_FALSE(k->children->at(0).canvas.has_value());
  EXPECT_EQ(k->children->at(0).raw_channels->channels.at(1).data, B(4, 6));
  EXPECT_EQ(k->raw_remainder, raw_rgb(1, 1, 1, 2, 3).b);

  PsdReadOptions store;
  store.store_as_image_data = true;
  auto st = read_layers(layers, store);
  EXPECT_TRUE(st->children->at(0).image_data.has_value());
  EXPECT_FALSE(st->children->at(0).canvas.has_value());
}

RgbaImage target(std::uint32_t w, std::uint32_t h) { return RgbaImage{B(static_cast<std::size_t>(w) * h * 4, 0), w, h}; }

TEST(ReaderChannels, SampleConversions) {
  const std::uint8_t s16[] = {0x12, 0x34};
  EXPECT_EQ(sample_to_8(s16, 16), 0x12);
  auto f = [](float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                               static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    return sample_to_8(b, 32);
  };
  EXPECT_EQ(f(0.5f), 128);
  EXPECT_EQ(f(-1.0f), 0);
  EXPECT_EQ(f(2.0f), 255);
  EXPECT_EQ(f(std::nanf("")), 0);
}

TEST(ReaderChannels, ZipFormatsAndPrediction) {
  const B samples = {10, 20, 30, 40};
  // zlib framing.
  RgbaImage t = target(4, 1);
  decode_zip_channel(deflate_compress(samples), &t, 4, 1, 8, 4, 0, false);
  EXPECT_EQ(t.data[12], 40);
  // Raw deflate.
  B zl = deflate_compress(samples);
  B raw(zl.begin() + 2, zl.end() - 4);
  RgbaImage t2 = target(4, 1);
  decode_zip_channel(raw, &t2, 4, 1, 8, 4, 1, false);
  EXPECT_EQ(t2.data[13], 40);
  // Prediction: deltas 10, 10, 10, 10 sum to 10, 20, 30, 40.
  RgbaImage t3 = target(4, 1);
  decode_zip_channel(deflate_compress(B{10, 10, 10, 10}), &t3, 4, 1, 8, 4, 0, true);
  EXPECT_EQ((B{t3.data[0], t3.data[4], t3.data[8], t3.data[12]}), samples);
  // Corrupt data writes nothing.
  RgbaImage t4 = target(4, 1);
  decode_zip_channel(B{1, 2, 3}, &t4, 4, 1, 8, 4, 0, false);
  EXPECT_EQ(t4.data, B(16, 0));
  // A bomb inflates no further than the channel holds.
  const B bomb = deflate_compress(B(64u << 20, 9));
  RgbaImage t5 = target(2, 2);
  decode_zip_channel(bomb, &t5, 2, 2, 8, 4, 0, false);
  EXPECT_EQ(t5.data[12], 9);
}

TEST(ReaderChannels, WideZipWithPrediction) {
  // 16-bit: sample deltas summed along the row, high byte written.
  RgbaImage t16 = target(3, 1);
  decode_zip_channel(deflate_compress(B{0x10, 0x00, 0x01, 0x00, 0x01, 0x00}), &t16, 3, 1, 16, 4, 0, true);
  EXPECT_EQ((B{t16.data[0], t16.data[4], t16.data[8]}), (B{0x10, 0x11, 0x12}));
  // 32-bit: bytes summed along the row, then regrouped by plane.
  const auto one = std::bit_cast<std::uint32_t>(1.0f);
  const auto half = std::bit_cast<std::uint32_t>(0.5f);
  B planes = {static_cast<std::uint8_t>(one >> 24), static_cast<std::uint8_t>(half >> 24),
              static_cast<std::uint8_t>(one >> 16), static_cast<std::uint8_t>(half >> 16),
              static_cast<std::uint8_t>(one >> 8),  static_cast<std::uint8_t>(half >> 8),
              static_cast<std::uint8_t>(one),       static_cast<std::uint8_t>(half)};
  B deltas(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i)
    deltas[i] = static_cast<std::uint8_t>(planes[i] - (i ? planes[i - 1] : 0));
  RgbaImage t32 = target(2, 1);
  decode_zip_channel(deflate_compress(deltas), &t32, 2, 1, 32, 4, 0, true);
  EXPECT_EQ((B{t32.data[0], t32.data[4]}), (B{255, 128}));
}

TEST(ReaderLayers, SixteenBitLayersInLr16Block) {
  TestLayer l;
  l.name = "deep";
  l.right = 1;
  l.bottom = 1;
  l.channels = {{0, 0, {0xAB, 0xCD}}, {1, 0, {0x01, 0x02}}, {2, 0, {0xFF, 0xFF}}};
  Bytes section;
  section.u32(0).u32(0).raw(tagged("Lr16", layer_info({l})));
  Bytes f;
  f.raw(header(1, 3, 1, 1, 16, 3)).u32(0).u32(0).block(section).u16(0).zeros(6);
  auto doc = read_psd(f.b);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->children->size(), 1u);
  const PsdLayer& layer = doc->children->at(0);
  EXPECT_EQ(layer.canvas->data, (B{0xAB, 0x01, 0xFF, 255}));
  ASSERT_TRUE(layer.raw_channels);
  EXPECT_EQ(layer.raw_channels->depth, 16);
  EXPECT_EQ(layer.raw_channels->channels[0].data, (B{0xAB, 0xCD}));
}

TEST(ReaderChannels, GrayscaleLayerAndMissingAlpha) {
  TestLayer g;
  g.name = "g";
  g.right = 1;
  g.bottom = 1;
  g.channels = {{0, 0, {40}}, {-1, 0, {200}}};
  auto file = psd_file(header(1, 1, 1, 1, 8, 1), layer_info({g}), Bytes());
  PsdReadOptions o;
  o.skip_composite_image_data = true;
  auto doc = read_psd(file, o);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->children->at(0).canvas->data, (B{40, 40, 40, 200}));

  TestLayer c = rgb_layer("c", 1, 1, 1, 2, 3);
  c.channels.push_back({3, 0, {99}});
  auto d = read_layers({c});
  EXPECT_EQ(d->children->at(0).canvas->data, (B{1, 2, 3, 255}));
}

TEST(ReaderComposite, GlobalAlphaMatteRemoval) {
  Bytes merged;
  merged.u16(0).u8(200).u8(200).u8(200).u8(128);
  auto file = psd_file(header(1, 3, 1, 1, 8, 3), layer_info({rgb_layer("a", 1, 1, 0, 0, 0, 255)}, true), merged);
  auto doc = read_psd(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->canvas->data, (B{145, 145, 145, 128}));
}

TEST(ReaderComposite, ModesAndCompressions) {
  Bytes palette;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) palette.u8(c == 0 ? i : 255 - i);
  Bytes indexed_zip;
  indexed_zip.u16(2).raw(deflate_compress(B{1}));
  auto iz = psd_file(header(1, 1, 1, 1, 8, 2), std::nullopt, indexed_zip, palette);
  EXPECT_EQ(error_text(read_psd(iz)), "Compression not supported: 2");
  Bytes indexed_raw;
  indexed_raw.u16(0).u8(1);
  auto ir = psd_file(header(1, 1, 1, 1, 8, 2), std::nullopt, indexed_raw, palette);
  EXPECT_EQ(read_psd(ir)->canvas->data, (B{1, 254, 254, 255}));
  Bytes indexed_rle;
  indexed_rle.u16(1).u16(2).u8(0).u8(3);
  auto irle = psd_file(header(1, 1, 1, 1, 8, 2), std::nullopt, indexed_rle, palette);
  auto doc = read_psd(irle);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->canvas->data, (B{3, 252, 252, 255}));
  EXPECT_EQ(doc->palette->size(), 256u);

  // Compression 7 is ZIP with prediction.
  Bytes zip;
  zip.u16(7).raw(deflate_compress(B{5, 1})).raw(deflate_compress(B{6, 1})).raw(deflate_compress(B{7, 1}));
  auto zf = psd_file(header(1, 3, 1, 2, 8, 3), std::nullopt, zip);
  auto z = read_psd(zf);
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(z->canvas->data, (B{5, 6, 7, 255, 6, 7, 8, 255}));

  Bytes broken;
  broken.u16(2).u8(1).u8(2).u8(3);
  auto bf = psd_file(header(1, 3, 1, 2, 8, 3), std::nullopt, broken);
  auto bad = read_psd(bf);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("Invalid ZIP channel data at 0x"), std::string::npos);

  // 16-bit raw merged image: the high byte of each sample.
  Bytes wide;
  wide.u16(0).u16(0x1234).u16(0x5678).u16(0x9ABC);
  auto wf = psd_file(header(1, 3, 1, 1, 16, 3), std::nullopt, wide);
  EXPECT_EQ(read_psd(wf)->canvas->data, (B{0x12, 0x56, 0x9A, 255}));

  // Bitmap, raw: bit 1 is black.
  Bytes bits;
  bits.u16(0).u8(0x40);
  auto bm = psd_file(header(1, 1, 1, 2, 1, 0), std::nullopt, bits);
  EXPECT_EQ(read_psd(bm)->canvas->data, (B{255, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(ReaderBudget, MemoryLimit) {
  auto file = psd_file(header(1, 3, 1000, 1000, 8, 3), std::nullopt, raw_rgb(1, 1, 0, 0, 0));
  PsdReadOptions o;
  o.memory_limit = 1000;
  auto r = read_psd(file, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Exceeded memory limit: needed 4000000 bytes, 1000 bytes left in budget");

  // A layer's image is checked against the budget before it is allocated.
  TestLayer big;
  big.name = "big";
  big.right = 30000;
  big.bottom = 30000;
  big.channels = {{0, 1, {}}};
  PsdReadOptions lo;
  lo.memory_limit = 1u << 20;
  lo.skip_composite_image_data = true;
  auto lf = psd_file(header(1, 3, 1, 1, 8, 3), layer_info({big}), Bytes());
  auto lr = read_psd(lf, lo);
  ASSERT_FALSE(lr);
  EXPECT_EQ(lr.error().kind(), PsdCodecError::Kind::ExceededMemoryLimit);
}

Bytes pattern(std::uint32_t version, std::uint32_t mode, std::uint32_t left, std::uint32_t channel_left,
              unsigned compression = 0) {
  Bytes body;
  body.u32(version).u32(mode).i16(1).i16(2).ustr("pat").u8(2).str("id");
  if (mode == 2) body.zeros(768 + 4);
  body.u32(3).u32(0).u32(0).u32(left).u32(1).u32(left + 2).u32(3);
  for (int c = 0; c < 3; ++c) {
    Bytes data;
    if (compression == 1) {
      data.u16(3).u8(0x01).u8(10 + c).u8(20 + c);
    } else {
      data.u8(10 + c).u8(20 + c);
    }
    body.u32(1).u32(23 + static_cast<std::uint32_t>(data.size())).u32(8).u32(0).u32(channel_left).u32(1)
        .u32(channel_left + 2).u16(8).u8(compression).raw(data);
  }
  body.u32(0).u32(0);  // user mask and sheet mask not written
  Bytes out;
  out.block(body);
  return out;
}

TEST(ReaderPatterns, Records) {
  const Bytes p = pattern(1, 3, 0, 0);
  Reader r(p.b);
  auto pat = r.read_pattern();
  ASSERT_TRUE(pat) << pat.error();
  EXPECT_EQ(pat->name, "pat");
  EXPECT_EQ(pat->id, "id");
  EXPECT_EQ(pat->y, 1);
  EXPECT_EQ(pat->x, 2);
  EXPECT_EQ(pat->width, 2);
  EXPECT_EQ(pat->data, (B{10, 11, 12, 255, 20, 21, 22, 255}));
  EXPECT_EQ(r.position(), 4 + ((p.size() - 4 + 3) / 4) * 4);

  const Bytes rle = pattern(1, 3, 0, 0, 1);
  Reader rr(rle.b);
  EXPECT_EQ(rr.read_pattern()->data, (B{10, 11, 12, 255, 20, 21, 22, 255}));

  struct Case {
    Bytes bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {pattern(2, 3, 0, 0), "Invalid pattern version: 2"},
      {pattern(1, 0, 0, 0), "Unsupported pattern color mode: 0"},
      {pattern(1, 2, 0, 0, 1), "Indexed pattern color mode not implemented"},
      {pattern(1, 3, 5, 4), "Invalid patternChannelOffset size: -1x0"},
  };
  for (const auto& c : cases) {
    Reader rc(c.bytes.b);
    auto res = rc.read_pattern();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().to_string(), c.message);
  }

  // A record whose length is not a multiple of 4 (here 161) leaves the
  // cursor at the next multiple (164) after its length field.
  Bytes padded = pattern(1, 3, 0, 0);
  const auto len = static_cast<std::uint32_t>(padded.size() - 4);
  ASSERT_EQ(len, 160u);
  padded.b[3] = static_cast<std::uint8_t>(len + 1);
  padded.zeros(8);
  Reader rp(padded.b);
  ASSERT_TRUE(rp.read_pattern());
  EXPECT_EQ(rp.position(), 4u + 164u);
}

TEST(ReaderPatterns, DocumentBlock) {
  Bytes info = layer_info({});
  Bytes section;
  section.block(info).u32(0).raw(tagged("Patt", pattern(1, 3, 0, 0)));
  Bytes f;
  f.raw(header(1, 3, 1, 1, 8, 3)).u32(0).u32(0).block(section).raw(raw_rgb(1, 1, 0, 0, 0));
  auto doc = read_psd(f.b);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->info.patterns);
  EXPECT_EQ(doc->info.patterns->size(), 1u);
}

TEST(ReaderPrimitives, BlendKeyField) {
  struct Case {
    Bytes bytes;
    std::optional<PsdBlendMode> mode;
  };
  const std::vector<Case> cases = {
      {Bytes().str("8BIMdiv "), PsdBlendMode::ColorDodge},
      {Bytes().str("8BIMNorm"), PsdBlendMode::Normal},
      {Bytes().str("8BIMsmud"), PsdBlendMode::Exclusion},
      {Bytes().str("8B64norm"), std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes padded;
    padded.zeros(3).raw(c.bytes);
    Reader r(padded.b);
    r.set_position(3);
    auto m = read_blend_key(r);
    if (c.mode) {
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, *c.mode);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().to_string(), "Invalid signature: '8B64' at 0x3");
    }
  }
}

TEST(ReaderStrict, BlockReadPastItsEnd) {
  // An "lyid" block of 2 bytes: its reader takes 4.
  TestLayer l = rgb_layer("x", 1, 1, 0, 0, 0);
  Bytes body;
  body.u16(7);
  l.blocks = tagged("lyid", body);
  l.blocks.raw(tagged("lnsr", Bytes().str("abcd")));
  auto tolerant = read_layers({l});
  ASSERT_TRUE(tolerant) << tolerant.error();
  EXPECT_EQ(tolerant->children->at(0).info.name_source, "abcd");
  PsdReadOptions strict;
  strict.strict = true;
  EXPECT_EQ(error_text(read_layers({l}, strict)), "Exceeded section limits");
}

TEST(AdditionalInfo, KeyTable) {
  EXPECT_EQ(info_key_table().size(), 68u);
  EXPECT_EQ(additional_info_group("FXid"), 6);
  EXPECT_EQ(additional_info_group("lsdk"), 0);
  EXPECT_EQ(additional_info_group("Pat3"), 3);
  EXPECT_FALSE(additional_info_group("abcd").has_value());
  EXPECT_FALSE(additional_info_group("lsc").has_value());
  EXPECT_TRUE(is_large_key("Lr16"));
  EXPECT_FALSE(is_large_key("lnk3"));
  EXPECT_FALSE(is_large_key("LMs"));
}

TEST(AdditionalInfo, SectionDividerPayloads) {
  auto read_block = [](const Bytes& body) {
    AdditionalInfo info;
    Reader r(body.b);
    auto res = read_additional_info("lsct", r, info, body.size());
    return std::make_pair(res, info);
  };
  auto [r1, i1] = read_block(Bytes().u32(7));
  ASSERT_TRUE(r1);
  EXPECT_EQ(i1.section_divider, (SectionDivider{0, std::nullopt, std::nullopt}));
  auto [r2, i2] = read_block(Bytes().u32(1).str("8BIMpass").u32(1));
  EXPECT_EQ(i2.section_divider, (SectionDivider{1, "pass", 1.0}));
  auto [r3, i3] = read_block(Bytes().u32(1).str("XXXXpass"));
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().to_string(), "Invalid signature: 'XXXX' at 0x4");
}

}  // namespace
}  // namespace orvo::psd
