#include "engine/export/icc_embed.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "engine/export/png_codec.h"
#include "engine/export/test_util.h"
#include "engine/export/tiff_codec.h"
#include "engine/export/working_icc.h"

namespace orvo::engine::export_::icc_embed {
namespace {

using namespace export_::testing;

// A profile of `n` bytes: the working profile's header with the size field
// set, then a counting pattern, so chunk boundaries are visible.
Bytes synthetic_profile(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return p;
}

Bytes tiny_jpeg() {
  // SOI, APP0 "JFIF", EOI: enough for the segment walk.
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
}

Bytes tiny_png() {
  const std::uint16_t px[4] = {1000, 2000, 3000, 65535};
  return *encode_png(px, 1, 1, 4, 16);
}

Bytes tiny_tiff(bool big) {
  if (!big) {
    const std::uint8_t px[3] = {10, 20, 30};
    return *encode_tiff(px, 1, 1, 3, 8);
  }
  const std::string path = temp_path("icc_embed_be.tif");
  TIFF* t = TIFFOpen(path.c_str(), "wb");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint16_t row[6] = {1, 2, 3, 4, 5, 6};
  TIFFWriteScanline(t, row, 0, 0);
  TIFFClose(t);
  return read_file(path);
}

TEST(IccEmbed, ProfileSizeIsCheckedFirstForEveryFormat) {
  for (Container c : {Container::Jpeg, Container::Png, Container::Tiff}) {
    for (std::size_t n : {std::size_t{127}, std::size_t{4 * 1024 * 1024 + 1}, std::size_t{0}}) {
      auto got = embed_profile(Bytes{1, 2, 3}, c, synthetic_profile(n));
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "export ICC profile size is invalid");
    }
  }
}

struct App2 {
  std::size_t at, length;
  int seq, count;
};

std::vector<App2> app2_segments(const Bytes& j) {
  std::vector<App2> out;
  std::size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] == 0xE2) {
    const std::size_t len = j[pos + 2] << 8 | j[pos + 3];
    EXPECT_EQ(std::memcmp(&j[pos + 4], "ICC_PROFILE\0", 12), 0);
    out.push_back({pos, len, j[pos + 16], j[pos + 17]});
    pos += len + 2;
  }
  return out;
}

TEST(IccEmbed, JpegChunks) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {128, {144}},
      {65519, {65535}},
      {65520, {65535, 17}},
      {4 * 1024 * 1024, {}},
  };
  for (const auto& c : cases) {
    const Bytes profile = synthetic_profile(c.size);
    auto got = embed_profile(tiny_jpeg(), Container::Jpeg, profile);
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto segs = app2_segments(*got);
    const std::size_t expected_count = (c.size + 65518) / 65519;
    ASSERT_EQ(segs.size(), expected_count) << c.size;
    Bytes joined;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].seq, int(i + 1));
      EXPECT_EQ(segs[i].count, int(expected_count));
      if (!c.lengths.empty()) {
        EXPECT_EQ(segs[i].length, c.lengths[i]);
      }
      joined.insert(joined.end(), got->begin() + segs[i].at + 18,
                    got->begin() + segs[i].at + 2 + segs[i].length);
    }
    EXPECT_EQ(joined, profile);
    // The encoder's APP0 follows the profile segments unchanged.
    const Bytes rest(got->begin() + segs.back().at + 2 + segs.back().length, got->end());
    const Bytes jpeg = tiny_jpeg();
    EXPECT_EQ(rest, Bytes(jpeg.begin() + 2, jpeg.end()));
  }
  EXPECT_EQ(app2_segments(*embed_profile(tiny_jpeg(), Container::Jpeg,
                                         synthetic_profile(4 * 1024 * 1024)))
                .size(),
            65u);
}

TEST(IccEmbed, MalformedContainers) {
  const Bytes png = tiny_png();
  Bytes not_ihdr = png;
  std::memcpy(&not_ihdr[12], "iHDR", 4);
  struct Case {
    Bytes bytes;
    Container c;
    const char* text;
  };
  const Case cases[] = {
      {{0xFF, 0xD9}, Container::Jpeg, "export ICC: invalid JPEG"},
      {{0x89, 'P', 'N'}, Container::Png, "export ICC: invalid PNG"},
      {not_ihdr, Container::Png, "export ICC: invalid PNG header"},
      {Bytes(png.begin(), png.begin() + 20), Container::Png,
       "export ICC: invalid PNG header"},
      {{'I', 'I'}, Container::Tiff, "export ICC: unsupported TIFF header"},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, Container::Tiff, "export ICC: unsupported TIFF header"},
      {{'M', 'M', 0, 42, 0}, Container::Tiff, "export ICC: truncated TIFF"},
      {{'I', 'I', 42, 0, 200, 0, 0, 0}, Container::Tiff, "export ICC: truncated TIFF IFD"},
      {{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 1, 1}, Container::Tiff, "export ICC: truncated TIFF IFD"},
      {{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 1}, Container::Tiff, "export ICC: truncated TIFF link"},
  };
  const Bytes profile = *working_icc::profile_bytes(false);
  for (const auto& c : cases) {
    auto got = embed_profile(c.bytes, c.c, profile);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.text);
  }
}

