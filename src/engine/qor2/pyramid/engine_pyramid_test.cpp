#include "engine/qor2/pyramid/engine_pyramid.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <tbb/global_control.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/layers/source_asset.h"
#include "engine/qor2/pyramid/pyramid_test_files.h"

namespace orvo::engine::qor2 {
namespace {

using layers::SampleDepth;

SharedBytes u8_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  auto v = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t s = seed;
  for (auto& b : *v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::byte>(s >> 24);
  }
  return v;
}

SharedBytes bytes_of(std::initializer_list<std::uint8_t> list) {
  auto v = std::make_shared<std::vector<std::byte>>();
  for (auto b : list) v->push_back(static_cast<std::byte>(b));
  return v;
}

RenderFailure failed(RenderFailureKind k, std::string_view text = {}) { return RenderFailure::of(k, text); }

TEST(EnginePyramid, LevelTables) {
  struct Case {
    std::uint32_t w, h, tile;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  };
  const Case cases[] = {
      {512, 512, 512, {{512, 512}}},
      {513, 100, 512, {{513, 100}, {257, 50}}},
      {5, 3, 1, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
      {1, 1, 1, {{1, 1}}},
      {1000, 1, 256, {{1000, 1}, {500, 1}, {250, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " tile " << c.tile);
    auto p = build_engine_pyramid(u8_image(c.w, c.h), c.w, c.h, c.tile);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ((*p)->levels.size(), c.sizes.size());
    ASSERT_EQ((*p)->lod.size(), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ((*p)->levels[i].width, c.sizes[i].first);
      EXPECT_EQ((*p)->levels[i].height, c.sizes[i].second);
      EXPECT_EQ((*p)->lod[i].width, c.sizes[i].first);
      EXPECT_EQ((*p)->lod[i].tiles_across, (c.sizes[i].first + c.tile - 1) / c.tile);
      EXPECT_EQ((*p)->levels[i].pixels->size(), std::size_t{c.sizes[i].first} * c.sizes[i].second * 4);
    }
    EXPECT_EQ((*p)->level(c.sizes.size()), std::nullopt);
    EXPECT_EQ((*p)->level(0)->width, c.w);
  }
}

TEST(EnginePyramid, Reduction) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    SharedBytes pixels;
    std::vector<std::uint8_t> level1;
  };
  const Case cases[] = {
      {"one opaque red and three clear pixels", 2, 2,
       bytes_of({255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {255, 0, 0, 64}},
      {"clear pixels carry no colour", 2, 2,
       bytes_of({255, 255, 255, 0, 9, 9, 9, 0, 200, 1, 1, 0, 0, 0, 0, 0}), {0, 0, 0, 0}},
      {"alpha-weighted colour, half up", 2, 1, bytes_of({100, 0, 0, 255, 201, 0, 0, 255}), {151, 0, 0, 255}},
      {"weights follow alpha", 2, 1, bytes_of({0, 0, 0, 255, 255, 0, 0, 85}), {64, 0, 0, 170}},
      // 3 x 1: the right column is a box of one pixel (N = 1).
      {"odd right column", 3, 1, bytes_of({10, 20, 30, 255, 30, 40, 50, 255, 7, 8, 9, 100}),
       {20, 30, 40, 255, 7, 8, 9, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = build_engine_pyramid(c.pixels, c.w, c.h, 1);
    ASSERT_TRUE(p.has_value());
    const auto& l1 = *(*p)->levels[1].pixels;
    ASSERT_EQ(l1.size(), c.level1.size());
    for (std::size_t i = 0; i < l1.size(); ++i) EXPECT_EQ(static_cast<int>(l1[i]), c.level1[i]) << i;
    EXPECT_EQ((*p)->levels[0].pixels.get(), c.pixels.get()) << "level 0 is the caller's buffer";
  }
  // The same at 16 bits.
  const std::uint16_t px[] = {65535, 0, 0, 65535, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto p16 = build_engine_pyramid_rgba16(px, 2, 2, 1);
  ASSERT_TRUE(p16.has_value());
  EXPECT_EQ((*p16)->depth, SampleDepth::U16);
  std::uint16_t out[4];
  std::memcpy(out, (*p16)->levels[1].pixels->data(), 8);
  EXPECT_EQ(out[0], 65535);
  EXPECT_EQ(out[3], 16384) << "(65535 + 2) div 4";
}

TEST(EnginePyramid, ResultsDoNotDependOnThreads) {
  const std::uint32_t w = 1999, h = 1333;
  auto pixels = u8_image(w, h, 7);
  auto many = build_engine_pyramid(pixels, w, h, 128);
  ASSERT_TRUE(many);
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  auto single = build_engine_pyramid(pixels, w, h, 128);
  ASSERT_TRUE(single);
  ASSERT_EQ((*many)->levels.size(), (*single)->levels.size());
  for (std::size_t i = 1; i < (*many)->levels.size(); ++i) EXPECT_EQ(*(*many)->levels[i].pixels, *(*single)->levels[i].pixels);
}

TEST(EnginePyramid, Refusals) {
  struct Case {
    const char* name;
    SharedBytes pixels;
    std::uint32_t w, h, tile;
    RenderFailure error;
  };
  const Case cases[] = {
      {"tile size 0", u8_image(4, 4), 4, 4, 0, failed(RenderFailureKind::InvalidPlan, "source_tile_size")},
      {"32-bit float length", std::make_shared<std::vector<std::byte>>(4 * 4 * 16), 4, 4, 2,
       failed(RenderFailureKind::TileDecodeFailed)},
      {"3 bytes a pixel", std::make_shared<std::vector<std::byte>>(4 * 4 * 3), 4, 4, 2,
       failed(RenderFailureKind::TileDecodeFailed)},
      {"zero width", std::make_shared<std::vector<std::byte>>(), 0, 4, 2, failed(RenderFailureKind::TileDecodeFailed)},
      {"size plus tile beyond 32 bits", std::make_shared<std::vector<std::byte>>(), 0xFFFFFF00u, 1, 0x100,
       failed(RenderFailureKind::TileDecodeFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = build_engine_pyramid(c.pixels, c.w, c.h, c.tile);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.error);
  }
  const std::uint16_t short_list[15] = {};
  EXPECT_EQ(build_engine_pyramid_rgba16(short_list, 2, 2, 1).error(), failed(RenderFailureKind::TileDecodeFailed));
}

TEST(EnginePyramid, IdentifiersComeFromTheSourceAssetCounter) {
  const std::uint64_t before = layers::next_source_asset_id();
  auto a = build_engine_pyramid(u8_image(2, 2), 2, 2, 1);
  EXPECT_FALSE(build_engine_pyramid(u8_image(2, 2), 2, 3, 1)) << "a failed build draws no id";
  auto b = build_engine_pyramid(u8_image(2, 2), 2, 2, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->source_id(), before + 1);
  EXPECT_EQ((*b)->source_id(), before + 2);
  EXPECT_EQ(layers::next_source_asset_id(), before + 3);
  SharedPyramid shared = share(*a);
  EXPECT_EQ(shared.get(), a->get());
}

TEST(EnginePyramid, HistogramAndTiles) {
  const std::uint32_t w = 300, h = 200;
  std::vector<std::uint16_t> samples(w * h * 4, 32896);
  auto p = build_engine_pyramid_rgba16(samples, w, h, 128);
  ASSERT_TRUE(p);
  const auto bins = (*p)->histogram(1);
  ASSERT_EQ(bins.size(), 768u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(bins[c * 256 + 128], w * h) << c;
  // Step 7: ceil(300 / 7) x ceil(200 / 7) = 43 x 29 pixels.
  EXPECT_EQ((*p)->histogram(7)[128], 43u * 29u);
  EXPECT_EQ((*p)->histogram(0)[128], w * h) << "step 0 counts as 1";

  auto img = u8_image(w, h, 3);
  auto q = build_engine_pyramid(img, w, h, 128);
  ASSERT_TRUE(q);
  auto tile = (*q)->read_tile({(*q)->id, 0, 2, 1});
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width, 44u);
  EXPECT_EQ(tile->height, 72u);
  EXPECT_EQ(std::memcmp(tile->pixels->data(), img->data() + (128 * w + 256) * 4, 44 * 4), 0);
  EXPECT_EQ(std::memcmp(tile->pixels->data() + 71 * 44 * 4, img->data() + (199 * w + 256) * 4, 44 * 4), 0);
  auto top = (*q)->read_tile({(*q)->id, 2, 0, 0});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top->pixels, *(*q)->levels[2].pixels);
  EXPECT_EQ((*q)->read_tile({(*q)->id + 1000, 0, 0, 0}).error(), failed(RenderFailureKind::IdentityMismatch));
  EXPECT_EQ((*q)->read_tile({(*q)->id, 3, 0, 0}).error(), failed(RenderFailureKind::TileDecodeFailed));
  EXPECT_EQ((*q)->read_tile({(*q)->id, 0, 3, 0}).error(), failed(RenderFailureKind::TileDecodeFailed));
  EXPECT_EQ((*q)->read_tile({(*q)->id, 0, 0, 2}).error(), failed(RenderFailureKind::TileDecodeFailed));
}

class PyramidFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("orvo_pyramid_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(PyramidFiles, TileSizeRange) {
  const auto file = path("a.png");
  ASSERT_TRUE(test_files::write_png(file, 300, 200, 4, 8, [](auto x, auto, int c) { return c == 3 ? 255 : x; }));
  for (std::uint32_t t : {127u, 2049u, 0u}) {
    EXPECT_EQ(build_engine_pyramid_from_path(file, t).error(), failed(RenderFailureKind::InvalidPlan, "source_tile_size"));
  }
  for (std::uint32_t t : {128u, 2048u}) EXPECT_TRUE(build_engine_pyramid_from_path(file, t).has_value()) << t;
}

TEST_F(PyramidFiles, DepthAndPixelsFollowTheFile) {
  const auto p16 = path("sixteen.png"), p8 = path("grey.png");
  auto sample16 = [](std::uint32_t x, std::uint32_t y, int c) -> std::uint16_t {
    return static_cast<std::uint16_t>(c == 3 ? 65535 - x : x * 251 + y * 7 + c * 1000);
  };
  ASSERT_TRUE(test_files::write_png(p16, 257, 130, 4, 16, sample16));
  ASSERT_TRUE(test_files::write_png(p8, 200, 150, 1, 8, [](auto x, auto y, int) { return (x + y) & 0xFF; }));
  auto a = build_engine_pyramid_from_path(p16, 128);
  ASSERT_TRUE(a) << static_cast<int>(a.error().kind);
  EXPECT_EQ((*a)->depth, SampleDepth::U16);
  EXPECT_EQ((*a)->levels.size(), 3u);
  const auto& px = *(*a)->levels[0].pixels;
  for (std::uint32_t y : {0u, 77u, 129u}) {
    for (std::uint32_t x : {0u, 100u, 256u}) {
      for (int c = 0; c < 4; ++c) {
        std::uint16_t v;
        std::memcpy(&v, px.data() + ((y * 257 + x) * 4 + c) * 2, 2);
        ASSERT_EQ(v, sample16(x, y, c)) << x << "," << y << "," << c;
      }
    }
  }
  auto b = build_engine_pyramid_from_path(p8, 128);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->depth, SampleDepth::U8);
  const auto& g = *(*b)->levels[0].pixels;
  const std::size_t i = (149 * 200 + 199) * 4;
  EXPECT_EQ(static_cast<int>(g[i]), (149 + 199) & 0xFF) << "grey becomes RGB";
  EXPECT_EQ(static_cast<int>(g[i + 2]), (149 + 199) & 0xFF);
  EXPECT_EQ(static_cast<int>(g[i + 3]), 255) << "an opaque alpha is added";
}

TEST_F(PyramidFiles, OtherFormats) {
  const std::uint32_t w = 150, h = 140;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 251);
  const auto bmp = path("a.bmp"), jpg = path("a.jpg"), webp = path("a.webp");
  ASSERT_NE(stbi_write_bmp(bmp.c_str(), w, h, 4, rgba.data()), 0);
  ASSERT_NE(stbi_write_jpg(jpg.c_str(), w, h, 4, rgba.data(), 90), 0);
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &encoded);
  ASSERT_GT(size, 0u);
  std::ofstream(webp, std::ios::binary).write(reinterpret_cast<const char*>(encoded), static_cast<std::streamsize>(size));
  WebPFree(encoded);
  for (const auto& file : {bmp, webp}) {
    SCOPED_TRACE(file);
    auto p = build_engine_pyramid_from_path(file, 128);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->depth, SampleDepth::U8);
    ASSERT_EQ((*p)->levels[0].pixels->size(), rgba.size());
    EXPECT_EQ(std::memcmp((*p)->levels[0].pixels->data(), rgba.data(), rgba.size()), 0) << "lossless formats";
  }
  auto j = build_engine_pyramid_from_path(jpg, 128);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)->width, w);
  EXPECT_EQ((*j)->levels.size(), 2u);
}

// A TIFF of RGB samples at 8 or 16 bits, one strip a row.
bool write_tiff(const std::string& file, std::uint32_t w, std::uint32_t h, int bits,
                std::uint16_t (*sample)(std::uint32_t, std::uint32_t, int)) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  std::vector<std::uint8_t> row(std::size_t{w} * 3 * (bits / 8));
  bool ok = true;
  for (std::uint32_t y = 0; y < h && ok; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::uint16_t v = sample(x, y, c);
        if (bits == 16) {
          std::memcpy(&row[(std::size_t{x} * 3 + c) * 2], &v, 2);
        } else {
          row[std::size_t{x} * 3 + c] = static_cast<std::uint8_t>(v);
        }
      }
    }
    ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  }
  TIFFClose(t);
  return ok;
}

