#include "native/bridge/exif_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "native/test_support/dng_writer.h"

namespace orvo::native {
namespace {

// A tiny TIFF writer for walk tests: IFDs one after another from offset 8,
// long values after the IFDs. Values are given as little-endian elements.
struct TEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // little-endian elements
  int pointer_to = -1;              // LONG value = offset of IFD k
};
struct TIfd {
  std::vector<TEntry> entries;
  int next = -1;  // index of the next IFD, -1 none
};

std::uint32_t width_of(std::uint16_t type) {
  static constexpr std::uint32_t w[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type <= 12 ? w[type] : 1;
}

std::vector<std::uint8_t> make_tiff(const std::vector<TIfd>& ifds, bool big = false) {
  std::vector<std::uint32_t> at(ifds.size());
  std::uint32_t pos = 8;
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    at[i] = pos;
    pos += 2 + 12 * std::uint32_t(ifds[i].entries.size()) + 4;
  }
  std::vector<std::uint8_t> b(pos, 0);
  auto w16 = [&](std::size_t o, std::uint16_t v) {
    b[o] = big ? std::uint8_t(v >> 8) : std::uint8_t(v);
    b[o + 1] = big ? std::uint8_t(v) : std::uint8_t(v >> 8);
  };
  auto w32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = std::uint8_t(v >> (8 * (big ? 3 - i : i)));
  };
  auto ordered = [&](const TEntry& e) {
    std::vector<std::uint8_t> v = e.value;
    std::uint32_t unit = (e.type == 5 || e.type == 10) ? 4 : width_of(e.type);
    if (big && unit > 1) {
      for (std::size_t k = 0; k + unit <= v.size(); k += unit) std::reverse(v.begin() + k, v.begin() + k + unit);
    }
    return v;
  };
  b[0] = b[1] = big ? 'M' : 'I';
  w16(2, 42);
  w32(4, 8);
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    w16(at[i], std::uint16_t(ifds[i].entries.size()));
    for (std::size_t k = 0; k < ifds[i].entries.size(); ++k) {
      const TEntry& e = ifds[i].entries[k];
      const std::size_t o = at[i] + 2 + 12 * k;
      w16(o, e.tag);
      w16(o + 2, e.type);
      w32(o + 4, e.count);
      if (e.pointer_to >= 0) {
        w32(o + 8, at[e.pointer_to]);
        continue;
      }
      const auto v = ordered(e);
      if (v.size() <= 4) {
        std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(o + 8));
      } else {
        w32(o + 8, std::uint32_t(b.size()));
        b.insert(b.end(), v.begin(), v.end());
      }
    }
    w32(at[i] + 2 + 12 * ifds[i].entries.size(), ifds[i].next >= 0 ? at[ifds[i].next] : 0);
  }
  return b;
}

ExifReadSource memory(const std::vector<std::uint8_t>& bytes) {
  ExifReadSource s;
  s.length = bytes.size();
  s.read = [&bytes](std::uint64_t o, std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::copy(bytes.begin() + std::ptrdiff_t(o), bytes.begin() + std::ptrdiff_t(o + out.size()), out.begin());
    return {};
  };
  return s;
}

std::vector<std::uint8_t> ascii(const std::string& s) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEntry make_text(std::uint16_t tag, const std::string& s) { return {tag, 2, std::uint32_t(s.size() + 1), ascii(s)}; }
TEntry long_ptr(std::uint16_t tag, int ifd) { return {tag, 4, 1, {}, ifd}; }

std::expected<PortableExifCapture, engine::EngineError> capture(const std::vector<std::uint8_t>& bytes,
                                                                ExifCaptureRequest req = {}) {
  return capture_exif_from_source(memory(bytes), req);
}

TEST(ExifCapture, WalksMainExifAndGpsIntoTheProjection) {
  for (bool big : {false, true}) {
    const auto bytes = make_tiff({{{make_text(271, "Orvo"), make_text(272, "Test Camera"), long_ptr(34665, 1),
                                    long_ptr(34853, 2), {256, 4, 1, {64, 0, 0, 0}}}},
                                  {{{33434, 5, 1, {1, 0, 0, 0, 2, 0, 0, 0}}, {34855, 3, 1, {100, 0}}}},
                                  {{{0, 1, 4, {2, 3, 0, 0}}}}},
                                 big);
    auto r = capture(bytes);
    ASSERT_TRUE(r) << r.error().diagnostic();
    EXPECT_EQ(r->status, 2);
    EXPECT_FALSE(r->orientation);
    // Read the projection back with the same walk: the same fields.
    auto again = capture(r->projection);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->projection, r->projection);
    // RATIONAL {1, 2} comes out little-endian whatever the file's order.
    const auto& p = r->projection;
    const std::vector<std::uint8_t> half = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_NE(std::search(p.begin(), p.end(), half.begin(), half.end()), p.end()) << big;
    // IFD0: Make, Model, ExifIFD, GPS (ImageWidth stays behind).
    EXPECT_EQ(p[8] | p[9] << 8, 4);
    EXPECT_EQ(p[0], 'I');
  }
}

