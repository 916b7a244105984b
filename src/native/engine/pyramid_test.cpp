#include "native/engine/pyramid.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cstring>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/sanitizer.h"
#include "native/engine/image_io.h"
#include "native/test_support/dng_writer.h"
#include "native/test_support/image_fixtures.h"

namespace orvo::pipeline {
namespace {

namespace nt = native::testing;

// The tile (tx, ty) of a level cut directly out of its full RGBA8 image.
std::vector<uint8_t> cut(const std::vector<uint8_t>& img, uint32_t w, uint32_t h, uint32_t ts,
                         uint32_t tx, uint32_t ty) {
  const uint32_t x0 = tx * ts;
  const uint32_t y0 = ty * ts;
  const uint32_t tw = std::min(ts, w - x0);
  const uint32_t th = std::min(ts, h - y0);
  std::vector<uint8_t> out;
  for (uint32_t y = y0; y < y0 + th; ++y) {
    const uint8_t* row = &img[(size_t(y) * w + x0) * 4];
    out.insert(out.end(), row, row + size_t(tw) * 4);
  }
  return out;
}

TEST(PyramidLevels, CountAndGeometryFollowTheHalvingRule) {
  struct Case {
    uint32_t w, h, tile, levels;
  };
  for (const Case& c : {Case{1, 1, 256, 1}, Case{1000, 600, 256, 3}, Case{1000, 800, 256, 3},
                        Case{5, 3, 1, 4}, Case{256, 256, 256, 1}, Case{257, 1, 256, 2},
                        Case{32768, 4577, 1, 16}}) {
    EXPECT_EQ(pyramid_level_count(c.w, c.h, c.tile), c.levels) << c.w << "x" << c.h << " @" << c.tile;
  }
  Pyramid p = build_pyramid(nt::make_rgba_pattern(1000, 800), 1000, 800, 4, 256);
  ASSERT_EQ(p.level_count, 3u);
  EXPECT_EQ(p.levels[0].tiles_x, 4u);
  EXPECT_EQ(p.levels[0].tiles_y, 4u);
  EXPECT_EQ(p.levels[1].width, 500u);
  EXPECT_EQ(p.levels[1].height, 400u);
  const size_t last = 1 + 1 * p.levels[1].tiles_x;
  EXPECT_EQ(p.levels[1].tile_widths[last], 244);
  EXPECT_EQ(p.levels[1].tile_heights[last], 144);
  EXPECT_EQ(p.levels[2].width, 250u);
  EXPECT_EQ(p.levels[2].height, 200u);
  EXPECT_EQ(p.levels[2].tiles.size(), 1u);

  Pyramid odd = build_pyramid(std::vector<uint8_t>(5 * 3 * 4, 9), 5, 3, 4, 1);
  ASSERT_EQ(odd.level_count, 4u);
  EXPECT_EQ(odd.levels[1].width, 3u);
  EXPECT_EQ(odd.levels[1].height, 2u);
  EXPECT_EQ(odd.levels[2].width, 2u);
  EXPECT_EQ(odd.levels[2].height, 1u);
  EXPECT_EQ(odd.levels[3].width, 1u);
  EXPECT_EQ(odd.levels[3].height, 1u);
}

TEST(PyramidLevels, EvenHalvingAveragesTwoByTwoBlocksTruncated) {
  std::vector<uint8_t> px(4 * 2 * 4);
  const uint8_t block[4] = {10, 11, 20, 200};  // mean 60.25 -> 60
  for (int i = 0; i < 4; ++i) {
    const int x = i % 2, y = i / 2;
    for (int c = 0; c < 4; ++c) px[(size_t(y) * 4 + x) * 4 + c] = static_cast<uint8_t>(block[i] + c);
    for (int c = 0; c < 4; ++c) px[(size_t(y) * 4 + x + 2) * 4 + c] = 255;
  }
  Pyramid p = build_pyramid(px, 4, 2, 4, 2);
  ASSERT_EQ(p.level_count, 2u);
  const auto& t = p.levels[1].tiles[0];
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], 60);
  EXPECT_EQ(t[1], 61);
  EXPECT_EQ(t[3], 63);
  EXPECT_EQ(t[4], 255);
}

TEST(PyramidLevels, OddHalvingSamplesBilinearlyAtPixelCentres) {
  // 3 x 1 -> 2 x 1: ratio 1.5; x = 0 samples at 0.25, x = 1 at 1.75.
  std::vector<uint8_t> px = {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255};
  Pyramid p = build_pyramid(px, 3, 1, 4, 2);
  ASSERT_EQ(p.level_count, 2u);
  const auto& t = p.levels[1].tiles[0];
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], 25);
  EXPECT_EQ(t[4], 175);
  EXPECT_EQ(t[3], 255);
}