TEST(IccEmbed, PngChunkFollowsIhdr) {
  const Bytes profile = *working_icc::profile_bytes(false);
  auto got = embed_profile(tiny_png(), Container::Png, profile);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(std::memcmp(&(*got)[33 + 4], "iCCP", 4), 0);
  if (!have_tool("pngcheck")) GTEST_SKIP() << "no pngcheck";
  const std::string path = temp_path("icc_embed.png");
  write_file(path, *got);
  const std::string report = run("pngcheck -v '" + path + "'");
  const auto ihdr = report.find("chunk IHDR"), iccp = report.find("chunk iCCP");
  ASSERT_NE(ihdr, std::string::npos) << report;
  ASSERT_NE(iccp, std::string::npos) << report;
  EXPECT_EQ(report.find("chunk", ihdr + 5), iccp) << report;
  EXPECT_NE(report.find("No errors"), std::string::npos) << report;
}

std::vector<std::pair<std::uint16_t, std::uint32_t>> first_ifd(const Bytes& t) {
  const bool big = t[0] == 'M';
  auto u16 = [&](std::size_t at) { return big ? t[at] << 8 | t[at + 1] : t[at] | t[at + 1] << 8; };
  auto u32 = [&](std::size_t at) {
    return big ? be32(t, at)
               : std::uint32_t(t[at]) | std::uint32_t(t[at + 1]) << 8 |
                     std::uint32_t(t[at + 2]) << 16 | std::uint32_t(t[at + 3]) << 24;
  };
  std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
  const std::uint32_t ifd = u32(4);
  for (int i = 0; i < u16(ifd); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    out.emplace_back(static_cast<std::uint16_t>(u16(e)), u32(e + 8));
  }
  return out;
}

TEST(IccEmbed, TiffInBothOrdersCarriesOneProfileEntry) {
  const Bytes profile = *working_icc::profile_bytes(false);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto once = embed_profile(tiny_tiff(big), Container::Tiff, profile);
    ASSERT_TRUE(once.has_value()) << once.error();
    // Embedding again replaces the entry: still exactly one, pointing at the
    // new copy.
    auto twice = embed_profile(*once, Container::Tiff, synthetic_profile(300));
    ASSERT_TRUE(twice.has_value()) << twice.error();
    for (const Bytes* t : {&*once, &*twice}) {
      const auto entries = first_ifd(*t);
      int icc = 0;
      std::uint32_t at = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) {
          EXPECT_LT(entries[i - 1].first, entries[i].first);
        }
        if (entries[i].first == 34675) ++icc, at = entries[i].second;
      }
      EXPECT_EQ(icc, 1);
      const Bytes& p = t == &*once ? profile : synthetic_profile(300);
      ASSERT_LE(at + p.size(), t->size());
      EXPECT_TRUE(std::equal(p.begin(), p.end(), t->begin() + at));
    }
    const std::string path = temp_path(big ? "icc_be.tif" : "icc_le.tif");
    write_file(path, *once);
    if (have_tool("tiffinfo")) {
      const std::string info = run("tiffinfo '" + path + "' 2>&1");
      EXPECT_NE(info.find("ICC Profile: <present>, 616 bytes"), std::string::npos) << info;
    }
  }
}

TEST(IccEmbed, ExiftoolExtractsTheSameBytesFromEveryFormat) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "no exiftool";
  const Bytes working = *working_icc::profile_bytes(false);
  Bytes large = working;  // a 65,520-byte profile: two APP2 segments in JPEG
  large.resize(65520, 0x5A);
  large[0] = 0, large[1] = 0, large[2] = 0xFF, large[3] = 0xF0;
  struct Case {
    const char* name;
    Bytes encoded;
    Container c;
    Bytes profile;
  };
  const Case cases[] = {
      {"a.jpg", tiny_jpeg(), Container::Jpeg, large},
      {"a.png", tiny_png(), Container::Png, working},
      {"le.tif", tiny_tiff(false), Container::Tiff, working},
      {"be.tif", tiny_tiff(true), Container::Tiff, working},
  };
  for (const auto& c : cases) {
    auto got = embed_profile(c.encoded, c.c, c.profile);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    const std::string path = temp_path(std::string("exiftool_") + c.name);
    write_file(path, *got);
    const std::string out = run("exiftool -icc_profile -b '" + path + "'");
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.profile) << c.name;
  }
}

}  // namespace
}  // namespace orvo::engine::export_::icc_embed
