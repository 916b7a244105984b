#include "engine/image_open/icc_profile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/image_open/test_profiles.h"

namespace orvo::engine::image_open {
namespace {

using namespace image_open::testing;

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

TEST(ParseIccProfile, Refusals) {
  const Bytes good = adobe_rgb();
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {"127 bytes", Bytes(good.begin(), good.begin() + 127), "ICC profile is empty or too short"},
      {"130 bytes", Bytes(good.begin(), good.begin() + 130), "Invalid ICC profile"},
      {"over 4 MiB", Bytes(4 * 1024 * 1024 + 1, 0), "ICC profile exceeds size limit"},
      {"size field past the bytes", with([](Bytes& b) { put_be32(b, 0, std::uint32_t(b.size() + 1)); }),
       "Invalid ICC profile"},
      {"tag table past size", with([](Bytes& b) { put_be32(b, 128, 100000); }), "Invalid ICC profile"},
      {"tag inside the table", with([](Bytes& b) { put_be32(b, 132 + 4, 132); }), "Invalid ICC profile"},
      {"zero-size tag", with([](Bytes& b) { put_be32(b, 132 + 8, 0); }), "Invalid ICC profile"},
      {"tag past size", with([](Bytes& b) { put_be32(b, 132 + 8, 0x7FFFFFFF); }), "Invalid ICC profile"},
      {"not a profile", with([](Bytes& b) { std::memcpy(&b[36], "xxxx", 4); }), "Invalid ICC profile"},
  };
  for (const auto& c : cases) {
    auto got = parse_icc_profile(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), EngineError::Kind::InvalidParameter) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
  }
  EXPECT_TRUE(parse_icc_profile(good).has_value());
}

TEST(IsWorkingIccProfile, ComparesOnlyTheColorimetricTags) {
  const Bytes srgb = *export_::working_icc::profile_bytes(false);
  const Bytes linear = *export_::working_icc::profile_bytes(true);
  struct Case {
    const char* name;
    Bytes bytes;
    bool as_srgb, as_linear;
  };
  const Case cases[] = {
      {"working", srgb, true, false},
      {"linear", linear, false, true},
      {"renamed and redated", working_renamed(), true, false},
      {"with A2B0", working_with_a2b0(), false, false},
      {"AdobeRGB", adobe_rgb(), false, false},
      {"gray", gray22(), false, false},
      {"short", Bytes(100, 0), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_working_icc_profile(c.bytes, false), c.as_srgb) << c.name;
    EXPECT_EQ(is_working_icc_profile(c.bytes, true), c.as_linear) << c.name;
  }
}

TEST(DescribeIccProfile, ColourSpaceAndDescription) {
  struct Case {
    Bytes bytes;
    const char* space;
    const char* description;
  };
  const Case cases[] = {
      {adobe_rgb(), "RGB", "Adobe RGB (1998)"},
      {gray22(L"  Gray 2.2\t"), "GRAY", "Gray 2.2"},
      {lab4(), "Lab", "Lab identity built-in"},
      {cmyk_header(), "CMYK", "Adobe RGB (1998)"},
      {*export_::working_icc::profile_bytes(false), "RGB", "sRGB IEC61966-2.1"},
  };
  for (const auto& c : cases) {
    auto got = describe_icc_profile(c.bytes);
    ASSERT_TRUE(got.has_value()) << c.space;
    EXPECT_EQ(got->colour_space, c.space);
    EXPECT_EQ(got->description, c.description) << c.space;
    EXPECT_EQ(got->byte_len, c.bytes.size());
  }
  // Several languages: the first English text wins, else the first non-blank.
  auto multi = [](std::vector<std::pair<const char*, std::wstring>> entries) {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 3);
    for (const auto& [lang, text] : entries) cmsMLUsetWide(mlu, lang, lang[0] == 'e' ? "GB" : "DE", text.c_str());
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return save_profile(p);
  };
  EXPECT_EQ(describe_icc_profile(multi({{"de", L"Farbraum"}, {"en", L"Colour space"}}))->description, "Colour space");
  EXPECT_EQ(describe_icc_profile(multi({{"de", L"Farbraum"}, {"en", L"   "}}))->description, "Farbraum");
}