TEST_F(PyramidFiles, TiffDepthFollowsTheFile) {
  auto sample = [](std::uint32_t x, std::uint32_t y, int c) -> std::uint16_t {
    return static_cast<std::uint16_t>(x * 97 + y * 13 + c * 5000);
  };
  const auto t16 = path("sixteen.tif"), t8 = path("eight.tif");
  ASSERT_TRUE(write_tiff(t16, 200, 130, 16, sample));
  ASSERT_TRUE(write_tiff(t8, 200, 130, 8, sample));
  auto a = build_engine_pyramid_from_path(t16, 128);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->depth, SampleDepth::U16);
  std::uint16_t v[4];
  std::memcpy(v, (*a)->levels[0].pixels->data() + (129 * 200 + 199) * 8, 8);
  EXPECT_EQ(v[0], sample(199, 129, 0));
  EXPECT_EQ(v[2], sample(199, 129, 2));
  EXPECT_EQ(v[3], 65535);
  auto b = build_engine_pyramid_from_path(t8, 128);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->depth, SampleDepth::U8);
  EXPECT_EQ(static_cast<int>((*b)->levels[0].pixels->at((129 * 200 + 199) * 4 + 1)), sample(199, 129, 1) & 0xFF);
}

TEST_F(PyramidFiles, FailuresDrawNoIdentifier) {
  const auto good = path("good.png"), cut = path("cut.png"), text = path("notes.txt");
  ASSERT_TRUE(test_files::write_png(good, 400, 300, 3, 8, [](auto x, auto y, int c) { return (x * 3 + y * 5 + c) & 0xFF; }, 0));
  const auto full = std::filesystem::file_size(good);
  std::filesystem::copy_file(good, cut);
  std::filesystem::resize_file(cut, full / 2);
  std::ofstream(text) << "not an image";
  struct Case {
    std::string path;
    RenderFailure error;
  };
  const Case cases[] = {
      {cut, failed(RenderFailureKind::TileDecodeFailed)},
      {text, failed(RenderFailureKind::SourceMissing)},
      {path("missing.png"), failed(RenderFailureKind::SourceMissing)},
      {"", failed(RenderFailureKind::SourceMissing)},
      {std::string("a\0b.png", 7), failed(RenderFailureKind::SourceMissing)},
  };
  const std::uint64_t before = layers::next_source_asset_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = build_engine_pyramid_from_path(c.path, 256);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
  EXPECT_EQ(layers::next_source_asset_id(), before + 1) << "no failure drew an id";
}

}  // namespace
}  // namespace orvo::engine::qor2
