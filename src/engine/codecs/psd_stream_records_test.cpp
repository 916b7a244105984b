#include "engine/codecs/psd_stream_records.h"

#include <gtest/gtest.h>

#include "psd/test_bytes.h"

namespace orvo::engine::codecs {
namespace {

using psd::testing::Bytes;
using psd::testing::layer_info;
using psd::testing::section_divider;
using psd::testing::tagged;
using psd::testing::TestChannel;
using psd::testing::TestLayer;
using psd::testing::unicode_name;

using Strings = std::vector<std::string>;

PsdResult<std::vector<PsdLayerRecord>> read_records(const Bytes& info,
                                                    std::optional<std::uint64_t> end = {}) {
  CapturedPsdReader reader(info.b, {});
  return psd_stream::read_layer_records(reader, 0, end.value_or(info.size()));
}

TestLayer layer(std::string name = "L", Bytes blocks = {}) {
  TestLayer l;
  l.bottom = 2;
  l.right = 3;
  l.name = std::move(name);
  l.blocks = std::move(blocks);
  return l;
}

PsdLayerRecord one(const TestLayer& l) {
  auto records = read_records(layer_info({l}));
  EXPECT_TRUE(records) << records.error();
  if (!records || records->size() != 1) return {};
  return records->front();
}

std::string error_of(const TestLayer& l) {
  auto records = read_records(layer_info({l}));
  return records ? std::string("(read)") : records.error();
}

TEST(PsdLayerRecords, EmptySectionsAndLayerCountSign) {
  EXPECT_TRUE(read_records(Bytes{})->empty());
  EXPECT_TRUE(read_records(Bytes{}.u16(0))->empty());
  const std::vector<TestLayer> layers{layer("a"), layer("b"), layer("c")};
  auto positive = read_records(layer_info(layers));
  auto negative = read_records(layer_info(layers, /*negative_count=*/true));
  ASSERT_TRUE(positive && negative);
  ASSERT_EQ(negative->size(), 3u);
  EXPECT_EQ(*positive, *negative);
  EXPECT_EQ((*negative)[2].name, "c");
}

TEST(PsdLayerRecords, FieldsOfAPlainRecord) {
  TestLayer l = layer("Sky");
  l.top = -1;
  l.left = 4;
  l.bottom = 9;
  l.right = 14;
  l.blend = "mul ";
  l.opacity = 200;
  l.flags = 0x0A;
  l.channels = {{0, 0, {1, 2, 3}}, {-1, 1, {9}}};
  const auto info = layer_info({l});
  CapturedPsdReader reader(info.b, {});
  auto records = psd_stream::read_layer_records(reader, 0, info.size());
  ASSERT_TRUE(records) << records.error();
  const auto& r = records->front();
  EXPECT_EQ(r.name, "Sky");
  EXPECT_EQ(r.rect, (LayerRect{-1, 4, 10, 10}));
  EXPECT_EQ(r.blend_key, psd_key("mul "));
  EXPECT_EQ(r.opacity, 200);
  EXPECT_EQ(r.flags, 0x0A);
  EXPECT_EQ(r.mask_state, kNoMask);
  EXPECT_EQ(r.section_type, 0u);
  // Channel data starts where the reader stands, right after the last record.
  const std::uint64_t data_start = info.size() - 5 - 3;
  EXPECT_EQ(*position_of(reader), data_start);
  ASSERT_EQ(r.channels.size(), 2u);
  EXPECT_EQ(r.channels[0], (PsdChannelInfo{0, 5, data_start}));
  EXPECT_EQ(r.channels[1], (PsdChannelInfo{-1, 3, data_start + 5}));
}

TEST(PsdLayerRecords, RecordStartBeforeTheEnd) {
  // The smallest record (no extra data) is 34 bytes; the reader holds a few
  // spare bytes so that only the section end decides.
  TestLayer l = layer();
  l.no_extra = true;
  Bytes info = layer_info({l});
  info.zeros(16);
  EXPECT_EQ(read_records(info, 2 + 33).error(), "PSD layer records are truncated");
  // At 34 bytes the record is read; its empty extra data cannot hold the mask
  // length.
  EXPECT_EQ(read_records(info, 2 + 34).error(), "PSD section extends beyond the file");
}

TEST(PsdLayerRecords, ChannelCountLimit) {
  TestLayer l = layer();
  l.channels.assign(56, TestChannel{0, 0, {}});
  EXPECT_EQ(one(l).channels.size(), 56u);
  l.channels.push_back(TestChannel{0, 0, {}});
  EXPECT_EQ(error_of(l), "PSD layer has too many channels");
}

TEST(PsdLayerRecords, LayerMaskRecords) {
  struct Case {
    const char* name;
    std::size_t length;
    unsigned flags;
    std::string error;  // empty: read
    Strings notes;
    std::uint8_t mask_state;
  };
  const Case cases[] = {
      {"18 bytes", 18, 0, "", {}, 0},
      {"19 bytes", 19, 0, "", {}, 0},
      {"20 bytes", 20, 0, "", {}, 0},
      {"36 bytes", 36, 0, "", {"layer mask feather/density or combined mask"}, 0},
      {"17 bytes", 17, 0, "PSD layer mask record is incomplete", {}, 0},
      {"1 byte", 1, 0, "PSD layer mask record is incomplete", {}, 0},
      {"position relative", 20, 0x01, "", {"position-relative layer mask"}, 0},
      {"disabled", 20, 0x02, "", {}, 1},
      {"from vector data", 20, 0x08, "", {"layer mask feather/density or combined mask"}, 0},
      {"relative and feathered",
       20,
       0x11,
       "",
       {"layer mask feather/density or combined mask", "position-relative layer mask"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLayer l = layer();
    Bytes mask;
    mask.i32(1).i32(2).i32(11).i32(22);
    mask.u8(255).u8(c.flags);
    mask.b.resize(c.length, 0);
    l.mask = mask;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(l), c.error);
      continue;
    }
    const auto r = one(l);
    EXPECT_EQ(r.feature_notes, c.notes);
    EXPECT_EQ(r.mask_state, c.mask_state);
    EXPECT_EQ(r.mask_rect, (LayerRect{1, 2, 20, 10}));
    EXPECT_EQ(r.mask_default_colour, 255);
    EXPECT_EQ(r.mask_data.end - r.mask_data.start, c.length);
  }
}

TEST(PsdLayerRecords, BlendingRanges) {
  const auto neutral = [] { return Bytes{}.u16(0).u16(0xFFFF).u16(0).u16(0xFFFF); };
  struct Case {
    const char* name;
    Bytes body;
    std::string error;
    Strings notes;
  };
  Bytes all_neutral, one_off, five_off, twelve;
  for (int i = 0; i < 5; ++i) all_neutral.raw(neutral());
  for (int i = 0; i < 5; ++i)
    one_off.raw(i == 3 ? Bytes{}.u16(0).u16(0xFFFF).u16(5).u16(0xFFFF) : neutral());
  for (int i = 0; i < 5; ++i) five_off.raw(Bytes{}.u16(1).u16(0xFFFE).u16(2).u16(0xFFFD));
  twelve.raw(neutral()).u32(0);
  const Case cases[] = {
      {"40 neutral bytes", all_neutral, "", {}},
      {"one entry differs", one_off, "", {"Blend If ranges"}},
      {"five entries differ", five_off, "", {"Blend If ranges"}},
      {"12 bytes", twelve, "PSD blending ranges are invalid", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLayer l = layer();
    l.blending_ranges = c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(l), c.error);
    } else {
      EXPECT_EQ(one(l).feature_notes, c.notes);
    }
  }
}

TEST(PsdLayerRecords, NamePadsToFourBytes) {
  // A vector-mask block follows the name; it is only found when the pad was
  // skipped exactly (3, 0, 3 and 0 bytes).
  for (std::string name : {"", "abc", "abcd", "abcdefg"}) {
    SCOPED_TRACE(name.size());
    const auto r = one(layer(name, tagged("vmsk", Bytes{}.u32(0))));
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.feature_notes, Strings{"vector mask"});
  }
}