TEST(PyramidLevels, ThreeChannelInputGetsOpaqueAlpha) {
  std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  Pyramid p = build_pyramid(rgb, 2, 1, 3, 256);
  EXPECT_EQ(p.levels[0].tiles[0], (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

class PyramidFiles : public ::testing::Test {
 protected:
  nt::TempDir dir;
};

TEST_F(PyramidFiles, EveryFormatOpensWithExactTiles) {
  constexpr uint32_t kW = 1000, kH = 600, kTile = 256;
  const auto rgba = nt::make_rgba_pattern(kW, kH);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  std::vector<uint8_t> opaque = rgba;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;

  nt::write_png(dir / "a.png", kW, kH, 4, rgba);
  nt::write_bmp(dir / "a.bmp", kW, kH, 3, rgb);
  nt::write_tiff_rgba(dir / "a.tif", kW, kH, rgba);
  nt::write_jpeg(dir / "a.jpg", kW, kH, 3, rgb, 90);
  // JPEG is lossy: its reference is the decoder's own output.
  int jw = 0, jh = 0, jc = 0;
  unsigned char* jpeg_ref = stbi_load((dir / "a.jpg").c_str(), &jw, &jh, &jc, 4);
  ASSERT_NE(jpeg_ref, nullptr);
  std::vector<uint8_t> jpeg_pixels(jpeg_ref, jpeg_ref + size_t(kW) * kH * 4);
  stbi_image_free(jpeg_ref);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* expected;
  };
  for (const Case& c : {Case{"a.png", &rgba}, Case{"a.bmp", &opaque}, Case{"a.tif", &rgba},
                        Case{"a.jpg", &jpeg_pixels}}) {
    SCOPED_TRACE(c.name);
    const uint64_t h = create_pyramid_from_path((dir / c.name).string(), kTile);
    ASSERT_NE(h, 0u);
    const PyramidMeta meta = get_pyramid_meta(h);
    EXPECT_EQ(meta.width, kW);
    EXPECT_EQ(meta.height, kH);
    EXPECT_EQ(meta.tile_size, kTile);
    EXPECT_EQ(meta.level_count, 3u);
    const LevelMeta l0 = get_level_meta(h, 0);
    EXPECT_EQ(l0.tiles_x, 4u);
    EXPECT_EQ(l0.tiles_y, 3u);
    for (uint32_t ty = 0; ty < l0.tiles_y; ++ty) {
      for (uint32_t tx = 0; tx < l0.tiles_x; ++tx) {
        EXPECT_EQ(get_tile(h, 0, tx, ty), cut(*c.expected, kW, kH, kTile, tx, ty)) << tx << "," << ty;
      }
    }
    EXPECT_EQ(get_tile(h, 2, 0, 0).size(), size_t(250) * 150 * 4);
    drop_pyramid(h);
    EXPECT_EQ(get_pyramid_meta(h).width, 0u);
  }
}

TEST_F(PyramidFiles, HistogramMatchesADirectCount) {
  constexpr uint32_t kW = 300, kH = 200, kTile = 128;
  const auto rgba = nt::make_rgba_pattern(kW, kH);
  nt::write_png(dir / "h.png", kW, kH, 4, rgba);
  const uint64_t h = create_pyramid_from_path((dir / "h.png").string(), kTile);
  ASSERT_NE(h, 0u);
  for (uint32_t step : {1u, 3u}) {
    std::vector<uint32_t> want(768, 0);
    // Sampling restarts at each tile's origin.
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if ((x % kTile) % step != 0 || (y % kTile) % step != 0) continue;
        const uint8_t* p = &rgba[(size_t(y) * kW + x) * 4];
        ++want[p[0]];
        ++want[256 + p[1]];
        ++want[512 + p[2]];
      }
    }
    EXPECT_EQ(compute_pyramid_histogram(h, step), want) << "step " << step;
  }
  EXPECT_EQ(compute_pyramid_histogram(h, 0), compute_pyramid_histogram(h, 1));
  drop_pyramid(h);
  EXPECT_TRUE(compute_pyramid_histogram(h, 1).empty());
}

