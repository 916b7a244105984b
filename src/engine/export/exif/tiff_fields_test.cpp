#include "engine/export/exif/tiff_fields.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

namespace orvo::engine::export_::exif {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A TIFF stream built byte by byte in either order.
struct Builder {
  bool big;
  Bytes b;
  explicit Builder(bool big_endian) : big(big_endian) {
    b = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    u32(8);
  }
  void u16(std::uint16_t v) {
    if (big) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
  }
  void put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
  }
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // Writes a directory at the end; returns its offset.
  std::uint32_t dir(std::initializer_list<Entry> entries, std::uint32_t next = 0) {
    const auto at = static_cast<std::uint32_t>(b.size());
    u16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      if (e.type == 3 && e.count == 1) {  // inline SHORT, left-aligned
        u16(static_cast<std::uint16_t>(e.value));
        u16(0);
      } else {
        u32(e.value);
      }
    }
    u32(next);
    return at;
  }
};

std::expected<TiffFields, EngineError> read(const Bytes& b, ExifReadLimits limits = {},
                                            bool exposure = false, CancelCheck cancel = {}) {
  return read_tiff_fields(SliceSource(b), limits, cancel, exposure);
}

const ExifField* find(const TiffFields& f, std::uint8_t ifd, std::uint16_t tag) {
  for (const auto& x : f.fields) {
    if (x.ifd == ifd && x.tag == tag) return &x;
  }
  return nullptr;
}

TEST(ExifRead, BigEndianValuesBecomeLittleEndian) {
  Builder t(true);
  // IFD0: Orientation 6 inline, Exif pointer; Exif: ExposureTime 1/250.
  const std::size_t ifd0 = t.b.size();
  t.dir({{274, 3, 1, 6}, {kExifPointerTag, 4, 1, 0}});
  const auto exif_at = static_cast<std::uint32_t>(t.b.size());
  t.put32(ifd0 + 2 + 12 + 8, exif_at);
  const std::size_t e = t.b.size();
  t.dir({{33434, 5, 1, 0}});
  t.put32(e + 2 + 8, static_cast<std::uint32_t>(t.b.size()));
  t.u32(1);
  t.u32(250);
  auto got = read(t.b);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_TRUE(got->big_endian);
  ASSERT_EQ(got->fields.size(), 2u);
  EXPECT_EQ(*find(*got, kIfd0, 274), (ExifField{kIfd0, 274, 3, 1, {6, 0}}));
  EXPECT_EQ(find(*got, kExifIfd, 33434)->value, (Bytes{1, 0, 0, 0, 0xFA, 0, 0, 0}));
}

TEST(ExifRead, PointersBackToIfd0AndGpsPointersInTheExifDirectoryAreDropped) {
  Builder t(false);
  // IFD0 at 8: Make(ASCII "ab\0"), Exif pointer -> dir with a pointer back to 8.
  t.dir({{271, 2, 3, 0x00006261}, {kExifPointerTag, 4, 1, 0}});
  const auto exif_at = static_cast<std::uint32_t>(t.b.size());
  t.put32(8 + 2 + 12 + 8, exif_at);
  t.dir({{kExifPointerTag, 4, 1, 8}, {kGpsPointerTag, 4, 1, 8}, {36867, 2, 4, 0x00313032}});
  auto got = read(t.b);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->fields.size(), 2u);
  EXPECT_NE(find(*got, kIfd0, 271), nullptr);
  EXPECT_NE(find(*got, kExifIfd, 36867), nullptr);
}

TEST(ExifRead, DroppedTagsAndSkippedEntries) {
  Builder t(false);
  // StripOffsets, ICC, a private tag above 49151 and a zero-count field are
  // dropped; Artist stays.
  t.dir({{273, 4, 1, 100}, {315, 2, 2, 0x0041}, {34675, 7, 1, 0}, {50000, 1, 1, 1},
         {305, 2, 0, 0}});
  auto got = read(t.b);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->fields.size(), 1u);
  EXPECT_EQ(got->fields[0].tag, 315);
}