TEST(PsdLayerRecords, UnicodeNames) {
  struct Case {
    const char* name;
    Bytes body;
    std::string expected;  // or the failure text
    bool fails;
  };
  const std::u16string long_ok(32'768, u'x');
  const std::u16string too_long(32'769, u'x');
  const Case cases[] = {
      {"replaces the Pascal name", unicode_name(u"Ebene \u00e9"), "Ebene \xC3\xA9", false},
      {"no units: empty name", unicode_name(u""), "", false},
      {"unpaired surrogate", unicode_name(std::u16string{u'a', char16_t(0xD800), u'b'}),
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"32,768 units", unicode_name(long_ok), std::string(32'768, 'x'), false},
      {"32,769 units", unicode_name(too_long), "PSD layer name is too long or truncated", true},
      {"count beyond the block", Bytes{}.u32(3).u16('a'), "PSD layer name is too long or truncated",
       true},
      {"body shorter than its count", Bytes{}.u16(0), "PSD layer name is too long or truncated",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestLayer l = layer("pascal", tagged("luni", c.body));
    if (c.fails) {
      EXPECT_EQ(error_of(l), c.expected);
    } else {
      const auto r = one(l);
      EXPECT_EQ(r.name, c.expected);
      EXPECT_TRUE(r.unsupported_blocks.empty());
    }
  }
}

TEST(PsdLayerRecords, AdjustmentAndUnknownBlocks) {
  const Bytes curv_body = Bytes{}.u8(1).u8(2).u8(3);  // odd: padded
  Bytes blocks;
  blocks.raw(tagged("levl", Bytes{}.u32(7)))
      .raw(tagged("curv", curv_body))
      .raw(tagged("TySh", Bytes{}.u32(0)));
  const TestLayer l = layer("Adj", blocks);
  const auto info = layer_info({l});
  auto records = read_records(info);
  ASSERT_TRUE(records) << records.error();
  const auto& r = records->front();
  EXPECT_EQ(r.adjustment_names, (Strings{"Curves", "Levels"}));
  EXPECT_EQ(r.unsupported_blocks, (Strings{"Curves", "Levels", "TySh"}));
  EXPECT_EQ(r.adjustment_block_count, 2u);
  ASSERT_EQ(r.curves_blocks.size(), 1u);
  // The block runs from its signature to its pad byte.
  const auto& range = r.curves_blocks.front();
  EXPECT_EQ(range.end - range.start, 12u + 3u + 1u);
  const Bytes expected = tagged("curv", curv_body);
  EXPECT_TRUE(std::equal(expected.b.begin(), expected.b.end(),
                         info.b.begin() + static_cast<long>(range.start)));
}

TEST(PsdLayerRecords, FeatureNotesOfTaggedBlocks) {
  struct Case {
    const char* name;
    Bytes blocks;
    unsigned clipping;
    Strings notes;
    Strings unsupported;
  };
  const Case cases[] = {
      {"effects once",
       Bytes{}.raw(tagged("lfx2", {})).raw(tagged("lfx2", {})).raw(tagged("lrFX", {})),
       0,
       {"layer effects"},
       {"lfx2", "lrFX"}},
      {"vector mask", Bytes{}.raw(tagged("vsms", {})), 0, {"vector mask"}, {"vsms"}},
      {"fill opacity 254", Bytes{}.raw(tagged("iOpa", Bytes{}.u8(254))), 0, {"fill opacity"}, {}},
      {"fill opacity 255", Bytes{}.raw(tagged("iOpa", Bytes{}.u8(255))), 0, {}, {}},
      {"empty fill opacity", Bytes{}.raw(tagged("iOpa", {})), 0, {}, {}},
      {"knockout",
       Bytes{}.raw(tagged("knko", Bytes{}.u8(1).zeros(3))),
       0,
       {"knockout blending"},
       {}},
      {"no knockout", Bytes{}.raw(tagged("knko", Bytes{}.zeros(4))), 0, {}, {}},
      {"clipped", Bytes{}, 1, {"clipped layer"}, {}},
      {"smart object",
       Bytes{}.raw(tagged("SoLd", {})).raw(tagged("lyid", Bytes{}.u32(3))),
       0,
       {},
       {"SoLd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLayer l = layer("x", c.blocks);
    l.clipping = c.clipping;
    const auto r = one(l);
    EXPECT_EQ(r.feature_notes, c.notes);
    EXPECT_EQ(r.unsupported_blocks, c.unsupported);
  }
}

TEST(PsdLayerRecords, SectionDividers) {
  struct Case {
    const char* name;
    Bytes blocks;
    std::string blend = "norm";
    unsigned opacity = 255;
    bool mask = false;
    std::uint32_t type;
    PsdKey blend_key;
    Strings notes;
  };
  const Case cases[] = {
      {"plain open folder",
       tagged("lsct", section_divider(1, "pass")),
       "norm",
       255,
       false,
       1,
       psd_key("pass"),
       {}},
      {"folder with a mask",
       tagged("lsct", section_divider(1, "pass")),
       "norm",
       255,
       true,
       1,
       psd_key("pass"),
       {"folder opacity, mask or blend mode"}},
      {"multiply folder",
       tagged("lsct", section_divider(2, "mul ")),
       "norm",
       255,
       false,
       2,
       psd_key("mul "),
       {"folder opacity, mask or blend mode"}},
      {"folder at opacity 254",
       tagged("lsct", section_divider(1, "norm")),
       "norm",
       254,
       false,
       1,
       psd_key("norm"),
       {"folder opacity, mask or blend mode"}},
      {"bounding divider is never tested",
       tagged("lsct", section_divider(3, "mul ")),
       "norm",
       100,
       false,
       3,
       psd_key("mul "),
       {}},
      {"4-byte divider keeps the record's key",
       tagged("lsdk", section_divider(3)),
       "scrn",
       255,
       false,
       3,
       psd_key("scrn"),
       {}},
      {"second divider replaces the first",
       Bytes{}
           .raw(tagged("lsct", section_divider(1, "mul ")))
           .raw(tagged("lsct", section_divider(2, "pass"))),
       "norm",
       255,
       false,
       2,
       psd_key("pass"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLayer l = layer("Folder", c.blocks);
    l.blend = c.blend;
    l.opacity = c.opacity;
    if (c.mask) l.mask = Bytes{}.zeros(16).u8(0).u8(0).zeros(2);
    const auto r = one(l);
    EXPECT_EQ(r.section_type, c.type);
    EXPECT_EQ(r.blend_key, c.blend_key);
    EXPECT_EQ(r.feature_notes, c.notes);
    EXPECT_TRUE(r.unsupported_blocks.empty());
  }
}

TEST(PsdLayerRecords, MalformedTaggedBlocks) {
  struct Case {
    const char* name;
    Bytes blocks;
    std::string error;
  };
  Bytes big_signature;
  big_signature.str("8B64").str("lfx2").u32(0);
  Bytes odd_at_end;
  odd_at_end.str("8BIM").str("abcd").u32(1).u8(7);  // pad byte missing at the end of the extra data
  const Case cases[] = {
      {"8B64 block", big_signature, "PSD additional layer record is invalid"},
      {"divider with a bad signature", tagged("lsct", Bytes{}.u32(1).str("8BIX").str("norm")),
       "PSD folder record is invalid"},
      {"divider shorter than its type", tagged("lsct", Bytes{}.u16(1)),
       "PSD folder record is invalid"},
      {"block longer than the extra data", Bytes{}.str("8BIM").str("abcd").u32(100),
       "PSD section extends beyond the file"},
      {"pad byte past the extra data", odd_at_end, "PSD layer metadata padding is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(layer("x", c.blocks)), c.error);
  }
}

TEST(PsdLayerRecords, TaggedBlockLimitRunsAcrossLayers) {
  auto with_blocks = [](std::size_t first, std::size_t second) {
    Bytes a, b;
    for (std::size_t i = 0; i < first; ++i) a.str("8BIM").str("zzzz").u32(0);
    for (std::size_t i = 0; i < second; ++i) b.str("8BIM").str("zzzz").u32(0);
    return layer_info({layer("a", a), layer("b", b)});
  };
  auto exact = read_records(with_blocks(40'000, 25'536));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)[1].unsupported_blocks, Strings{"zzzz"});
  EXPECT_EQ(read_records(with_blocks(40'000, 25'537)).error(),
            "PSD has too many layer records for the metadata safety limit; open the merged image "
            "instead");
}

TEST(PsdLayerRecords, MetadataLimit) {
  // The length field alone is enough: the limit is tested before any of the
  // extra data is read.
  Bytes info;
  info.u16(1).i32(0).i32(0).i32(1).i32(1).u16(0).str("8BIM").str("norm").u8(255).u8(0).u8(0).u8(0);
  info.u32(33'554'433);
  EXPECT_EQ(read_records(info, 1ull << 30).error(),
            "PSD layer metadata exceeds the 32 MiB safety limit");
}

TEST(PsdLayerRecords, ChannelDataMustFitTheSection) {
  TestLayer l = layer();
  l.channels = {{0, 0, {1, 2}}, {1, 0, {3, 4}}};
  l.channel_lengths = {4, 5};  // the second claims one byte more than there is
  EXPECT_EQ(error_of(l), "PSD channel data extends beyond its layer section");
}

}  // namespace
}  // namespace orvo::engine::codecs
