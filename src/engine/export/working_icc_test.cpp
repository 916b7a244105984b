#include "engine/export/working_icc.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orvo::engine::export_::working_icc {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::string fourcc(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

Bytes save(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  if (!cmsSaveProfileToMem(p, nullptr, &n)) return {};
  Bytes out(n);
  if (!cmsSaveProfileToMem(p, out.data(), &n)) return {};
  return out;
}

// The generator of the committed working_srgb.icc. The colour module writes the
// colorants, adaptation matrix, white point, tone curves and texts from its own
// sRGB profile; the header and the tag table are then laid out here, because
// the module's writer stamps its own CMM, platform and creator and writes a
// `cicp` element four bytes longer than the 12 bytes ICC defines.
Bytes generate_working_srgb() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
  for (cmsTagSignature s : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag,
                            cmsSigChromaticAdaptationTag}) {
    cmsWriteTag(p, s, cmsReadTag(srgb, s));
  }
  auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
  std::array<cmsToneCurve*, 3> curves{cmsDupToneCurve(curve), cmsDupToneCurve(curve),
                                      cmsDupToneCurve(curve)};
  cmsWriteTag(p, cmsSigRedTRCTag, curves[0]);
  cmsWriteTag(p, cmsSigGreenTRCTag, curves[1]);
  cmsWriteTag(p, cmsSigBlueTRCTag, curves[2]);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsReadTag(srgb, cmsSigMediaWhitePointTag));
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "sRGB IEC61966-2.1");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(cprt, "en", "US", "Public Domain");
  cmsWriteTag(p, cmsSigCopyrightTag, cprt);
  const Bytes written = save(p);
  cmsMLUfree(desc);
  cmsMLUfree(cprt);
  for (auto* c : curves) cmsFreeToneCurve(c);
  cmsCloseProfile(p);
  cmsCloseProfile(srgb);
  if (written.size() < 132) return {};

  auto element = [&](const char* name) -> Bytes {
    const std::uint32_t count = be32(written, 128);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 132 + 12 * i;
      if (fourcc(be32(written, at)) == name) {
        const std::uint32_t off = be32(written, at + 4), size = be32(written, at + 8);
        return Bytes(written.begin() + off, written.begin() + off + size);
      }
    }
    return {};
  };
  // cicp: colour primaries 1 (BT.709), transfer 13 (sRGB), matrix 0 (RGB), full range.
  const Bytes cicp{'c', 'i', 'c', 'p', 0, 0, 0, 0, 1, 13, 0, 1};
  const std::array<std::pair<const char*, Bytes>, 11> tags{{
      {"rXYZ", element("rXYZ")}, {"gXYZ", element("gXYZ")}, {"bXYZ", element("bXYZ")},
      {"chad", element("chad")}, {"rTRC", element("rTRC")}, {"gTRC", element("gTRC")},
      {"bTRC", element("bTRC")}, {"wtpt", element("wtpt")}, {"cicp", cicp},
      {"desc", element("desc")}, {"cprt", element("cprt")},
  }};

  Bytes out(132 + 12 * tags.size(), 0);
  std::memcpy(out.data(), written.data(), 128);
  std::memset(out.data() + 4, 0, 4);    // CMM
  std::memset(out.data() + 40, 0, 4);   // platform
  std::memset(out.data() + 80, 0, 4);   // creator
  std::memset(out.data() + 84, 0, 16);  // profile ID
  const std::array<std::uint16_t, 6> date{2000, 1, 1, 0, 0, 0};
  for (std::size_t i = 0; i < date.size(); ++i) {
    out[24 + 2 * i] = static_cast<std::uint8_t>(date[i] >> 8);
    out[25 + 2 * i] = static_cast<std::uint8_t>(date[i]);
  }
  put_be32(out, 128, static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const auto& [name, data] = tags[i];
    if (data.empty()) return {};
    while (out.size() % 4) out.push_back(0);
    const std::size_t entry = 132 + 12 * i;
    std::memcpy(out.data() + entry, name, 4);
    put_be32(out, entry + 4, static_cast<std::uint32_t>(out.size()));
    put_be32(out, entry + 8, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  while (out.size() % 4) out.push_back(0);
  put_be32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(WorkingIcc, CommittedProfileIsWhatTheGeneratorBuilds) {
  const Bytes generated = generate_working_srgb();
  ASSERT_FALSE(generated.empty());
  EXPECT_EQ(generate_working_srgb(), generated) << "two generator runs differ";
  const Bytes committed = read_file(ORVO_SOURCE_DIR "/src/engine/export/working_srgb.icc");
  if (committed != generated) {
    const std::string fresh = ::testing::TempDir() + "working_srgb.icc";
    std::ofstream(fresh, std::ios::binary)
        .write(reinterpret_cast<const char*>(generated.data()), std::streamsize(generated.size()));
    ADD_FAILURE() << "working_srgb.icc differs from the generator's output, written to " << fresh;
  }
  auto embedded = profile_bytes(false);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(*embedded, committed);
}

TEST(WorkingIcc, EveryCallReturnsTheSameBytes) {
  for (bool linear : {false, true}) {
    auto a = profile_bytes(linear), b = profile_bytes(linear);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, *b) << "linear=" << linear;
  }
}

std::vector<std::string> tag_order(const Bytes& b) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < be32(b, 128); ++i) out.push_back(fourcc(be32(b, 132 + 12 * i)));
  return out;
}