TEST_F(PyramidFiles, OutOfRangeReadsAndUnknownHandlesGiveEmptyValues) {
  nt::write_png(dir / "s.png", 300, 10, 4, nt::make_rgba_pattern(300, 10));
  const uint64_t h = create_pyramid_from_path((dir / "s.png").string(), 256);
  ASSERT_NE(h, 0u);
  const LevelMeta l0 = get_level_meta(h, 0);
  EXPECT_TRUE(get_tile(h, 0, l0.tiles_x, 0).empty());
  EXPECT_TRUE(get_tile(h, 0, 0, l0.tiles_y).empty());
  EXPECT_TRUE(get_tile(h, get_pyramid_meta(h).level_count, 0, 0).empty());
  EXPECT_TRUE(get_tile(0, 0, 0, 0).empty());
  EXPECT_EQ(get_level_meta(h, 99).width, 0u);
  EXPECT_EQ(get_tile(h, 0, 1, 0).size(), size_t(44) * 10 * 4);  // narrower last column
  EXPECT_EQ(create_pyramid_from_path((dir / "s.png").string(), 0), 0u);
  const uint64_t h2 = create_pyramid_from_path((dir / "s.png").string(), 256);
  EXPECT_GT(h2, h);  // handles grow and are never reused
  drop_pyramid(h);
  drop_pyramid(h);  // unknown handles are ignored
  drop_pyramid(h2);
}

// Runs the loader and returns what it wrote to standard error.
std::string load_stderr(const std::filesystem::path& path, DecodedImage* out = nullptr) {
  ::testing::internal::CaptureStderr();
  DecodedImage img = pipeline_image_io(path.string());
  std::string err = ::testing::internal::GetCapturedStderr();
  if (out) *out = std::move(img);
  return err;
}

// A PNG holding only its signature and header chunk.
void write_png_header_only(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  nt::write_png(path, 1, 1, 4, {1, 2, 3, 4});
  std::vector<uint8_t> bytes = nt::read_file_bytes(path);
  auto be = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be(16, w);
  be(20, h);
  bytes.resize(33);  // signature + IHDR (its CRC no longer matches; stb does not check it)
  nt::write_file_bytes(path, bytes);
}

