#include "engine/image_open/image_open.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_core/host/app_host.h"
#include "engine/export/icc_embed.h"
#include "engine/export/png_codec.h"
#include "engine/export/tiff_codec.h"
#include "engine/image_open/icc_profile.h"
#include "engine/image_open/test_profiles.h"

namespace orvo::engine::image_open {
namespace {

namespace fs = std::filesystem;
using namespace image_open::testing;

class ImageOpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    app_core::install_host(std::make_shared<app_core::AppHost>());
    dir_ = fs::path(::testing::TempDir()) / ("orvo_image_open_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  fs::path dir_;
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

Bytes rgba_pixels(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

Bytes jpeg_with_icc(const Bytes& profile) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8, c.image_height = 8, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  if (!profile.empty()) jpeg_write_icc_profile(&c, profile.data(), static_cast<unsigned>(profile.size()));
  std::uint8_t row[24];
  for (int i = 0; i < 24; ++i) row[i] = std::uint8_t(i * 10);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r[1] = {row};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

Bytes png_with_icc(const Bytes& profile, int bits = 8) {
  if (bits == 16) {
    std::vector<std::uint16_t> px{1000, 20000, 40000, 65535, 5, 6, 7, 30000};
    return *export_::encode_png(px.data(), 2, 1, 4, 16, profile);
  }
  const Bytes px = rgba_pixels(4, 3);
  return *export_::encode_png(px.data(), 4, 3, 4, 8, profile);
}

Bytes webp_with_icc(const Bytes& profile) {
  const Bytes px = rgba_pixels(4, 4);
  std::uint8_t* encoded = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(px.data(), 4, 4, 16, &encoded);
  WebPMux* mux = WebPMuxNew();
  WebPData image{encoded, n};
  WebPMuxSetImage(mux, &image, 1);
  WebPData icc{profile.data(), profile.size()};
  WebPMuxSetChunk(mux, "ICCP", &icc, 1);
  WebPData assembled;
  WebPMuxAssemble(mux, &assembled);
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  WebPFree(encoded);
  return out;
}

Bytes tiff_with_icc(const Bytes& profile, bool big) {
  const std::uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  if (!big) return *export_::icc_embed::embed_profile(*export_::encode_tiff(px, 2, 2, 3, 8),
                                                      export_::icc_embed::Container::Tiff, profile);
  Bytes le = *export_::encode_tiff(px, 2, 2, 3, 8);
  // The same pixels written big-endian by libtiff with the profile tag.
  const std::string path = ::testing::TempDir() + "orvo_open_be_" + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "wb");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  TIFFWriteScanline(t, const_cast<std::uint8_t*>(px), 0, 0);
  TIFFWriteScanline(t, const_cast<std::uint8_t*>(px + 6), 1, 0);
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(in), {});
  fs::remove(path);
  return b;
}

Bytes bigtiff_with_icc(const Bytes& profile) {
  const std::string path = ::testing::TempDir() + "orvo_open_big_" + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w8");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  std::uint8_t px[3] = {1, 2, 3};
  TIFFWriteScanline(t, px, 0, 0);
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(in), {});
  fs::remove(path);
  return b;
}

// A little-endian TIFF whose first IFD holds the given (tag, type, count)
// entries, each pointing at `profile`; `second_ifd` moves them to IFD1.
Bytes hand_tiff(std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries, const Bytes& profile,
                bool second_ifd = false) {
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  const std::uint32_t first_size = second_ifd ? 2 + 12 + 4 : 2 + 12 * std::uint32_t(entries.size()) + 4;
  const std::uint32_t second_at = 8 + first_size;
  const std::uint32_t data_at = second_ifd ? second_at + 2 + 12 * std::uint32_t(entries.size()) + 4 : 8 + first_size;
  if (second_ifd) {
    u16(1), u16(256), u16(4), u32(1), u32(1), u32(second_at);
  }
  u16(static_cast<std::uint16_t>(entries.size()));
  for (auto [tag, type, count] : entries) u16(tag), u16(type), u32(count), u32(data_at);
  u32(0);
  b.insert(b.end(), profile.begin(), profile.end());
  return b;
}

Bytes psd(const std::vector<std::pair<std::uint16_t, Bytes>>& resources, unsigned version = 1, Bytes trailing = {},
          std::size_t extra_blocks = 0) {
  Bytes p{'8', 'B', 'P', 'S', 0, std::uint8_t(version), 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3};
  p.insert(p.end(), {0, 0, 0, 2, 0xAA, 0xBB});  // two bytes of colour-mode data
  Bytes section;
  auto block = [&](std::uint16_t id, const Bytes& data) {
    section.insert(section.end(), {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 3, 'a', 'b', 'c'});
    const auto n = static_cast<std::uint32_t>(data.size());
    section.insert(section.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    section.insert(section.end(), data.begin(), data.end());
    if (n % 2) section.push_back(0);
  };
  for (std::size_t i = 0; i < extra_blocks; ++i) block(1000, {});
  for (const auto& [id, data] : resources) block(id, data);
  section.insert(section.end(), trailing.begin(), trailing.end());
  const auto n = static_cast<std::uint32_t>(section.size());
  p.insert(p.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  p.insert(p.end(), section.begin(), section.end());
  p.insert(p.end(), {0, 0, 0, 0, 0, 0});
  return p;
}

TEST_F(ImageOpenFiles, ProfilesFoundInEveryContainer) {
  struct Case {
    std::string name;
    Bytes file;
    std::optional<Bytes> profile;
  };
  const Bytes adobe = adobe_rgb(), pro = pro_photo(), gray = gray22(L"Gray");
  const std::vector<Case> cases = {
      {"a.jpg", jpeg_with_icc(adobe), adobe},
      {"plain.jpg", jpeg_with_icc({}), std::nullopt},
      {"a.png", png_with_icc(pro), pro},
      {"g.jpg", jpeg_with_icc(gray), gray},
      {"plain.png", png_with_icc({}), std::nullopt},
      {"a.webp", webp_with_icc(adobe), adobe},
      {"le.tif", tiff_with_icc(pro, false), pro},
      {"be.tif", tiff_with_icc(adobe, true), adobe},
      {"big.tif", bigtiff_with_icc(gray), gray},
      {"ifd1.tif", hand_tiff({{34675, 7, std::uint32_t(adobe.size())}}, adobe, true), std::nullopt},
      {"a.psd", psd({{1005, Bytes(5, 1)}, {1039, adobe}, {1039, pro}}), adobe},
      {"a.psb", psd({{1039, pro}}, 2), pro},
      {"empty.psd", psd({{1039, {}}}), std::nullopt},
      {"none.psd", psd({}), std::nullopt},
      {"photo.CR2", jpeg_with_icc(adobe), std::nullopt},
      {"no-extension", png_with_icc(adobe), adobe},
      {"png-named.jpg", png_with_icc(adobe), adobe},
  };
  for (const auto& c : cases) {
    const std::size_t fds = open_descriptors();
    auto got = read_embedded_icc(write(c.name, c.file));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.profile) << c.name;
    EXPECT_EQ(open_descriptors(), fds) << c.name;
  }
}

TEST_F(ImageOpenFiles, FailuresAndTheirTexts) {
  const Bytes adobe = adobe_rgb();
  Bytes big_profile(4 * 1024 * 1024 + 1, 7);
  struct Case {
    std::string name;
    std::optional<Bytes> file;  // none: not written
    const char* text;
  };
  const std::vector<Case> cases = {
      {"missing.png", std::nullopt, "Cannot read image path"},
      {"v3.psd", psd({{1039, adobe}}, 3), "Cannot read image metadata"},
      {"trailing.psd", psd({{1039, adobe}}, 1, Bytes(5, 0)), "Cannot read image metadata"},
      {"many.psd", psd({}, 1, {}, 100000), "Cannot read image metadata"},
      {"huge.psd", psd({{1039, big_profile}}), "ICC profile exceeds size limit"},
      {"cut.psd", Bytes{'8', 'B', 'P', 'S', 0, 1, 0}, "Cannot read image metadata"},
      {"long.tif", hand_tiff({{34675, 4, std::uint32_t(adobe.size() / 4)}}, adobe), "Cannot read embedded ICC profile"},
      {"short.tif", hand_tiff({{34675, 7, 127}}, adobe), "Cannot read embedded ICC profile"},
      {"twice.tif", hand_tiff({{34675, 7, std::uint32_t(adobe.size())}, {34675, 7, std::uint32_t(adobe.size())}}, adobe),
       "Cannot read embedded ICC profile"},
      {"past.tif", hand_tiff({{34675, 7, std::uint32_t(adobe.size() + 1)}}, adobe), "Cannot read embedded ICC profile"},
      {"cut.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0}, "Cannot read embedded ICC profile"},
      {"garbage.png", Bytes(64, 0x5A), "Cannot read image metadata"},
      {"garbage.xyz", Bytes(64, 0x5A), "Cannot read image metadata: the image format could not be determined"},
      {"bad.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "Cannot read image metadata"},
  };
  for (const auto& c : cases) {
    const std::string path = c.file ? write(c.name, *c.file) : (dir_ / c.name).string();
    const std::size_t fds = open_descriptors();
    auto got = read_embedded_icc(path);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), EngineError::Kind::InvalidParameter) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
    EXPECT_EQ(open_descriptors(), fds) << c.name;
  }
  // A folder opens but its content cannot be read.
  fs::create_directories(dir_ / "folder.png");
  EXPECT_EQ(read_embedded_icc((dir_ / "folder.png").string()).error().text(), "Cannot detect image format");
  // A socket resolves but cannot be opened.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "s.png").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(read_embedded_icc(sock_path).error().text(), "Cannot open image");
  ::close(sock);

  app_core::install_host(nullptr);
  EXPECT_EQ(read_embedded_icc(write("x.png", png_with_icc({}))).error().text(), "Image host is unavailable");
}

TEST(DecodeBytes, DecodesAndConvertsToTheWorkingSpace) {
  // The splash picture and a 16-bit TIFF.
  std::ifstream splash(ORVO_SOURCE_DIR "/src/app/startup_assets/logo.png", std::ios::binary);
  const Bytes logo(std::istreambuf_iterator<char>(splash), {});
  auto a = decode_bytes_rgba16(logo);
  ASSERT_TRUE(a.has_value()) << a.error().text;
  EXPECT_GT(a->width, 0u);
  EXPECT_EQ(a->samples.size(), std::size_t(a->width) * a->height * 4);

  const std::uint16_t px16[8] = {1, 2, 3, 65535, 40000, 50000, 60000, 12345};
  auto t = decode_bytes_rgba16(*export_::encode_tiff(px16, 2, 1, 4, 16));
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(t->samples, std::vector<std::uint16_t>(px16, px16 + 8));

  // An 8-bit PNG widens by 257; a 16-bit one keeps its samples.
  auto p8 = decode_bytes_rgba16(png_with_icc({}));
  ASSERT_TRUE(p8.has_value());
  const Bytes raw8 = rgba_pixels(4, 3);
  for (std::size_t i = 0; i < raw8.size(); ++i) ASSERT_EQ(p8->samples[i], raw8[i] * 257);
  auto p16 = decode_bytes_rgba16(png_with_icc({}, 16));
  ASSERT_TRUE(p16.has_value());
  EXPECT_EQ(p16->samples, (std::vector<std::uint16_t>{1000, 20000, 40000, 65535, 5, 6, 7, 30000}));

  // An AdobeRGB PNG comes back converted; alpha is untouched.
  auto converted = decode_bytes_rgba16(png_with_icc(adobe_rgb(), 16));
  ASSERT_TRUE(converted.has_value());
  std::vector<std::uint16_t> expect{1000, 20000, 40000, 65535, 5, 6, 7, 30000};
  auto parsed = parse_icc_profile(adobe_rgb());
  ASSERT_TRUE(convert_pixels_to_srgb(*parsed, std::span(reinterpret_cast<std::uint8_t*>(expect.data()), 16),
                                     SampleDepth::Sixteen));
  EXPECT_EQ(converted->samples, expect);
  EXPECT_NE(converted->samples[0], 1000);

  // A classic TIFF's profile comes from its tag.
  auto tagged = decode_bytes_rgba16(tiff_with_icc(adobe_rgb(), false));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_NE(tagged->samples[0], 257);
}

TEST(DecodeBytes, Failures) {
  auto cmyk = decode_bytes_rgba16(tiff_with_icc(cmyk_header(), false));
  ASSERT_FALSE(cmyk.has_value());
  EXPECT_EQ(cmyk.error(), export_::NativeExportError::refused(
                              "Embedded ICC profile must be RGB or GRAY; choose Keep original colour numbers to "
                              "open without conversion"));
  auto garbage = decode_bytes_rgba16(Bytes(40, 1));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, export_::NativeExportError::Kind::Failed);
  EXPECT_EQ(garbage.error().text, "decode source: the image format could not be determined");
  // A readable TIFF whose profile entry is typed LONG.
  Bytes long_tag = tiff_with_icc(adobe_rgb(), false);
  const std::uint32_t ifd = long_tag[4] | long_tag[5] << 8 | long_tag[6] << 16 | long_tag[7] << 24;
  for (std::size_t e = ifd + 2; e + 12 <= long_tag.size(); e += 12) {
    if ((long_tag[e] | long_tag[e + 1] << 8) == 34675) {
      long_tag[e + 2] = 4;
      break;
    }
  }
  auto bad_tag = decode_bytes_rgba16(long_tag);
  ASSERT_FALSE(bad_tag.has_value());
  EXPECT_EQ(bad_tag.error().text, "decode source: Cannot read embedded TIFF ICC profile");
  auto gray = decode_bytes_rgba16(tiff_with_icc(gray22(), false));
  ASSERT_FALSE(gray.has_value());
  EXPECT_EQ(gray.error().text, "decode source: invalid parameter: GRAY profile requires grayscale pixels");
  EXPECT_EQ(decode_bytes_rgba16_text(Bytes(40, 1)).error(), "decode source: the image format could not be determined");
}

}  // namespace
}  // namespace orvo::engine::image_open