TEST(ProfileLabel, ControlCharactersLengthAndFallback) {
  EXPECT_EQ(profile_label("Adobe\x01 RGB\x7F"), "Adobe RGB");
  EXPECT_EQ(profile_label(""), "embedded RGB");
  EXPECT_EQ(profile_label("\n\t"), "embedded RGB");
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";  // é
  const std::string label = profile_label(long_text);
  EXPECT_EQ(label.size(), 240u);  // 120 two-byte characters
  EXPECT_EQ(profile_label("a\xC2\x85" "b"), "ab");  // U+0085 is a control character
}

std::vector<std::uint8_t> rgba8(std::initializer_list<std::uint8_t> v) { return v; }

TEST(ConvertToWorkingSpace, OutcomesByProfile) {
  const std::vector<std::uint8_t> colour = rgba8({200, 50, 10, 77, 10, 250, 90, 255});
  const std::vector<std::uint8_t> grey = rgba8({120, 120, 120, 7, 30, 30, 30, 255});
  std::wstring long_desc(300, L'x');
  struct Case {
    const char* name;
    Bytes profile;
    std::vector<std::uint8_t> pixels;
    bool keep;
    std::optional<std::string> label;
    int changed;  // -1: not checked
    const char* error;
  };
  const Case cases[] = {
      {"keep original", cmyk_header(), colour, true, std::nullopt, false, nullptr},
      {"CMYK", cmyk_header(), colour, false, std::nullopt, false,
       "Embedded ICC profile must be RGB or GRAY; choose Keep original colour numbers to open without conversion"},
      {"Lab", lab4(), colour, false, std::nullopt, false,
       "Embedded ICC profile must be RGB or GRAY; choose Keep original colour numbers to open without conversion"},
      {"working", *export_::working_icc::profile_bytes(false), colour, false, std::nullopt, false, nullptr},
      {"renamed working", working_renamed(), colour, false, std::nullopt, false, nullptr},
      {"working with A2B0", working_with_a2b0(), colour, false, "sRGB IEC61966-2.1", -1, nullptr},
      {"AdobeRGB", adobe_rgb(), colour, false, "Adobe RGB (1998)", true, nullptr},
      {"gray without description", gray22(), grey, false, "embedded RGB", true, nullptr},
      {"gray over colour", gray22(), colour, false, std::nullopt, false, "GRAY profile requires grayscale pixels"},
      {"long description", rgb_profile(0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 2.2, long_desc), colour, false,
       std::string(120, 'x'), true, nullptr},
      {"blank description", rgb_profile(0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 2.2, L"   "), colour, false,
       "embedded RGB", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> px = c.pixels;
    auto got = convert_to_working_space(c.profile, px, SampleDepth::Eight, c.keep);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, c.label);
    if (c.changed >= 0) {
      EXPECT_EQ(px != c.pixels, c.changed == 1);
    }
    for (std::size_t i = 3; i < px.size(); i += 4) EXPECT_EQ(px[i], c.pixels[i]) << "alpha";
  }
}

TEST(ConvertToWorkingSpace, FloatPixels) {
  std::vector<std::uint8_t> px(16, 0);
  EXPECT_EQ(*convert_to_working_space(*export_::working_icc::profile_bytes(true), px, SampleDepth::Float32, false),
            std::nullopt);
  for (const Bytes& p : {*export_::working_icc::profile_bytes(false), adobe_rgb()}) {
    auto got = convert_to_working_space(p, px, SampleDepth::Float32, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), EngineError::Kind::UnsupportedOperation);
    EXPECT_EQ(got.error().text(),
              "Color profile conversion works on 8- and 16-bit photos. Convert this photo to 16-bit to change its "
              "color profile.");
  }
}

