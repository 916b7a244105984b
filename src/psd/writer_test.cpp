#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "psd/additional_info/metadata_keys.h"
#include "psd/psd_writer.h"
#include "psd/reader.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

using B = std::vector<std::uint8_t>;

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  RgbaImage img{{}, w, h};
  for (std::uint32_t i = 0; i < w * h; ++i) img.data.insert(img.data.end(), px.begin(), px.end());
  return img;
}

PsdLayer pixel_layer(std::string name, RgbaImage img, double top = 0, double left = 0) {
  PsdLayer l;
  l.info.name = std::move(name);
  l.top = top;
  l.left = left;
  l.canvas = std::move(img);
  return l;
}

PsdDocument document(std::uint32_t w, std::uint32_t h) {
  PsdDocument d;
  d.width = w;
  d.height = h;
  d.canvas = solid(w, h, {10, 20, 30, 255});
  return d;
}

std::uint32_t be32(const B& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

bool contains(const B& hay, std::string_view text) {
  const B needle(text.begin(), text.end());
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(WriterPrimitives, BufferAndTexts) {
  Writer w;
  w.write_zeros(5000);
  EXPECT_EQ(w.capacity(), 8192u);
  EXPECT_EQ(w.take().size(), 5000u);

  auto pascal = [](std::string_view s, unsigned pad) {
    Writer x;
    EXPECT_TRUE(x.write_pascal_string(s, pad));
    return x.take();
  };
  EXPECT_EQ(pascal("abcdefg", 4), (B{7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
  EXPECT_EQ(pascal("ab", 4), (B{2, 'a', 'b', 0}));
  EXPECT_EQ(pascal("\xC3\xA9", 1), (B{1, 0x3F}));
  EXPECT_EQ(pascal("", 2), (B{0, 0}));
  Writer big;
  EXPECT_EQ(big.write_pascal_string(std::string(256, 'x'), 1).error().to_string(), "String too long");
  EXPECT_EQ(big.write_signature("abc").error().to_string(), "Invalid signature: 'abc'");

  Writer u;
  u.write_unicode_string("\xF0\x9F\x98\x80");
  EXPECT_EQ(u.take(), (B{0, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00}));

  auto color = [](PsdColor c) {
    Writer x;
    x.write_color(c);
    return x.take();
  };
  EXPECT_EQ(color(ColorLab{0, -1, 1}), (B{0, 7, 0, 0, 0xCE, 0x00, 0x31, 0x9C, 0, 0}));
  EXPECT_EQ(color(ColorRgb{300, -5, 0}), (B{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(is_long_length_key("cinf"));
  EXPECT_FALSE(is_long_length_key("lnk3"));
  EXPECT_FALSE(is_long_length_key("LMs"));
}

TEST(WriterDocument, Refusals) {
  struct Case {
    PsdDocument doc;
    PsdWriteOptions options;
    std::string message;
  };
  PsdDocument zero = document(1, 1);
  zero.width = 0;
  PsdDocument wide;
  wide.width = 30001;
  wide.height = 10;
  PsdDocument bits = document(1, 1);
  bits.bits_per_channel = 12;
  PsdDocument mismatch = document(2, 2);
  mismatch.canvas = solid(1, 1, {0, 0, 0, 255});
  PsdDocument group = document(1, 1);
  PsdLayer g = pixel_layer("g", solid(1, 1, {0, 0, 0, 255}));
  g.children.emplace();
  group.children = std::vector<PsdLayer>{g};
  const std::vector<Case> cases = {
      {zero, {}, "Invalid document size"},
      {wide, {}, "Document size is too large (max is 30000x30000, use PSB format instead)"},
      {bits, {}, "bitsPerChannel must be 8, 16, or 32 for writing (document declares Some(12.0))"},
      {mismatch, {}, "Document canvas must have the same size as document"},
      {group, {}, "Invalid layer, cannot have both 'canvas' and 'children' properties"},
  };
  for (const auto& c : cases) {
    auto r = write_psd(c.doc, c.options);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  PsdWriteOptions psb;
  psb.psb = true;
  auto ok = write_psd(wide, psb);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[5], 2);
  auto back = read_psd(*ok);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 30001);
  EXPECT_EQ(back->canvas->data, solid(30001, 10, {0, 0, 0, 255}).data);

  // The largest PSD: accepted, and its black merged image is written
  // without an image of that size.
  PsdDocument largest;
  largest.width = 30000;
  largest.height = 30000;
  auto big = write_psd(largest);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)[5], 1);
  PsdReadOptions o;
  o.skip_composite_image_data = true;
  o.skip_layer_image_data = true;
  auto header_only = read_psd(*big, o);
  ASSERT_TRUE(header_only) << header_only.error();
  EXPECT_EQ(header_only->width, 30000);
}

TEST(WriterDocument, HeaderPaletteAndTransparency) {
  PsdDocument d = document(2, 1);
  d.palette = std::vector<std::array<double, 3>>{{1, 2, 3}, {300, -4, 5}};
  auto bytes = write_psd(d);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ((*bytes)[13], 3);   // channels
  EXPECT_EQ((*bytes)[23], 8);   // depth
  EXPECT_EQ((*bytes)[25], 3);   // RGB
  EXPECT_EQ(be32(*bytes, 26), 768u);
  EXPECT_EQ((*bytes)[30], 1);
  EXPECT_EQ((*bytes)[31], 255);
  EXPECT_EQ((*bytes)[32], 0);
  EXPECT_EQ((*bytes)[30 + 256 + 1], 0);  // green of entry 1 clamped
  EXPECT_EQ(be32(*bytes, 30 + 768), 0u);  // no image resources

  PsdDocument t = document(1, 1);
  t.canvas = solid(1, 1, {255, 0, 0, 128});
  t.children = std::vector<PsdLayer>{pixel_layer("a", solid(1, 1, {255, 0, 0, 128})),
                                     pixel_layer("b", solid(1, 1, {0, 0, 255, 255}))};
  auto tb = write_psd(t);
  ASSERT_TRUE(tb);
  EXPECT_EQ((*tb)[13], 4);
  // Layer count FF FE right after the section and layer-info lengths.
  const std::size_t layer_section = 26 + 4 + 0 + 4;
  EXPECT_EQ((*tb)[layer_section + 8], 0xFF);
  EXPECT_EQ((*tb)[layer_section + 9], 0xFE);
  auto back = read_psd(*tb);
  ASSERT_TRUE(back) << back.error();
  // The merged pixel was blended with white on writing (255, 127, 127) and
  // the reader takes the white matte off again.
  EXPECT_EQ(back->canvas->data[3], 128);
  EXPECT_EQ(back->canvas->data[0], 255);
  EXPECT_LE(back->canvas->data[1], 1);
}

std::vector<std::string> names(const std::vector<PsdLayer>& layers) {
  std::vector<std::string> out;
  for (const auto& l : layers) out.push_back(l.info.name.value_or("?"));
  return out;
}

PsdDocument grouped() {
  PsdDocument d = document(4, 3);
  PsdLayer bottom = pixel_layer("bottom", solid(4, 3, {200, 100, 50, 255}));
  PsdLayer child = pixel_layer("child", solid(2, 2, {0, 255, 0, 255}), 1, 1);
  child.opacity = 0.5;
  child.hidden = true;
  child.blend_mode = PsdBlendMode::Screen;
  PsdLayer group;
  group.info.name = "group";
  group.blend_mode = PsdBlendMode::PassThrough;
  group.opened = true;
  group.children = std::vector<PsdLayer>{child};
  PsdLayer top = pixel_layer("top", solid(1, 1, {9, 9, 9, 128}), 2, 3);
  top.blend_mode = PsdBlendMode::Multiply;
  d.children = std::vector<PsdLayer>{bottom, group, top};
  return d;
}

TEST(WriterLayers, GroupRoundTrip) {
  auto bytes = write_psd(grouped());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(contains(*bytes, "</Layer group>"));
  auto doc = read_psd(*bytes);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->children);
  EXPECT_EQ(names(*doc->children), (std::vector<std::string>{"bottom", "group", "top"}));
  const PsdLayer& g = (*doc->children)[1];
  ASSERT_TRUE(g.children);
  EXPECT_EQ(names(*g.children), (std::vector<std::string>{"child"}));
  EXPECT_EQ(g.opened, true);
  EXPECT_EQ(g.blend_mode, PsdBlendMode::PassThrough);
  EXPECT_EQ(g.info.section_divider->key, "pass");
  const PsdLayer& child = (*g.children)[0];
  EXPECT_EQ(child.opacity, 128 / 255.0);
  EXPECT_EQ(child.hidden, true);
  EXPECT_EQ(child.blend_mode, PsdBlendMode::Screen);
  EXPECT_EQ(child.top, 1);
  EXPECT_EQ(child.right, 3);
  EXPECT_EQ(child.canvas->data, solid(2, 2, {0, 255, 0, 255}).data);
  const PsdLayer& top = (*doc->children)[2];
  EXPECT_EQ(top.canvas->data, (B{9, 9, 9, 128}));
  EXPECT_EQ(top.blend_mode, PsdBlendMode::Multiply);
  // The opaque bottom layer has three channels; the others four.
  EXPECT_EQ((*doc->children)[0].raw_channels->channels.size(), 3u);
  EXPECT_EQ(top.raw_channels->channels.size(), 4u);
  EXPECT_EQ(doc->canvas->data, solid(4, 3, {10, 20, 30, 255}).data);

  // A document read back writes the same bytes again (its channels are
  // kept as stored).
  auto again = write_psd(*doc);
  ASSERT_TRUE(again) << again.error();
  auto third = read_psd(*again);
  ASSERT_TRUE(third);
  EXPECT_EQ(names(*third->children), names(*doc->children));
}

TEST(WriterLayers, ClosedGroupEmptyLayerAndNames) {
  PsdDocument d = document(2, 2);
  PsdLayer closed;
  closed.info.name = std::string(300, 'n');
  closed.opened = false;
  closed.children.emplace();
  PsdLayer empty;
  empty.info.name = "empty";
  empty.top = 1;
  empty.left = 1;
  d.children = std::vector<PsdLayer>{empty, closed};
  auto bytes = write_psd(d);
  ASSERT_TRUE(bytes) << bytes.error();
  auto doc = read_psd(*bytes);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->children->size(), 2u);
  const PsdLayer& e = (*doc->children)[0];
  EXPECT_EQ(e.bottom, 1);
  EXPECT_EQ(e.right, 1);
  EXPECT_FALSE(e.canvas.has_value());
  ASSERT_EQ(e.raw_channels->channels.size(), 4u);
  for (const auto& ch : e.raw_channels->channels) EXPECT_FALSE(ch.data.has_value());
  const PsdLayer& c = (*doc->children)[1];
  EXPECT_EQ(c.opened, false);
  EXPECT_EQ(c.info.section_divider->type, 2u);
  // The record's own name keeps 255 characters; "luni" keeps the whole name.
  EXPECT_EQ(c.info.name->size(), 300u);
  B rec(256, 'n');
  rec[0] = 0xFF;
  auto at = std::search(bytes->begin(), bytes->end(), rec.begin(), rec.end());
  ASSERT_NE(at, bytes->end());
  EXPECT_EQ(std::string(at + 256, at + 264), "8BIMluni");

  // No layers at all: an empty children list still writes one empty record.
  PsdDocument none = document(1, 1);
  none.children = std::vector<PsdLayer>{};
  auto nb = write_psd(none);
  ASSERT_TRUE(nb);
  EXPECT_EQ(read_psd(*nb)->children->size(), 1u);
}

TEST(WriterLayers, OpacityAndTrim) {
  PsdDocument d = document(10, 10);
  RgbaImage img = solid(10, 10, {1, 2, 3, 0});
  img.data[(4 * 10 + 3) * 4 + 3] = 255;
  PsdLayer l = pixel_layer("t", img);
  l.opacity = 1.7;
  PsdLayer below = pixel_layer("below", solid(1, 1, {0, 0, 0, 255}));
  d.children = std::vector<PsdLayer>{below, l};
  PsdWriteOptions trim;
  trim.trim_image_data = true;
  auto bytes = write_psd(d, trim);
  ASSERT_TRUE(bytes);
  auto doc = read_psd(*bytes);
  const PsdLayer& t = doc->children->at(1);
  EXPECT_EQ(t.opacity, 1.0);
  EXPECT_EQ(t.top, 4);
  EXPECT_EQ(t.left, 3);
  EXPECT_EQ(t.bottom, 5);
  EXPECT_EQ(t.right, 4);
}

TEST(WriterLayers, ShortPixelDataIsRefused) {
  PsdDocument d = document(2, 2);
  PsdLayer l = pixel_layer("short", RgbaImage{{1, 2, 3}, 2, 2});
  d.children = std::vector<PsdLayer>{l};
  PsdWriteOptions trim;
  trim.trim_image_data = true;
  for (const PsdWriteOptions& o : {PsdWriteOptions{}, trim}) {
    auto r = write_psd(d, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("Cannot RLE-encode a 2x2 channel at 8 bits: Invalid bitmap", 0), 0u)
        << r.error().to_string();
  }
}

// Whatever the writer accepts, our reader must open again: layer and mask
// rectangles stay within the reader's limits (30000 in a PSD, 300000 in a PSB).
TEST(WriterLayers, RectanglesBeyondTheReaderLimitAreRefused) {
  struct Case {
    std::uint32_t layer_width;
    std::uint32_t mask_width;
    bool psb;
    std::string error;  // empty: written and read back
  };
  const Case cases[] = {
      {30000, 0, false, ""},
      {30001, 0, false, "Invalid layer size: 30001x1"},
      {30001, 0, true, ""},
      {1, 30001, false, "Invalid mask size: 30001x1"},
      {1, 30001, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layer_width << " " << c.mask_width << (c.psb ? " PSB" : " PSD"));
    PsdDocument d = document(4, 4);
    PsdLayer l = pixel_layer("wide", solid(c.layer_width, 1, {1, 2, 3, 255}));
    if (c.mask_width) {
      l.info.mask = LayerMaskData{};
      l.info.mask->canvas = solid(c.mask_width, 1, {9, 9, 9, 255});
    }
    d.children = std::vector<PsdLayer>{l};
    PsdWriteOptions o;
    o.psb = c.psb;
    auto bytes = write_psd(d, o);
    if (!c.error.empty()) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error();
    auto doc = read_psd(*bytes);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->children->at(0).right, c.layer_width);
  }
}

TEST(WriterLayers, MasksAndCompression) {
  PsdDocument d = document(4, 4);
  PsdLayer l = pixel_layer("m", solid(2, 2, {5, 6, 7, 255}));
  LayerMaskData mask;
  mask.top = 10;
  mask.left = 20;
  mask.canvas = solid(4, 2, {77, 0, 0, 255});
  mask.user_mask_density = 0.5;
  mask.disabled = true;
  l.info.mask = mask;
  d.children = std::vector<PsdLayer>{pixel_layer("base", solid(1, 1, {0, 0, 0, 255})), l};
  PsdWriteOptions zip;
  zip.compress = true;
  for (const PsdWriteOptions& o : {PsdWriteOptions{}, zip}) {
    auto bytes = write_psd(d, o);
    ASSERT_TRUE(bytes) << bytes.error();
    auto doc = read_psd(*bytes);
    ASSERT_TRUE(doc) << doc.error();
    const PsdLayer& m = doc->children->at(1);
    ASSERT_TRUE(m.info.mask);
    EXPECT_EQ(m.info.mask->top, 10);
    EXPECT_EQ(m.info.mask->right, 24);
    EXPECT_EQ(m.info.mask->bottom, 12);
    EXPECT_EQ(m.info.mask->disabled, true);
    EXPECT_EQ(m.info.mask->user_mask_density, 128 / 255.0);
    EXPECT_EQ(m.info.mask->canvas->data, solid(4, 2, {77, 77, 77, 255}).data);
    EXPECT_EQ(m.canvas->data, solid(2, 2, {5, 6, 7, 255}).data);
    EXPECT_EQ(m.raw_channels->channels.at(1).compression, o.compress ? 2 : 1);
  }
}

// The reader takes 18 or more bytes after the user mask's flags as a real
// mask; mask parameters alone must not be mistaken for one.
TEST(WriterLayers, MaskParametersWithoutRealMask) {
  struct Case {
    std::optional<double> user_density, user_feather, vector_density, vector_feather;
  };
  const Case cases[] = {
      {0.5, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 2.5, std::nullopt, 4.0},
      {0.5, 2.5, 1.0, 4.0},
  };
  for (const Case& c : cases) {
    PsdDocument d = document(4, 4);
    PsdLayer l = pixel_layer("m", solid(2, 2, {5, 6, 7, 255}));
    LayerMaskData mask;
    mask.top = 1;
    mask.left = 2;
    mask.canvas = solid(2, 2, {77, 0, 0, 255});
    mask.user_mask_density = c.user_density;
    mask.user_mask_feather = c.user_feather;
    mask.vector_mask_density = c.vector_density;
    mask.vector_mask_feather = c.vector_feather;
    l.info.mask = mask;
    d.children = std::vector<PsdLayer>{l};
    auto bytes = write_psd(d);
    ASSERT_TRUE(bytes) << bytes.error();
    auto doc = read_psd(*bytes);
    ASSERT_TRUE(doc) << doc.error();
    const PsdLayer& m = doc->children->at(0);
    ASSERT_TRUE(m.info.mask);
    EXPECT_EQ(m.info.mask->user_mask_density, c.user_density ? std::optional(128 / 255.0) : std::nullopt);
    EXPECT_EQ(m.info.mask->user_mask_feather, c.user_feather);
    EXPECT_EQ(m.info.mask->vector_mask_density, c.vector_density);
    EXPECT_EQ(m.info.mask->vector_mask_feather, c.vector_feather);
    EXPECT_EQ(m.info.mask->canvas->data, solid(2, 2, {77, 77, 77, 255}).data);
    // Where a real-mask record had to be written, it is empty.
    if (m.info.real_mask) {
      EXPECT_EQ(m.info.real_mask->top, m.info.real_mask->bottom);
      EXPECT_EQ(m.info.real_mask->left, m.info.real_mask->right);
      EXPECT_FALSE(m.info.real_mask->canvas);
    }
  }
}

// Layers keep their stored channels, but the file is always RGB: a grey
// layer's stored channels must still read back grey, and a colour mode whose
// channels cannot be carried over is encoded again from its pixels.
TEST(WriterLayers, StoredChannelsOfOtherColourModes) {
  struct Case {
    ColorMode mode;
    double depth;
    std::vector<std::uint8_t> samples;  // one stored raw channel, 2 x 1 pixels
  };
  const Case cases[] = {
      {ColorMode::Rgb, 8, {40, 50}},
      {ColorMode::Grayscale, 8, {40, 50}},
      {ColorMode::Grayscale, 16, {40, 1, 50, 2}},
      {ColorMode::Indexed, 8, {40, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " at " << c.depth);
    PsdDocument d = document(2, 1);
    d.bits_per_channel = c.depth;
    PsdLayer l = pixel_layer("stored", solid(2, 1, {40, 40, 40, 255}));
    if (c.mode == ColorMode::Rgb) l.canvas = RgbaImage{{40, 0, 0, 255, 50, 0, 0, 255}, 2, 1};
    if (c.mode == ColorMode::Grayscale) l.canvas = RgbaImage{{40, 40, 40, 255, 50, 50, 50, 255}, 2, 1};
    l.bottom = 1;
    l.right = 2;
    l.raw_channels = RawChannelData{{RawChannel{0, 0, c.samples}}, c.depth, false, c.mode};
    d.children = std::vector<PsdLayer>{pixel_layer("base", solid(1, 1, {0, 0, 0, 255})), l};
    auto bytes = write_psd(d);
    ASSERT_TRUE(bytes) << bytes.error();
    auto doc = read_psd(*bytes);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(doc->children->at(1).canvas);
    EXPECT_EQ(doc->children->at(1).canvas->data, l.canvas->data);
  }
}

TEST(WriterDepths, SixteenAndThirtyTwoBits) {
  for (unsigned depth : {16u, 32u}) {
    for (bool psb : {false, true}) {
      PsdDocument d = grouped();
      d.bits_per_channel = depth;
      PsdWriteOptions o;
      o.psb = psb;
      auto bytes = write_psd(d, o);
      ASSERT_TRUE(bytes) << bytes.error();
      const std::string key = depth == 16 ? "Lr16" : "Lr32";
      const std::string framed = (psb ? "8B64" : "8BIM") + key;
      const auto at = std::search(bytes->begin(), bytes->end(), framed.begin(), framed.end()) - bytes->begin();
      ASSERT_LT(static_cast<std::size_t>(at), bytes->size());
      // The records are padded to a multiple of 4 like the 8-bit layer info,
      // so readers that round block lengths up to 4 stay aligned.
      EXPECT_EQ(be32(*bytes, static_cast<std::size_t>(at) + (psb ? 12 : 8)) % 4, 0u);
      PsdReadOptions strict;
      strict.strict = true;
      EXPECT_TRUE(read_psd(*bytes, strict));
      auto doc = read_psd(*bytes);
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(names(*doc->children), (std::vector<std::string>{"bottom", "group", "top"}));
      EXPECT_EQ(doc->children->at(2).canvas->data, (B{9, 9, 9, 128}));
      EXPECT_EQ(doc->children->at(2).raw_channels->depth, depth);
      EXPECT_EQ(doc->canvas->data, solid(4, 3, {10, 20, 30, 255}).data);
    }
  }
}

TEST(WriterMetadata, KeysRoundTripAndIdsStayUnique) {
  PsdDocument d = document(1, 1);
  std::vector<PsdLayer> layers;
  for (double id : {5.0, 5.0, 105.0}) {
    PsdLayer l = pixel_layer("l", solid(1, 1, {1, 1, 1, 255}));
    l.info.layer_id = id;
    layers.push_back(l);
  }
  AdditionalInfo& info = layers[0].info;
  info.name = "\xC3\x9Cnicode \xF0\x9F\x98\x80";
  info.name_source = "cust";
  info.knockout = true;
  info.protection = LayerProtection{true, false, true, std::nullopt};
  info.sheet_color = 3;
  info.reference_point = ReferencePoint{1.5, -2};
  info.layer_version = 7;
  info.channel_blending_restrictions = std::vector<double>{0, 2};
  info.transparency_shapes_layer = false;
  d.children = layers;
  auto bytes = write_psd(d);
  ASSERT_TRUE(bytes) << bytes.error();
  auto doc = read_psd(*bytes);
  ASSERT_TRUE(doc) << doc.error();
  const auto& back = doc->children->at(0).info;
  EXPECT_EQ(back.name, info.name);
  EXPECT_EQ(back.name_source, "cust");
  EXPECT_EQ(back.knockout, true);
  EXPECT_EQ(back.protection, info.protection);
  EXPECT_EQ(back.sheet_color, 3);
  EXPECT_EQ(back.reference_point, info.reference_point);
  EXPECT_EQ(back.layer_version, 7);
  EXPECT_EQ(back.channel_blending_restrictions, info.channel_blending_restrictions);
  EXPECT_EQ(back.transparency_shapes_layer, false);
  EXPECT_EQ(doc->children->at(0).info.layer_id, 5);
  EXPECT_EQ(doc->children->at(1).info.layer_id, 105);
  EXPECT_EQ(doc->children->at(2).info.layer_id, 205);
}

TEST(WriterMetadata, EveryOpacityByteSurvives) {
  for (int b = 0; b < 256; ++b) {
    AdditionalInfo info;
    info.iopa_fraction = b / 255.0;
    Writer w;
    WriteContext ctx;
    ASSERT_TRUE(write_metadata_block("iOpa", w, info, ctx));
    EXPECT_EQ(w.take()[0], b);
  }
}

TEST(WriterBlocks, FramingAndNoPartialBlocks) {
  AdditionalInfo info;
  info.name_source = "abc";  // not four bytes: refused
  info.knockout = true;
  Writer w;
  WriteContext ctx;
  auto s = write_additional_info_blocks(w, info, ctx);
  ASSERT_FALSE(s);
  // The refused block is taken back completely.
  const B out = w.take();
  EXPECT_FALSE(contains(out, "lnsr"));

  AdditionalInfo ok;
  ok.name = "a";  // luni: 4 + 2 bytes, padded to 8
  Writer w2;
  ASSERT_TRUE(write_additional_info_blocks(w2, ok, ctx));
  const B luni = w2.take();
  EXPECT_EQ(luni.size(), 12u + 8u);
  EXPECT_EQ(be32(luni, 8), 8u);
}

TEST(WriterPatterns, RecordReadsBack) {
  PsdPattern p;
  p.name = "dots";
  p.id = "pattern-id";
  p.width = 2;
  p.height = 2;
  p.x = 3;
  p.y = 4;
  p.data = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  Writer w;
  ASSERT_TRUE(write_pattern(w, p));
  const B bytes = w.take();
  EXPECT_EQ((bytes.size() - 4) % 4, 0u);
  Reader r(bytes);
  auto back = r.read_pattern();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, "dots");
  EXPECT_EQ(back->id, "pattern-id");
  EXPECT_EQ(back->data, p.data);
  EXPECT_EQ(r.position(), bytes.size());
  PsdPattern empty;
  Writer we;
  EXPECT_EQ(write_pattern(we, empty).error().to_string(), "write_data_rle returned None for pattern channel");
  EXPECT_EQ(we.offset(), 0u);
}

// Other readers of the files we write: ImageMagick and psd-tools.
class OtherReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvo_psd_w_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string save(const B& bytes, const std::string& name) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(OtherReaders, ImageMagickIdentify) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "identify is not installed";
  // ImageMagick lists the merged image, then every layer with pixels (groups
  // and dividers have none) with its name, size, place and first pixel; it
  // folds the layer's opacity into alpha. It finds 16-bit layers only after
  // an "8BIM" signature, so the 16-bit PSB ("8B64") is not listed here.
  for (const auto& [depth, psb] : {std::pair{8, false}, {8, true}, {16, false}}) {
    SCOPED_TRACE(testing::Message() << depth << (psb ? " PSB" : " PSD"));
    PsdDocument d = grouped();
    d.bits_per_channel = depth;
    PsdWriteOptions o;
    o.psb = psb;
    auto bytes = write_psd(d, o);
    ASSERT_TRUE(bytes);
    const std::string path = save(*bytes, psb ? "g.psb" : "g.psd");
    const std::string out = (dir_ / "id.txt").string();
    ASSERT_EQ(std::system(("identify -format '%p|%l|%w %h %X %Y|%[pixel:p{0,0}]\\n' '" + path + "' > '" + out +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(),
              "0||4 3 +0 +0|srgb(10,20,30)\n"
              "1|bottom|4 3 +0 +0|srgb(200,100,50)\n"
              "2|child|2 2 +1 +1|srgba(0,255,0,0.501946)\n"
              "3|top|1 1 +3 +2|srgba(9,9,9,0.501961)\n");
  }
}

TEST_F(OtherReaders, PsdTools) {
  if (std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "psd-tools is not installed";
  // A document-level block after the 16-bit layer records must still be
  // found: psd-tools steps over that block's length rounded up to 4.
  PsdPattern pattern;
  pattern.name = "dots";
  pattern.id = "pattern-id";
  pattern.width = 1;
  pattern.height = 1;
  pattern.data = {1, 2, 3, 255};
  for (const auto& [depth, psb] : {std::pair{8, false}, {8, true}, {16, false}, {16, true}}) {
    SCOPED_TRACE(testing::Message() << depth << (psb ? " PSB" : " PSD"));
    PsdDocument d = grouped();
    d.bits_per_channel = depth;
    d.info.patterns = std::vector<PsdPattern>{pattern};
    PsdWriteOptions o;
    o.psb = psb;
    auto bytes = write_psd(d, o);
    ASSERT_TRUE(bytes);
    const std::string path = save(*bytes, psb ? "g.psb" : "g.psd");
    const std::string script = (dir_ / "check.py").string();
    std::ofstream(script) << R"(import sys
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
def walk(group, depth):
    for layer in group:
        print(depth, layer.name, layer.kind, layer.blend_mode.name, layer.opacity, layer.visible,
              layer.left, layer.top, layer.width, layer.height)
        if layer.is_group():
            walk(layer, depth + 1)
        else:
            px = layer.topil().convert('RGBA').getpixel((0, 0))
            print(depth, 'pixel', *px)
print(psd.width, psd.height)
walk(psd, 0)
print('blocks', *[k.name for k in psd.tagged_blocks.keys() if k.name != 'LAYER_16'])
)";
    const std::string out = (dir_ / "out.txt").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "' > '" + out + "' 2>&1").c_str()), 0)
        << std::ifstream(out).rdbuf();
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "4 3\n"
              "0 bottom pixel NORMAL 255 True 0 0 4 3\n"
              "0 pixel 200 100 50 255\n"
              "0 group group PASS_THROUGH 255 True 0 0 0 0\n"
              "1 child pixel SCREEN 128 False 1 1 2 2\n"
              "1 pixel 0 255 0 255\n"
              "0 top pixel MULTIPLY 255 True 3 2 1 1\n"
              "0 pixel 9 9 9 128\n"
              "blocks PATTERNS1\n");
  }
}

}  // namespace
}  // namespace orvo::psd