TEST(ExifRead, SameTagInTwoDirectoriesIsTwoFieldsButARepeatFails) {
  Builder t(false);
  t.dir({{306, 2, 4, 0x00313032}, {kExifPointerTag, 4, 1, 0}});
  t.put32(8 + 2 + 12 + 8, static_cast<std::uint32_t>(t.b.size()));
  t.dir({{306, 2, 4, 0x00313032}});
  auto ok = read(t.b);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->fields.size(), 2u);

  Builder d(false);
  d.dir({{306, 2, 4, 0x00313032}, {306, 2, 4, 0x00313032}});
  auto dup = read(d.b);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().text(), "source EXIF duplicate tag");
}

TEST(ExifRead, Refusals) {
  auto header = [](std::initializer_list<std::uint8_t> bytes) {
    Bytes b(bytes);
    b.resize(16, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    ExifReadLimits limits;
    const char* text;
  };
  Builder pointer(false);
  pointer.dir({{kExifPointerTag, 3, 1, 8}});
  Builder type(false);
  type.dir({{270, 13, 1, 0}});
  Builder big_field(false);
  big_field.dir({{270, 7, 65537, 8}});
  Builder payload(false);
  payload.dir({{270, 7, 40000, 8}, {271, 7, 40000, 8}});
  payload.b.resize(40100, 0);
  Builder outside(false);
  outside.dir({{270, 2, 20, 4000}});
  Builder nested(false);
  nested.dir({{kExifPointerTag, 4, 1, 0}});
  nested.put32(8 + 2 + 8, static_cast<std::uint32_t>(nested.b.size()));
  nested.dir({{36867, 2, 4, 0}});
  Builder cycle(false);
  cycle.dir({{kExifPointerTag, 4, 1, 8}});
  Builder bad_offset(false);
  bad_offset.put32(4, 1000);
  ExifReadLimits small_payload;
  small_payload.max_payload_bytes = 70000;
  ExifReadLimits shallow;
  shallow.max_depth = 0;
  ExifReadLimits one_ifd;
  one_ifd.max_ifds = 1;
  const Case cases[] = {
      {"short", Bytes{'I', 'I', 42, 0}, {}, "source EXIF is not a TIFF stream"},
      {"not tiff", header({'X', 'X', 42, 0, 8}), {}, "source EXIF is not a TIFF stream"},
      {"bigtiff", header({'I', 'I', 43, 0, 8}), {}, "BigTIFF EXIF is not supported"},
      {"magic", header({'M', 'M', 0, 41, 0, 0, 0, 8}), {}, "source EXIF TIFF magic invalid"},
      {"pointer", pointer.b, {}, "source EXIF pointer malformed"},
      {"type", type.b, {}, "source EXIF field type unsupported"},
      {"field", big_field.b, {}, "source EXIF field exceeds the per-field limit"},
      {"payload", payload.b, small_payload, "source EXIF payload exceeds the limit"},
      {"outside", outside.b, {}, "source EXIF offset outside the file"},
      {"ifd outside", bad_offset.b, {}, "source EXIF offset outside the file"},
      {"depth", nested.b, shallow, "source EXIF IFD nesting too deep"},
      {"ifds", nested.b, one_ifd, "source EXIF has too many IFDs"},
      {"cycle", cycle.b, {}, "source EXIF IFD cycle"},
  };
  for (const auto& c : cases) {
    auto got = read(c.bytes, c.limits);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), EngineError::Kind::UnsupportedOperation) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
  }
}

TEST(ExifRead, FieldCountIsSummedOverDirectoriesBeforeDroppingTags) {
  Builder t(false);
  const std::size_t ifd0 = t.b.size();
  t.u16(1500);
  for (int i = 0; i < 1499; ++i) {
    t.u16(273), t.u16(4), t.u32(1), t.u32(0);  // dropped StripOffsets entries
  }
  t.u16(kExifPointerTag), t.u16(4), t.u32(1);
  const std::size_t ptr = t.b.size();
  t.u32(0);
  t.u32(0);
  t.put32(ptr, static_cast<std::uint32_t>(t.b.size()));
  t.u16(1500);
  for (int i = 0; i < 1500; ++i) t.u16(37500), t.u16(7), t.u32(1), t.u32(0);
  t.u32(0);
  (void)ifd0;
  auto got = read(t.b);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "source EXIF has too many fields");
}

TEST(ExifRead, CancellationIsAnInternalError) {
  Builder t(false);
  t.dir({{271, 2, 1, 0}});
  auto got = read(t.b, {}, false, [] { return true; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), EngineError::Kind::InternalError);
  EXPECT_EQ(got.error().text(), "source EXIF operation cancelled");
}