TEST(ExifCapture, ProjectionLayout) {
  const std::vector<CapturedExifField> fields = {
      {0, 271, 2, 4, {'A', 'B', 'C', 0}},       // exactly 4 bytes: inline
      {0, 272, 2, 5, {'A', 'B', 'C', 'D', 0}},  // 5 bytes: value area
      {0, 305, 2, 3, {'x', 'y', 0}},
  };
  auto p = portable_tiff_projection(fields, {});
  ASSERT_TRUE(p);
  // Header, 3 entries, next offset; value area at 8 + 2 + 36 + 4 = 50.
  EXPECT_EQ((*p)[8], 3);
  EXPECT_EQ(std::string(p->begin() + 10 + 8, p->begin() + 10 + 12), std::string("ABC\0", 4));
  EXPECT_EQ((*p)[10 + 12 + 8], 50);
  EXPECT_EQ(std::string(p->begin() + 50, p->begin() + 55), std::string("ABCD\0", 5));
  // Absent Exif and GPS IFDs reserve 6 zero bytes each, total rounded to even.
  EXPECT_EQ(p->size(), 56u + 6 + 6);
}

TEST(ExifCapture, Refusals) {
  std::vector<std::uint8_t> big_strip(70'000, 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ExifCaptureRequest req;
    const char* text;
  };
  auto cyclic = make_tiff({{{make_text(271, "A")}, 0}});
  auto exif_equals_gps = make_tiff({{{long_ptr(34665, 1), long_ptr(34853, 1)}}, {{make_text(36867, "x")}}});
  auto dup = make_tiff({{{long_ptr(34665, 1), long_ptr(34665, 1)}}, {{make_text(36867, "x")}}});
  auto short_ptr = make_tiff({{{{34665, 3, 1, {16, 0}}}}});
  auto strips = make_tiff({{{{273, 1, 70'000, big_strip}}}});
  auto two = make_tiff({{{long_ptr(34665, 1)}}, {{make_text(36867, "x")}}});
  auto bad_type = make_tiff({{{{271, 13, 1, {0}}}}});
  auto truncated = make_tiff({{{make_text(271, "A long make text")}}});
  truncated.resize(truncated.size() - 3);
  auto loose = make_tiff({{{make_text(271, "A")}}});
  loose[4] = 200;  // IFD0 beyond the end
  const Case cases[] = {
      {"loop to IFD0", cyclic, {}, "cyclic IFD chain detected"},
      {"exif pointer equals gps pointer", exif_equals_gps, {}, "cyclic IFD chain detected"},
      {"two exif pointers", dup, {}, "incompatible duplicate sub-IFD pointer"},
      {"short exif pointer", short_ptr, {}, "malformed sub-IFD pointer entry"},
      {"70,000-byte strip offsets", strips, {}, "EXIF field exceeds the 64 KiB per-field ceiling; refused before allocation"},
      {"one IFD allowed", two, {.max_ifds = 1}, "EXIF IFD ceiling exceeded"},
      {"type 13", bad_type, {}, "EXIF field type is malformed or BigTIFF-specific"},
      {"value past the end", truncated, {}, "field value offset leaves the file"},
      {"IFD past the end", loose, {}, "IFD offset leaves the file"},
      {"one field allowed", make_tiff({{{make_text(271, "A"), make_text(272, "B")}}}), {.max_fields = 1},
       "EXIF field ceiling (2048) exceeded"},
  };
  for (const auto& c : cases) {
    auto r = capture(c.bytes, c.req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), engine::EngineError::Kind::InvalidParameter) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  for (std::vector<std::uint8_t> head : {std::vector<std::uint8_t>{'I', 'I', 'R', 'O', 8, 0, 0, 0, 0, 0},
                                          std::vector<std::uint8_t>{0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '}}) {
    auto r = capture(head);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), engine::EngineError::Kind::UnsupportedOperation);
    EXPECT_EQ(r.error().text(), "RAW container unsupported: no bounded EXIF mapping for this container");
  }
}

TEST(ExifCapture, LeftOutFieldsMakeThePartialStatus) {
  std::vector<std::uint8_t> note(200 * 1024, 7);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"200 KiB maker note", make_tiff({{{long_ptr(34665, 1)}}, {{{37500, 7, std::uint32_t(note.size()), note}, make_text(36867, "2026")}}})},
      {"DNG tag", make_tiff({{{make_text(271, "A"), {50706, 1, 4, {1, 6, 0, 0}}}}})},
      {"IFD1", make_tiff({{{make_text(271, "A")}, 1}, {{make_text(271, "B")}}})},
      {"interoperability pointer", make_tiff({{{make_text(271, "A"), {40965, 4, 1, {0, 0, 0, 0}}}}})},
  };
  for (const auto& c : cases) {
    auto r = capture(c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().diagnostic();
    EXPECT_EQ(r->status, 3) << c.name;
  }
  auto empty = capture(make_tiff({{{{256, 4, 1, {1, 0, 0, 0}}}}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 1);
  EXPECT_EQ(empty->projection[8], 0);
}

TEST(ExifCapture, PackedRecordChecks) {
  const std::vector<CapturedExifField> fields = {{0, 271, 2, 2, {'A', 0}}, {1, 33434, 5, 1, {1, 0, 0, 0, 2, 0, 0, 0}}};
  const auto rec = pack_exif_fields(fields);
  auto back = unpack_exif_fields(rec, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fields);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    const char* text;
  };
  const Case cases[] = {
      {"header", [](auto& r) { r.resize(3); }, "packed ABI header is truncated"},
      {"trailing", [](auto& r) { r.push_back(0); }, "packed ABI has trailing bytes"},
      {"context", [](auto& r) { r[4] = 3; }, "packed ABI context is malformed"},
      {"type", [](auto& r) { r[7] = 0; }, "packed ABI field type is malformed"},
      {"byte length", [](auto& r) { r[13] = 3; }, "packed ABI byte_len contradicts count×type width"},
      {"truncated value", [](auto& r) { r.resize(r.size() - 1); }, "packed ABI field value is truncated"},
      {"duplicate", [](auto& r) { r[4 + 15] = 0, r[4 + 16] = 271 & 0xff, r[4 + 17] = 271 >> 8; },
       "packed ABI duplicate context+tag detected"},
      {"count", [](auto& r) { r[0] = 0xff, r[1] = 0xff; }, "packed ABI field ceiling exceeded"},
  };
  for (const auto& c : cases) {
    auto r = rec;
    c.edit(r);
    auto u = unpack_exif_fields(r, {});
    ASSERT_FALSE(u) << c.name;
    EXPECT_EQ(u.error(), c.text) << c.name;
  }
}

TEST(ExifCapture, PathChecks) {
  for (const std::string& p : {std::string(), std::string(32'768, 'a'), std::string("a\0b", 3)}) {
    auto r = capture_raw_exif(p, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "RAW path is empty, too long, or contains NUL");
  }
  auto missing = capture_raw_exif("/nonexistent/orvo.dng", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("RAW open: ", 0), 0u);
}

// A generated DNG with capture tags set by exiftool: the fields it lists come
// back, the DNG tags stay behind.
TEST(ExifCapture, GeneratedDngWithExiftoolTags) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  native::testing::TempDir dir;
  native::testing::DngSpec desc;
  desc.with_preview = false;
  const auto path = dir / "tags.dng";
  native::testing::write_dng(path, desc);
  const std::string cmd = "exiftool -q -overwrite_original -ExposureTime=1/250 -FNumber=2.8 -ISO=400 "
                          "-GPSLatitude=48.5 -GPSLatitudeRef=N -Artist='Orvo Tester' " +
                          path.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = capture_raw_exif(path.string(), {});
  ASSERT_TRUE(r) << r.error().diagnostic();
  EXPECT_EQ(r->status, 3);  // DNG tags left out
  const auto out = dir / "projection.tif";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(r->projection.data()),
                                             std::streamsize(r->projection.size()));
  const std::string listing = (dir / "listing.txt").string();
  ASSERT_EQ(std::system(("exiftool -s -s -ExposureTime -FNumber -ISO -GPSLatitude -Artist -Make -DNGVersion " +
                         out.string() + " > " + listing)
                            .c_str()),
            0);
  std::ifstream in(listing);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ExposureTime: 1/250"), std::string::npos) << text;
  EXPECT_NE(text.find("FNumber: 2.8"), std::string::npos) << text;
  EXPECT_NE(text.find("ISO: 400"), std::string::npos) << text;
  EXPECT_NE(text.find("GPSLatitude: 48 deg 30' 0.00\""), std::string::npos) << text;
  EXPECT_NE(text.find("Artist: Orvo Tester"), std::string::npos) << text;
  EXPECT_NE(text.find("Make: Orvo"), std::string::npos) << text;
  EXPECT_EQ(text.find("DNGVersion"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvo::native