// An 8-bit grey deflate TIFF of a diagonal ramp, in strips of 8 rows.
void write_grey_tiff(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  std::vector<uint8_t> row(w);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

TEST_F(PyramidFiles, LoaderRefusalsWriteTheirLines) {
  // Over-budget headers are refused before any pixel memory is taken.
  write_png_header_only(dir / "wide.png", 32769, 10);
  EXPECT_EQ(load_stderr(dir / "wide.png"),
            "[pipeline_image_io] Image exceeds decode budget: 32769x10 (0 MP, max 150 MP)\n");
  write_png_header_only(dir / "big.png", 12300, 12300);
  EXPECT_EQ(load_stderr(dir / "big.png"),
            "[pipeline_image_io] Image exceeds decode budget: 12300x12300 (151 MP, max 150 MP)\n");
  // Exactly at the limit the header passes; the missing data then fails the decode.
  write_png_header_only(dir / "edge.png", 32768, 4577);
  const std::string edge = load_stderr(dir / "edge.png");
  EXPECT_EQ(edge.find("decode budget"), std::string::npos);
  EXPECT_NE(edge.find("[pipeline_image_io] Failed to load image: "), std::string::npos);

  const auto missing = dir / "missing.png";
  EXPECT_EQ(load_stderr(missing),
            "[pipeline_image_io] Failed to read image header: " + missing.string() + "\n");
  nt::write_file_bytes(dir / "junk.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'});
  EXPECT_NE(load_stderr(dir / "junk.png").find("Failed to read image header"), std::string::npos);

  // A truncated PNG fails cleanly.
  nt::write_png(dir / "t.png", 64, 64, 4, nt::make_rgba_pattern(64, 64));
  auto png = nt::read_file_bytes(dir / "t.png");
  png.resize(png.size() / 2);
  nt::write_file_bytes(dir / "t.png", png);
  DecodedImage img;
  EXPECT_EQ(load_stderr(dir / "t.png", &img),
            "[pipeline_image_io] Failed to load image: " + (dir / "t.png").string() + "\n");
  EXPECT_TRUE(img.pixels.empty());

  // A PNG whose chunk declares more bytes than the file holds is refused
  // before the decoder reserves the declared length; so is one cut short
  // before its end chunk.
  write_png_header_only(dir / "idat.png", 16, 16);
  auto idat = nt::read_file_bytes(dir / "idat.png");
  idat.insert(idat.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 0x78, 0x9C});
  nt::write_file_bytes(dir / "idat.png", idat);
  nt::write_png(dir / "noend.png", 64, 64, 4, nt::make_rgba_pattern(64, 64));
  auto noend = nt::read_file_bytes(dir / "noend.png");
  noend.resize(noend.size() - 12);  // without IEND
  nt::write_file_bytes(dir / "noend.png", noend);
  for (const char* name : {"idat.png", "noend.png"}) {
    EXPECT_EQ(load_stderr(dir / name, &img),
              "[pipeline_image_io] Failed to load image: " + (dir / name).string() + "\n");
    EXPECT_TRUE(img.pixels.empty());
  }

  std::vector<uint8_t> rgb(64 * 64 * 3, 90);
  nt::write_jpeg(dir / "t.jpg", 64, 64, 3, rgb, 90);
  auto jpg = nt::read_file_bytes(dir / "t.jpg");
  jpg.resize(jpg.size() / 2);
  nt::write_file_bytes(dir / "t.jpg", jpg);
  EXPECT_EQ(load_stderr(dir / "t.jpg", &img),
            "[pipeline_image_io] Failed to load image: " + (dir / "t.jpg").string() + "\n");

  // Damaged strips fail the load, whether the TIFF is read as stored (8-bit
  // RGBA) or through libtiff's RGBA reader (grey).
  nt::write_tiff_rgba(dir / "t.tif", 64, 64, nt::make_rgba_pattern(64, 64));
  write_grey_tiff(dir / "g.tif", 64, 64);
  for (const char* name : {"t.tif", "g.tif"}) {
    SCOPED_TRACE(name);
    auto tif = nt::read_file_bytes(dir / name);
    // The strips come first and the directory last: keep the directory, lose
    // the second half of the pixel data.
    std::fill(tif.begin() + 200, tif.begin() + long(tif.size() / 2), 0xEE);
    nt::write_file_bytes(dir / name, tif);
    EXPECT_EQ(load_stderr(dir / name, &img),
              "[pipeline_image_io] Failed to load image: " + (dir / name).string() + "\n");
    EXPECT_TRUE(img.pixels.empty());
  }
}

// The process's current address-space size in bytes, or 0.
uint64_t current_address_space() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

TEST_F(PyramidFiles, RunningOutOfMemoryWhileLoadingGivesTheEntrysLine) {
  if (core::kShadowMemory) GTEST_SKIP() << "the sanitizer cannot run under an address-space cap";
  // A TIFF header within the decode budget (32768 x 4577) without its pixel
  // data: the loader asks for 600 MB before reading any strip.
  const auto path = dir / "big.tif";
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32768u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4577u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4577u);
    std::vector<uint8_t> row(32768, 0);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
    TIFFClose(tif);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto load_capped = [&path] {
    const uint64_t now = current_address_space();
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = now + (uint64_t(256) << 20);
    if (now == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
    std::_Exit(create_pyramid_from_path(path.string(), 256) == 0 ? 0 : 1);
  };
  EXPECT_EXIT(load_capped(), ::testing::ExitedWithCode(0), "^\\[create_pyramid_from_path\\] exception: std::bad_alloc\n$");
}

TEST_F(PyramidFiles, TruncatedBitmapIsRefusedBeforeDecoding) {
  std::vector<uint8_t> rgb(10 * 10 * 3, 7);
  nt::write_bmp(dir / "b.bmp", 10, 10, 3, rgb);
  auto bytes = nt::read_file_bytes(dir / "b.bmp");
  const size_t full = bytes.size();
  bytes.resize(full - 40);
  nt::write_file_bytes(dir / "b.bmp", bytes);
  // 24 bits, 10 pixels: stride 32; data at 54.
  EXPECT_EQ(load_stderr(dir / "b.bmp"),
            "[pipeline_image_io] Truncated BMP: file has " + std::to_string(full - 40) +
                " bytes, header declares " + std::to_string(54 + 10 * 32) +
                " (data at 54, 10x10x24bpp)\n");
}

TEST_F(PyramidFiles, SixteenBitAndGreyImagesLoadAsRgba8) {
  std::vector<uint16_t> rgb16 = {0xFFFF, 0x8000, 0x0000, 0x1234, 0xABCD, 0x00FF};
  nt::write_png16(dir / "d.png", 2, 1, rgb16);
  DecodedImage img;
  EXPECT_EQ(load_stderr(dir / "d.png", &img), "");
  ASSERT_EQ(img.pixels.size(), 8u);
  EXPECT_EQ(img.pixels[0], 255);
  EXPECT_EQ(img.pixels[1], 128);
  EXPECT_EQ(img.pixels[2], 0);
  EXPECT_EQ(img.pixels[3], 255);

  nt::write_png(dir / "g.png", 2, 1, 1, {0, 200});
  EXPECT_EQ(load_stderr(dir / "g.png", &img), "");
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
}

}  // namespace
}  // namespace orvo::pipeline

namespace orvo::pipeline {
namespace {

TEST(PyramidRegistry, ConcurrentOpensReadsAndDrops) {
  native::testing::TempDir dir;
  native::testing::write_png(dir / "c.png", 200, 120, 4, native::testing::make_rgba_pattern(200, 120));
  const std::string path = (dir / "c.png").string();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const uint64_t h = create_pyramid_from_path(path, 64);
        if (h == 0 || get_tile(h, 1, 1, 0).size() != size_t(36) * 60 * 4 ||
            compute_pyramid_histogram(h, 2).size() != 768) {
          ++failures;
        }
        drop_pyramid(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orvo::pipeline