TEST(ExifRead, ExposureModeMarksMalformedAndRepeatedExposureFields) {
  struct Case {
    std::initializer_list<Builder::Entry> exif;
    bool malformed;
    std::size_t kept;
  };
  const Case cases[] = {
      {{{34855, 3, 1, 800}}, false, 1},
      {{{34855, 4, 1, 800}}, false, 1},
      {{{34855, 5, 1, 0}}, true, 0},
      {{{33434, 10, 1, 0}}, true, 0},
      {{{33437, 3, 1, 4}}, true, 0},
      {{{34855, 3, 2, 800}}, true, 0},
      {{{34855, 3, 1, 800}, {34855, 3, 1, 400}}, true, 1},
  };
  for (const auto& c : cases) {
    Builder t(false);
    t.dir({{kExifPointerTag, 4, 1, 0}});
    t.put32(8 + 2 + 8, static_cast<std::uint32_t>(t.b.size()));
    t.dir(c.exif);
    t.b.resize(t.b.size() + 16, 0);  // room for out-of-line values at offset 0..
    auto got = read(t.b, {}, true);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->exposure_malformed, c.malformed);
    EXPECT_EQ(got->fields.size(), c.kept);
  }
}

TEST(ExifWrite, InlineAndOutOfLineValuesAndLayout) {
  std::vector<ExifField> fields{
      {kIfd0, 315, 2, 4, {'A', 'n', 'n', 0}},
      {kIfd0, 270, 2, 5, {'a', 'b', 'c', 'd', 0}},
  };
  auto block = serialize_exif_block(fields);
  ASSERT_TRUE(block.has_value());
  const Bytes& b = *block;
  // IFD0 directly at 8: two entries sorted by tag, 270's value after the
  // directory, 315's inline.
  EXPECT_EQ((Bytes(b.begin(), b.begin() + 8)), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(b[10] | b[11] << 8, 270);
  EXPECT_EQ(b[18] | b[19] << 8, 8 + 2 + 24 + 4);
  EXPECT_EQ(b[22] | b[23] << 8, 315);
  EXPECT_EQ((Bytes(b.begin() + 30, b.begin() + 34)), (Bytes{'A', 'n', 'n', 0}));
  EXPECT_EQ(b.size(), 8u + 2 + 24 + 4 + 6);  // 5 value bytes padded to even
  EXPECT_FALSE(serialize_exif_block({}).has_value());
  EXPECT_EQ(serialize_exif_block({}).error().text(), "source EXIF has no fields to write");
}

TEST(ExifWrite, BlocksReadBackInBothOrders) {
  std::vector<ExifField> fields{
      {kIfd0, 271, 2, 6, {'C', 'a', 'n', 'o', 'n', 0}},
      {kIfd0, 274, 3, 1, {6, 0}},
      {kExifIfd, 33434, 5, 1, {1, 0, 0, 0, 0xFA, 0, 0, 0}},
      {kExifIfd, 37386, 5, 1, {50, 0, 0, 0, 1, 0, 0, 0}},
      {kGpsIfd, 2, 5, 3, Bytes(24, 7)},
      {kGpsIfd, 0, 1, 4, {2, 3, 0, 0}},
  };
  for (bool big : {false, true}) {
    auto block = serialize_exif_block(fields, big);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ((*block)[0], big ? 'M' : 'I');
    auto back = read(*block);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->big_endian, big);
    auto sorted = [](std::vector<ExifField> v) {
      std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return std::pair(a.ifd, a.tag) < std::pair(b.ifd, b.tag);
      });
      return v;
    };
    EXPECT_EQ(sorted(back->fields), sorted(fields)) << (big ? "big" : "little");
  }
}

TEST(ExifWrite, SetFieldReplacesAndAppends) {
  std::vector<ExifField> fields{{kIfd0, 315, 2, 2, {'A', 0}}, {kExifIfd, 315, 2, 2, {'B', 0}},
                                {kIfd0, 271, 2, 2, {'C', 0}}};
  set_field(fields, {kIfd0, 315, 2, 2, {'Z', 0}});
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].value[0], 'B');
  EXPECT_EQ(fields[1].tag, 271);
  EXPECT_EQ(fields[2].value[0], 'Z');
}

}  // namespace
}  // namespace orvo::engine::export_::exif