// Our conversion against tificc (perceptual, to the built-in sRGB) on the same
// RGB TIFF, 8 and 16 bits.
TEST(ConvertToWorkingSpace, MatchesTificcWithinOne) {
  if (std::system("command -v tificc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tificc";
  const std::string dir = ::testing::TempDir() + "orvo_open_tificc_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::uint32_t w = 64, h = 16;
  struct P {
    const char* name;
    Bytes profile;
    bool gray;
  };
  const P profiles[] = {{"adobe", adobe_rgb(), false}, {"prophoto", pro_photo(), false}, {"gray", gray22(), true}};
  for (const auto& p : profiles) {
    for (int bits : {8, 16}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(bits));
      const int spp = p.gray ? 1 : 3;
      const std::size_t bps = bits / 8;
      std::vector<std::uint8_t> plain(std::size_t(w) * h * spp * bps);
      std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4 * bps);
      for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        for (int c = 0; c < 4; ++c) {
          const std::uint32_t v = c == 3 ? (bits == 8 ? 0xAB : 0xABCD)
                                         : (p.gray ? i * 977 : i * 977 + c * 20011) % (bits == 8 ? 256 : 65536);
          if (c < spp) std::memcpy(&plain[(i * spp + c) * bps], &v, bps);
          std::memcpy(&rgba[(i * 4 + c) * bps], &v, bps);
        }
        if (p.gray) {
          std::memcpy(&rgba[(i * 4 + 1) * bps], &rgba[(i * 4) * bps], bps);
          std::memcpy(&rgba[(i * 4 + 2) * bps], &rgba[(i * 4) * bps], bps);
        }
      }
      const std::string in = dir + "/in.tif", out = dir + "/out.tif", icc = dir + "/in.icc";
      std::ofstream(icc, std::ios::binary).write(reinterpret_cast<const char*>(p.profile.data()), p.profile.size());
      TIFF* t = TIFFOpen(in.c_str(), "w");
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, &plain[std::size_t(y) * w * spp * bps], y, 0);
      TIFFClose(t);
      const std::string cmd = std::string("tificc -t0 ") + (bits == 16 ? "-w16 " : "") + "-i'" + icc + "' -o'*sRGB' '" + in + "' '" + out + "' >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      TIFF* r = TIFFOpen(out.c_str(), "r");
      ASSERT_NE(r, nullptr);
      std::uint16_t out_spp = 0;
      TIFFGetField(r, TIFFTAG_SAMPLESPERPIXEL, &out_spp);
      ASSERT_EQ(out_spp, 3);
      std::vector<std::uint8_t> theirs(std::size_t(w) * h * 3 * bps);
      for (std::uint32_t y = 0; y < h; ++y) TIFFReadScanline(r, &theirs[std::size_t(y) * w * 3 * bps], y, 0);
      TIFFClose(r);

      const std::vector<std::uint8_t> before = rgba;
      auto parsed = parse_icc_profile(p.profile);
      ASSERT_TRUE(parsed.has_value());
      ASSERT_TRUE(convert_pixels_to_srgb(*parsed, rgba, bits == 8 ? SampleDepth::Eight : SampleDepth::Sixteen));
      for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        for (int c = 0; c < 4; ++c) {
          std::uint32_t ours = 0, ref = 0;
          std::memcpy(&ours, &rgba[(i * 4 + c) * bps], bps);
          if (c == 3) {
            std::memcpy(&ref, &before[(i * 4 + c) * bps], bps);
            ASSERT_EQ(ours, ref) << "alpha of pixel " << i;
          } else {
            std::memcpy(&ref, &theirs[(i * 3 + c) * bps], bps);
            ASSERT_LE(std::abs(int(ours) - int(ref)), 1) << "pixel " << i << " channel " << c;
          }
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvo::engine::image_open