TEST(WorkingIcc, HeaderOfBothVariants) {
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "srgb");
    const Bytes b = *profile_bytes(linear);
    ASSERT_GE(b.size(), 132u);
    EXPECT_EQ(be32(b, 0), b.size());
    EXPECT_EQ(be32(b, 4), 0u);            // CMM
    EXPECT_EQ(be32(b, 8), 0x04300000u);   // version 4.3
    EXPECT_EQ(fourcc(be32(b, 12)), "mntr");
    EXPECT_EQ(fourcc(be32(b, 16)), "RGB ");
    EXPECT_EQ(fourcc(be32(b, 20)), "XYZ ");
    const Bytes date(b.begin() + 24, b.begin() + 36);
    EXPECT_EQ(date, (Bytes{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fourcc(be32(b, 36)), "acsp");
    for (std::size_t at : {40, 44, 48, 52, 56, 60, 64, 80}) EXPECT_EQ(be32(b, at), 0u) << at;
    EXPECT_EQ(be32(b, 68), 0x0000F6D6u);  // D50 illuminant
    EXPECT_EQ(be32(b, 72), 0x00010000u);
    EXPECT_EQ(be32(b, 76), 0x0000D32Du);
    EXPECT_TRUE(std::all_of(b.begin() + 84, b.begin() + 100, [](auto v) { return v == 0; }));
  }
}

TEST(WorkingIcc, TagTablesOfBothVariants) {
  const Bytes srgb = *profile_bytes(false);
  EXPECT_EQ(tag_order(srgb), (std::vector<std::string>{"rXYZ", "gXYZ", "bXYZ", "chad", "rTRC",
                                                       "gTRC", "bTRC", "wtpt", "cicp", "desc",
                                                       "cprt"}));
  const Bytes linear = *profile_bytes(true);
  EXPECT_EQ(tag_order(linear), (std::vector<std::string>{"rXYZ", "gXYZ", "bXYZ", "chad", "rTRC",
                                                         "gTRC", "bTRC", "wtpt", "cprt"}));
  ASSERT_EQ(linear.size(), srgb.size());
  for (std::uint32_t i = 0; i < 11; ++i) {
    const std::size_t at = 132 + 12 * i;
    const std::string name = fourcc(be32(srgb, at));
    const std::uint32_t off = be32(srgb, at + 4), size = be32(srgb, at + 8);
    if (name.back() == 'C') {  // the tone curves: one type-3 parametric element each
      EXPECT_EQ(fourcc(be32(srgb, off)), "para") << name;
      EXPECT_EQ(size, 32u) << name;
      EXPECT_EQ(srgb[off + 9], 3) << name;
    }
  }
  // Linear: the curves are identity `curv` elements of size 12.
  for (std::uint32_t i = 4; i < 7; ++i) {
    const std::size_t at = 132 + 12 * i;
    EXPECT_EQ(be32(linear, at + 8), 12u);
    const std::uint32_t off = be32(linear, at + 4);
    EXPECT_EQ(fourcc(be32(linear, off)), "curv");
    EXPECT_EQ(be32(linear, off + 4), 0u);
    EXPECT_EQ(be32(linear, off + 8), 0u);
  }
  // Nothing else moved: the 24 bytes after the shortened table and every byte
  // outside the header, the table and the curve elements are unchanged.
  const std::size_t table_end = 132 + 12 * 9;
  EXPECT_TRUE(std::equal(srgb.begin() + table_end, srgb.begin() + table_end + 24,
                         linear.begin() + table_end));
  std::vector<bool> edited(srgb.size(), false);
  for (std::size_t i = 128; i < table_end; ++i) edited[i] = true;
  for (std::uint32_t i = 4; i < 7; ++i) {
    const std::uint32_t off = be32(linear, 132 + 12 * i + 4);
    for (std::size_t k = 0; k < 12; ++k) edited[off + k] = true;
  }
  for (std::size_t i = 132; i < srgb.size(); ++i) {
    if (!edited[i]) {
      ASSERT_EQ(srgb[i], linear[i]) << "byte " << i;
    }
  }
  EXPECT_TRUE(std::equal(srgb.begin(), srgb.begin() + 84, linear.begin()));
}

TEST(WorkingIcc, LinearizeRefusesATagTableLongerThanTheBytes) {
  Bytes b = *profile_bytes(false);
  put_be32(b, 128, 1000);
  EXPECT_FALSE(linearize(b).has_value());
  Bytes curve_outside = *profile_bytes(false);
  put_be32(curve_outside, 132 + 12 * 4 + 4, static_cast<std::uint32_t>(curve_outside.size() - 4));
  EXPECT_FALSE(linearize(curve_outside).has_value());
  EXPECT_FALSE(linearize(Bytes(100, 0)).has_value());
}

struct Profile {
  cmsHPROFILE h;
  explicit Profile(cmsHPROFILE p) : h(p) {}
  ~Profile() {
    if (h) cmsCloseProfile(h);
  }
};

TEST(WorkingIcc, TheColourModuleReadsItAsSrgb) {
  const Bytes b = *profile_bytes(false);
  Profile p(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size())));
  ASSERT_NE(p.h, nullptr);
  EXPECT_DOUBLE_EQ(cmsGetProfileVersion(p.h), 4.3);
  char text[64] = {};
  cmsGetProfileInfoASCII(p.h, cmsInfoDescription, "en", "US", text, sizeof text);
  EXPECT_STREQ(text, "sRGB IEC61966-2.1");
  cmsGetProfileInfoASCII(p.h, cmsInfoCopyright, "en", "US", text, sizeof text);
  EXPECT_STREQ(text, "Public Domain");
  struct tm when {};
  ASSERT_TRUE(cmsGetHeaderCreationDateTime(p.h, &when));
  EXPECT_EQ(when.tm_year + 1900, 2000);
  EXPECT_EQ(when.tm_mon, 0);
  EXPECT_EQ(when.tm_mday, 1);
  EXPECT_EQ(cmsGetTagCount(p.h), 11);

  // Colours on a coarse 16-bit grid convert to XYZ like through the built-in sRGB.
  Profile builtin(cmsCreate_sRGBProfile());
  Profile xyz(cmsCreateXYZProfile());
  auto to_xyz = [&](cmsHPROFILE from) {
    return cmsCreateTransform(from, TYPE_RGB_16, xyz.h, TYPE_XYZ_DBL,
                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  };
  cmsHTRANSFORM ours = to_xyz(p.h), theirs = to_xyz(builtin.h);
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  for (int r = 0; r <= 65535; r += 4369) {
    for (int g = 0; g <= 65535; g += 4369) {
      for (int bl = 0; bl <= 65535; bl += 4369) {
        const std::uint16_t in[3] = {std::uint16_t(r), std::uint16_t(g), std::uint16_t(bl)};
        cmsCIEXYZ a{}, e{};
        cmsDoTransform(ours, in, &a, 1);
        cmsDoTransform(theirs, in, &e, 1);
        ASSERT_NEAR(a.X, e.X, 1.0 / 65535) << r << ' ' << g << ' ' << bl;
        ASSERT_NEAR(a.Y, e.Y, 1.0 / 65535) << r << ' ' << g << ' ' << bl;
        ASSERT_NEAR(a.Z, e.Z, 1.0 / 65535) << r << ' ' << g << ' ' << bl;
      }
    }
  }
  cmsDeleteTransform(ours);
  cmsDeleteTransform(theirs);
}

TEST(WorkingIcc, TheLinearVariantConvertsLikeLinearSrgb) {
  const Bytes b = *profile_bytes(true);
  Profile p(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size())));
  ASSERT_NE(p.h, nullptr);
  EXPECT_EQ(cmsGetTagCount(p.h), 9);
  // Linear values through the linear profile come out of the built-in sRGB
  // profile sRGB-encoded.
  Profile builtin(cmsCreate_sRGBProfile());
  cmsHTRANSFORM t = cmsCreateTransform(p.h, TYPE_RGB_FLT, builtin.h, TYPE_RGB_FLT,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(t, nullptr);
  for (float v : {0.0f, 0.001f, 0.0031308f, 0.05f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    const float in[3] = {v, v, v};
    float out[3];
    cmsDoTransform(t, in, out, 1);
    const double expect = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(double(v), 1 / 2.4) - 0.055;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], expect, 1.0 / 65535) << v;
  }
  cmsDeleteTransform(t);
}

TEST(WorkingIcc, ExiftoolReadsTheHeaderAndTexts) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  const Bytes b = *profile_bytes(false);
  const std::string path = ::testing::TempDir() + "working_icc_exiftool.icc";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  const std::string cmd = "exiftool -s3 -ProfileVersion -ProfileDateTime -ProfileDescription "
                          "-ProfileCopyright '" + path + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  EXPECT_EQ(out, "4.3.0\n2000:01:01 00:00:00\nsRGB IEC61966-2.1\nPublic Domain\n");
}

}  // namespace
}  // namespace orvo::engine::export_::working_icc
