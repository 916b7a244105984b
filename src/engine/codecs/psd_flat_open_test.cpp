#include "engine/codecs/psd_flat_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/codecs/psd_file_test_fixture.h"
#include "engine/codecs/psd_flat_test_files.h"
#include "engine/codecs/psd_open_file.h"
#include "engine/codecs/psd_stream_decode.h"
#include "psd/psd_writer.h"

namespace orvo::engine::codecs {
namespace {

namespace fs = std::filesystem;
using namespace codecs::testing;

class FlatOpen : public PsdFileFixture {
 protected:
  FlatOpen() : PsdFileFixture("orvo_psd_flat_") {}

  // The stream decode of a file, whatever the flat open would choose.
  static PsdResult<FlatPsd> stream_decode(const fs::path& p, bool merged_only = false) {
    auto fd = std::make_shared<const core::UniqueFd>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    CursorReader reader(FileCursor(fd, 0));
    auto header = read_file_header_bytes(reader);
    if (!header) return std::unexpected(header.error());
    return psd_stream::decode_layers(reader, *header, merged_only, fd);
  }
};

template <typename T>
std::string error_of(const PsdResult<T>& r) {
  return r ? std::string("<opened>") : r.error();
}

Bytes mask_body(std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right,
                unsigned colour, unsigned flags = 0) {
  return Bytes{}.i32(top).i32(left).i32(bottom).i32(right).u8(colour).u8(flags).u16(0);
}

// A merged image of `channels` channels at `depth` bits, raw or RLE.
std::vector<std::uint8_t> merged_file(unsigned depth, unsigned channels, std::uint32_t w,
                                      std::uint32_t h, unsigned compression, const SampleFn& f) {
  Bytes image;
  image.u16(compression);
  std::vector<std::vector<std::uint8_t>> planes;
  for (unsigned c = 0; c < channels; ++c)
    planes.push_back(channel_samples(f, static_cast<int>(c == 3 ? -1 : c), w, h, depth));
  const std::size_t row = std::size_t{w} * depth / 8;
  if (compression == 1) {
    Bytes rows;
    for (const auto& plane : planes)
      for (std::uint32_t y = 0; y < h; ++y) {
        auto packed = pack_row(std::span(plane).subspan(y * row, row));
        image.u16(static_cast<unsigned>(packed.size()));
        rows.raw(packed);
      }
    image.raw(rows);
  } else {
    for (const auto& plane : planes) image.raw(plane);
  }
  return psd::testing::psd_sections(psd::testing::header(1, channels, h, w, depth, 3), Bytes{},
                                    Bytes{}, image);
}

std::vector<std::uint8_t> layered_file(unsigned depth, std::vector<TestLayer> layers,
                                       std::uint32_t w = 8, std::uint32_t h = 6,
                                       Bytes resources = {}) {
  FileSpec desc;
  desc.depth = depth;
  desc.width = w;
  desc.height = h;
  desc.layers = std::move(layers);
  desc.resources = std::move(resources);
  return psd_bytes(desc);
}

// ---- the stream decode ----

TEST_F(FlatOpen, StreamPixelsAtEveryDepthAndCompression) {
  for (unsigned depth : {8u, 16u, 32u})
    for (unsigned compression : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << depth << "-bit, compression " << compression);
      const auto f = varied_samples(depth);
      TestLayer a = sample_layer("a", 1, 2, 5, 3, depth, compression, f);
      TestLayer b = sample_layer("b", -2, 0, 4, 2, depth, compression, f, false);
      b.blend = "mul ";
      b.opacity = 128;
      b.flags = 3;
      auto doc = stream_decode(write("d.psd", layered_file(depth, {a, b})));
      ASSERT_TRUE(doc) << doc.error();
      ASSERT_EQ(doc->layers.size(), 2u);
      const FlatLayer& la = doc->layers[0];
      EXPECT_EQ(la.id, "L0");
      EXPECT_EQ(la.name, "a");
      EXPECT_EQ(std::tie(la.left, la.top, la.width, la.height), std::make_tuple(1, 2, 5u, 3u));
      EXPECT_EQ(la.pixels, expected_canvas(f, 5, 3, depth));
      EXPECT_EQ(la.blend, "Normal");
      const FlatLayer& lb = doc->layers[1];
      EXPECT_EQ(lb.id, "L1");
      EXPECT_EQ(lb.pixels, expected_canvas(f, 4, 2, depth, false));
      EXPECT_EQ(lb.left, -2);
      EXPECT_EQ(lb.blend, "Multiply");
      EXPECT_FLOAT_EQ(lb.opacity, 128.0f / 255.0f);
      EXPECT_TRUE(lb.hidden);
      EXPECT_TRUE(lb.transparency_locked);
      EXPECT_FALSE(la.hidden);
    }
}

TEST_F(FlatOpen, MasksFoldersAndPlaceholders) {
  const auto f = varied_samples(16);
  TestLayer masked = sample_layer("masked", 10, 20, 3, 2, 16, 2, f);
  // A mask one column left of the layer and one row above it, 5 x 4.
  masked.mask = mask_body(19, 9, 23, 14, 255);
  std::vector<std::uint8_t> mask_plane;
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 5; ++c)
      mask_plane.push_back(static_cast<std::uint8_t>(10 * r + c));
  masked.channels.push_back(TestChannel{
      -2, 0,
      channel_samples(
          [&](int, std::uint32_t x, std::uint32_t y) { return mask_plane[y * 5 + x] * 257u; }, -2,
          5, 4, 16)});
  TestLayer disabled = sample_layer("disabled", 0, 0, 2, 2, 16, 0, f);
  disabled.mask = mask_body(0, 0, 2, 2, 0, 2);
  disabled.channels.push_back(TestChannel{-2, 0, {1, 2, 3}});  // never read
  TestLayer zero_mask = sample_layer("zero mask", 0, 0, 2, 2, 16, 0, f);
  zero_mask.mask = mask_body(0, 0, 2, 0, 255);
  zero_mask.channels.push_back(TestChannel{-2, 0, {}});
  TestLayer empty = pixel_layer("empty", 0, 2, "scrn");
  empty.left = empty.top = 3;
  empty.right = 3;
  empty.bottom = 5;
  empty.flags = 2;
  TestLayer tone = adjustment_layer("Tone", "levl", Bytes{}.u32(0));
  tone.left = 4;
  tone.top = 5;
  tone.right = 12;
  tone.bottom = 11;
  // A holds B holds masked; A also holds tone.
  std::vector<TestLayer> layers{folder_divider(),
                                folder_divider(),
                                masked,
                                folder_header("B", "pass", 2),
                                tone,
                                folder_header("A"),
                                disabled,
                                zero_mask,
                                empty};
  layers[5].flags = 2;
  auto doc = stream_decode(write("m.psd", layered_file(16, layers, 16, 32)));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->layers.size(), 5u);
  const FlatLayer& m = doc->layers[0];
  ASSERT_TRUE(m.mask);
  EXPECT_EQ(*m.mask, (std::vector<std::uint8_t>{11, 12, 13, 21, 22, 23}));
  EXPECT_EQ(m.groups, (std::vector<GroupEntry>{{"A", 0, true}, {"B", 1, false}}));
  const FlatLayer& t = doc->layers[1];
  EXPECT_EQ(t.name, "Adjustment from Photoshop: Tone");
  EXPECT_EQ(t.blend, "Normal");
  EXPECT_TRUE(t.hidden);
  EXPECT_EQ(std::tie(t.left, t.top, t.width, t.height), std::make_tuple(4, 5, 1u, 1u));
  EXPECT_EQ(t.pixels, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(t.groups, (std::vector<GroupEntry>{{"A", 0, true}}));
  EXPECT_FALSE(doc->layers[2].mask);
  EXPECT_EQ(doc->layers[3].mask, std::vector<std::uint8_t>(4, 255));
  const FlatLayer& e = doc->layers[4];
  EXPECT_EQ(std::tie(e.name, e.blend, e.width, e.height, e.hidden),
            std::make_tuple("empty", "Screen", 1u, 1u, true));
  EXPECT_EQ(e.pixels, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(e.id, "L4");
}

TEST_F(FlatOpen, OneWorkerAndEightGiveTheSameLayers) {
  std::vector<TestLayer> layers;
  for (int k = 0; k < 5; ++k) {
    const auto f = [k](int c, std::uint32_t x, std::uint32_t y) {
      return static_cast<std::uint32_t>(
          (x * 131u + y * 17u + static_cast<std::uint32_t>(c + 2) * 1000u + k) & 0xFFFF);
    };
    layers.push_back(
        sample_layer("L" + std::to_string(k), k, -k, 200, 150 + k, 16, k % 4, f, k % 2 == 0));
  }
  layers[1].mask = mask_body(-3, 0, 40, 30, 0);
  layers[1].channels.push_back(
      TestChannel{-2, 2, zlib_bytes(std::vector<std::uint8_t>(43 * 30 * 2, 0x90))});
  const auto p = write("w.psd", layered_file(16, layers, 64, 64));
  std::vector<FlatPsd> docs;
  for (std::size_t processors : {1u, 8u}) {
    PsdDecodeProcessorsScope scope(processors);
    auto doc = stream_decode(p);
    ASSERT_TRUE(doc) << doc.error();
    docs.push_back(std::move(*doc));
  }
  ASSERT_EQ(docs[0].layers.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const FlatLayer& a = docs[0].layers[k];
    const FlatLayer& b = docs[1].layers[k];
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(std::tie(a.id, a.name, a.left, a.top, a.width, a.height),
              std::tie(b.id, b.name, b.left, b.top, b.width, b.height));
  }
  ASSERT_TRUE(docs[1].layers[1].mask);
  EXPECT_EQ((*docs[1].layers[1].mask)[0], 144);
  // A layer with two red channels is decoded on the calling thread: the last
  // red channel wins there.
  const auto f = varied_samples(16);
  layers[0].channels.push_back(TestChannel{0, 0, std::vector<std::uint8_t>(200 * 150 * 2, 0)});
  auto serial = stream_decode(write("dup.psd", layered_file(16, layers, 64, 64)));
  ASSERT_TRUE(serial) << serial.error();
  EXPECT_EQ(serial->layers[0].pixels[0], 0);
  EXPECT_EQ(serial->layers[1].pixels, docs[0].layers[1].pixels);
}

TEST(DecodeWorkers, CountRule) {
  struct Case {
    std::size_t items, processors, workers;
  };
  for (const Case& c :
       std::vector<Case>{{40, 2, 2}, {40, 16, 8}, {1, 16, 1}, {0, 16, 1}, {40, 0, 1}, {3, 8, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.items << " channels, " << c.processors << " cores");
    EXPECT_EQ(psd_stream::decode_worker_count(c.items, c.processors), c.workers);
  }
}

TEST_F(FlatOpen, StreamRefusals) {
  const auto f8 = varied_samples(8);
  auto big = [&](std::string name) {
    return sample_layer(std::move(name), 0, 0, 600, 600, 8, 2, f8);
  };
  TestLayer no_blue = sample_layer("no blue", 0, 0, 2, 2, 8, 0, f8);
  no_blue.channels.pop_back();
  TestLayer no_blue_big = big("no blue big");
  no_blue_big.channels.pop_back();
  TestLayer no_bounds = sample_layer("no bounds", 0, 0, 2, 2, 8, 0, f8);
  no_bounds.channels.push_back(TestChannel{-2, 0, {}});
  TestLayer bad_alpha = big("bad alpha");
  bad_alpha.channels[0] = TestChannel{-1, 0, {1, 2, 3}};
  TestLayer bad_alpha_small = sample_layer("bad alpha", 0, 0, 2, 2, 8, 0, f8);
  bad_alpha_small.channels[0] = TestChannel{-1, 1, {0, 1, 0, 1, 0, 5, 7}};
  const auto inf = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
  TestLayer infinite = sample_layer(
      "inf", 0, 0, 2, 2, 32, 0,
      [&](int c, std::uint32_t x, std::uint32_t) { return c == 1 && x == 1 ? inf : 0u; });
  TestLayer clipped_b = sample_layer("b", 0, 0, 1, 1, 8, 0, f8);
  clipped_b.clipping = 1;
  TestLayer clipped_a = clipped_b;
  clipped_a.name = "a";
  std::vector<TestLayer> deep;
  for (int k = 0; k < 33; ++k) deep.push_back(folder_divider());
  deep.push_back(sample_layer("x", 0, 0, 1, 1, 8, 0, f8));
  for (int k = 0; k < 33; ++k) deep.push_back(folder_header("F" + std::to_string(k)));
  struct Case {
    const char* what;
    unsigned depth;
    std::vector<TestLayer> layers;
    std::string error;
  };
  const std::vector<Case> cases{
      {"missing blue", 8, {no_blue}, "PSD layer 'no blue' is missing RGB channels"},
      {"missing blue, parallel",
       8,
       {no_blue_big},
       "PSD layer 'no blue big' is missing RGB channels"},
      {"mask channel without mask data", 8, {no_bounds}, "PSD mask channel has no mask bounds"},
      {"bad alpha, parallel",
       8,
       {big("first"), bad_alpha},
       "PSD raw channel length differs from its bounds"},
      {"bad alpha, serial",
       8,
       {bad_alpha_small},
       "PSD RLE channel length differs from its row table"},
      {"infinite sample", 32, {infinite}, "PSD contains non-finite 32-bit samples"},
      {"reasons sorted and joined",
       8,
       {clipped_b, clipped_a},
       "PSD layers cannot be rendered faithfully: a: clipped layer, b: clipped layer; open the "
       "merged image instead"},
      {"33 folders", 8, deep, "PSD folder nesting exceeds 32; open the merged image instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = stream_decode(write("r.psd", layered_file(c.depth, c.layers)));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.error);
  }
  deep.erase(deep.begin());
  deep.pop_back();
  auto ok = stream_decode(write("32.psd", layered_file(8, deep)));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->layers[0].groups.size(), 32u);
  EXPECT_EQ(ok->layers[0].groups.front().label, "F31");
}

TEST_F(FlatOpen, ImportLimitCountsMebibytesRoundedUp) {
  // Five 10240 x 10240 layers and one 4096 x 3072 layer: exactly 2048 MiB of
  // 8-bit RGBA. The channels hold nothing; the limit comes first.
  auto empty_layer = [](std::string name, std::int32_t w, std::int32_t h) {
    TestLayer l = pixel_layer(std::move(name), 1, 1);
    l.right = w;
    l.bottom = h;
    for (auto& c : l.channels) c.data.clear();
    return l;
  };
  std::vector<TestLayer> layers;
  for (int k = 0; k < 5; ++k) layers.push_back(empty_layer("big", 10'240, 10'240));
  layers.push_back(empty_layer("rest", 4'096, 3'072));
  layers[0].clipping = 1;
  auto exact = stream_decode(write("exact.psd", layered_file(8, layers)));
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error(),
            "PSD layers cannot be rendered faithfully: big: clipped layer; open the merged image "
            "instead");
  layers.push_back(empty_layer("one more", 1, 1));
  auto over = stream_decode(write("over.psd", layered_file(8, layers)));
  EXPECT_EQ(
      over.error(),
      "PSD layers need 2049 MiB, above the 2048 MiB import limit; open the merged image instead");
}

TEST_F(FlatOpen, CurvesLayerBecomesAnAdjustment) {
  const auto f = varied_samples(8);
  TestLayer curves = curves_layer("Curves 1");
  curves.flags = 2;
  auto doc = stream_decode(
      write("c.psd", layered_file(8, {sample_layer("base", 0, 0, 8, 6, 8, 1, f), curves}, 8, 6,
                                  working_profile_resource())));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->layers.size(), 2u);
  const FlatLayer& c = doc->layers[1];
  ASSERT_TRUE(c.curves);
  EXPECT_EQ(c.curves->source_index, 1u);
  EXPECT_EQ(c.name, "Curves 1");
  EXPECT_TRUE(c.hidden);
  EXPECT_TRUE(c.pixels.empty());
  EXPECT_EQ(std::tie(c.left, c.top, c.width, c.height), std::make_tuple(0, 0, 0u, 0u));
  EXPECT_FALSE(doc->layers[0].curves);
}

TEST_F(FlatOpen, MergedImages) {
  struct Case {
    const char* what;
    unsigned depth, channels, compression;
    bool alpha_kept;
  };
  const std::vector<Case> cases{
      {"16-bit raw RGB", 16, 3, 0, false},
      {"16-bit RLE RGBA", 16, 4, 1, true},
      {"8-bit RLE, 5 channels", 8, 5, 1, false},
      {"32-bit raw RGBA", 32, 4, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = varied_samples(c.depth);
    auto doc =
        stream_decode(write("mi.psd", merged_file(c.depth, c.channels, 5, 4, c.compression, f)));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->layers.size(), 1u);
    const FlatLayer& l = doc->layers[0];
    EXPECT_EQ(std::tie(l.id, l.name, l.blend, l.width, l.height),
              std::make_tuple("L0", "Background", "Normal", 5u, 4u));
    EXPECT_EQ(l.pixels, expected_canvas(f, 5, 4, c.depth, c.alpha_kept));
  }
  // A layered file opened merged-only gives its merged image.
  PsdMergedOnlyScope merged_only(true);
  auto layered = write(
      "layered.psd", layered_file(16, {sample_layer("x", 0, 0, 2, 2, 16, 0, varied_samples(16))}));
  auto doc = open_psd_flat(layered);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->layers.size(), 1u);
  EXPECT_EQ(doc->layers[0].name, "Background");
  EXPECT_EQ(doc->layers[0].bytes_per_pixel(), 8u);
}

TEST_F(FlatOpen, MergedImageRefusals) {
  const auto f = varied_samples(8);
  auto zip = merged_file(16, 3, 2, 2, 0, f);
  zip[zip.size() - 3 * 2 * 2 * 2 - 1] = 2;
  auto inf = merged_file(32, 3, 1, 1, 0, [](int c, std::uint32_t, std::uint32_t) {
    return c == 2 ? std::bit_cast<std::uint32_t>(-std::numeric_limits<float>::infinity()) : 0u;
  });
  auto short_row = merged_file(16, 3, 2, 1, 1, f);
  // The first row count 5 (literal of 4 bytes) becomes a literal of 3 bytes
  // and a run of 1 byte: one byte too few for the row.
  const std::size_t first_row = short_row.size() - 3 * 5;
  short_row[first_row] = 2;
  short_row[first_row + 4] = 0x80;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases{
      {"ZIP merged image", zip,
       "PSD merged-image compression 2 is not supported (raw and RLE are supported)"},
      {"infinite sample", inf, "PSD contains non-finite 32-bit samples"},
      {"RLE row short", short_row, "PSD RLE row is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = stream_decode(write("mr.psd", c.bytes));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST_F(FlatOpen, InspectedLayersOverCapturedBytes) {
  const auto f = varied_samples(16);
  const auto bytes = layered_file(
      16, {folder_divider(), sample_layer("x", 2, 1, 4, 3, 16, 3, f), folder_header("G")});
  auto inspection = inspect_bytes(bytes);
  ASSERT_TRUE(inspection) << inspection.error();
  CapturedPsdReader reader(bytes, {});
  auto doc = psd_stream::decode_inspected_layers(reader, std::move(*inspection));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->layers.size(), 1u);
  EXPECT_EQ(doc->layers[0].pixels, expected_canvas(f, 4, 3, 16));
  EXPECT_EQ(doc->layers[0].groups, (std::vector<GroupEntry>{{"G", 0, false}}));
  // A cancelled open surfaces as the reader's failure.
  auto again = inspect_bytes(bytes);
  int asked = 0;
  CapturedPsdReader cancelled(bytes, [&] { return ++asked > 1; });
  EXPECT_EQ(psd_stream::decode_inspected_layers(cancelled, std::move(*again)).error(),
            "PSD file is incomplete or unreadable: Original-colour PSD open cancelled");
}

TEST(VectorMaskScan, BlocksAnywhereInTheBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool found;
  };
  const std::vector<Case> cases{
      {"8BIM vmsk version 3", Bytes{}.str("xx8BIMvmsk").u32(8).u32(3).u32(0), true},
      {"8BIM vsms", Bytes{}.str("8BIMvsms").u32(8).u32(3).u32(0), true},
      {"8B64 with a 64-bit length", Bytes{}.str("8B64vmsk").u32(0).u32(8).u32(3).u32(0), true},
      {"version 2", Bytes{}.str("8BIMvmsk").u32(8).u32(2).u32(0), false},
      {"length below 8", Bytes{}.str("8BIMvmsk").u32(7).u32(3).u32(0), false},
      {"length past the end", Bytes{}.str("8BIMvmsk").u32(12).u32(3).u32(0), false},
      {"other key", Bytes{}.str("8BIMvmsx").u32(8).u32(3).u32(0), false},
      {"19 bytes", Bytes{}.str("8BIMvmsk").u32(8).u32(3).zeros(3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(contains_vector_mask_block(c.bytes.b), c.found);
  }
}

// ---- routing of the flat open ----

TEST_F(FlatOpen, SixteenBitFilesNeverReachTheCodec) {
  const auto f = varied_samples(16);
  auto doc =
      open_psd_flat(write("16.psd", layered_file(16, {sample_layer("x", 0, 0, 3, 2, 16, 3, f)})));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->layers.at(0).pixels, expected_canvas(f, 3, 2, 16));
  // A stream-only refusal text: the codec would have opened this layer.
  TestLayer no_blue = sample_layer("no blue", 0, 0, 2, 2, 16, 0, f);
  no_blue.channels.pop_back();
  EXPECT_EQ(error_of(open_psd_flat(write("16b.psd", layered_file(16, {no_blue})))),
            "PSD layer 'no blue' is missing RGB channels");
}

TEST_F(FlatOpen, LayerlessRawEightBitFilesUseTheNativeReader) {
  const auto f = varied_samples(8);
  for (unsigned channels : {3u, 4u}) {
    SCOPED_TRACE(channels);
    auto doc = open_psd_flat(write("n.psd", merged_file(8, channels, 6, 5, 0, f)));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->layers.size(), 1u);
    EXPECT_EQ(doc->layers[0].name, "Background");
    EXPECT_EQ(doc->layers[0].pixels, expected_canvas(f, 6, 5, 8, channels == 4));
  }
  auto cut = merged_file(8, 3, 6, 5, 0, f);
  cut.pop_back();
  EXPECT_EQ(error_of(open_psd_flat(write("cut.psd", cut))), "PSD merged image truncated");
  auto far = merged_file(8, 3, 6, 5, 0, f);
  far[26 + 4 + 3] = 0x7F;  // image resources run past the end
  EXPECT_EQ(error_of(open_psd_flat(write("far.psd", far))), "PSD resource section truncated");
  // An RLE merged image is declined and the codec opens it (as one layer).
  auto rle = open_psd_flat(write("rle.psd", merged_file(8, 3, 6, 5, 1, f)));
  ASSERT_TRUE(rle) << rle.error();
  ASSERT_EQ(rle->layers.size(), 1u);
  EXPECT_EQ(rle->layers[0].name, "Background");
  EXPECT_EQ(rle->layers[0].pixels, expected_canvas(f, 6, 5, 8, false));
}

TEST_F(FlatOpen, EightBitRouting) {
  const auto f = varied_samples(8);
  // Layered and plain: the codec path, folders kept as groups.
  auto plain = open_psd_flat(
      write("plain.psd", layered_file(8, {folder_divider(), sample_layer("x", 1, 1, 3, 2, 8, 1, f),
                                          folder_header("F")})));
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->layers.size(), 1u);
  EXPECT_EQ(plain->layers[0].pixels, expected_canvas(f, 3, 2, 8));
  EXPECT_EQ(plain->layers[0].groups, (std::vector<GroupEntry>{{"F", 0, false}}));
  // With an adjustment layer: the stream decoder, even when small.
  auto adjusted = open_psd_flat(
      write("adj.psd", layered_file(8, {sample_layer("x", 0, 0, 2, 2, 8, 0, f),
                                        adjustment_layer("Tone", "levl", Bytes{}.u32(0))})));
  ASSERT_TRUE(adjusted) << adjusted.error();
  EXPECT_EQ(adjusted->layers.at(1).name, "Adjustment from Photoshop: Tone");
  // Linear Light without the working profile: the blend-space key.
  TestLayer lit = sample_layer("lit", 0, 0, 2, 2, 8, 0, f);
  lit.blend = "lLit";
  EXPECT_EQ(error_of(open_psd_flat(
                write("lit.psd", layered_file(8, {lit}, 8, 6, working_profile_resource(true))))),
            "files.psd.linear_light_blend_space");
  // 40,000 pixels wide: refused before the codec runs.
  auto wide = open_psd_flat(
      write("wide.psd", layered_file(8, {sample_layer("x", 0, 0, 1, 1, 8, 0, f)}, 40'000, 3)));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().rfind("PSD document 40000x3 rejected: ", 0), 0u) << wide.error();
}

TEST_F(FlatOpen, CodecPathRefusals) {
  const auto f = varied_samples(8);
  TestLayer vector_masked = sample_layer("v", 0, 0, 2, 2, 8, 0, f);
  vector_masked.blocks = psd::testing::tagged("vmsk", Bytes{}.u32(3).u32(0));
  TestLayer version_two = vector_masked;
  version_two.blocks = psd::testing::tagged("vmsk", Bytes{}.u32(2).u32(0));
  EXPECT_EQ(error_of(open_psd_flat(write("v.psd", layered_file(8, {vector_masked})))),
            "Unsupported PSD mask: vector mask block cannot be safely decoded");
  auto v2 = open_psd_flat(write("v2.psd", layered_file(8, {version_two})));
  EXPECT_TRUE(!v2 ? v2.error() != "Unsupported PSD mask: vector mask block cannot be safely decoded"
                  : true);
  EXPECT_EQ(error_of(open_psd_flat(write("short.psd", Bytes{}.str("8BPS").zeros(10).b))),
            "PSD header is truncated");
  EXPECT_EQ(error_of(open_psd_flat(write("tiny.psd", Bytes{}.str("8B").b))),
            "Not a PSD file (missing 8BPS signature)");
  EXPECT_EQ(
      error_of(open_psd_flat(write("text.psd", Bytes{}.str("hello, this is no image at all").b))),
      "Not a PSD file (missing 8BPS signature)");
}

TEST_F(FlatOpen, HugeNonPsdIsRefusedWithoutReadingIt) {
  const fs::path p = dir_ / "huge.psd";
  {
    core::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), std::int64_t{10} << 30), 0);
  }
  EXPECT_EQ(error_of(open_psd_flat(p)), "Not a PSD file (missing 8BPS signature)");
}

TEST_F(FlatOpen, ChangedSourceIsRefusedFirst) {
  const auto p = write("id.psd", merged_file(8, 3, 2, 2, 0, varied_samples(8)));
  core::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  auto identity = FileIdentity::capture(fd.get());
  ASSERT_TRUE(identity);
  write("id.psd", merged_file(8, 3, 3, 2, 0, varied_samples(8)));
  PsdExpectedIdentityScope scope(*identity, std::nullopt);
  EXPECT_EQ(error_of(open_psd_flat(p)), "files.psd.source_changed");
}

TEST_F(FlatOpen, HostForwardsToTheFlatOpen) {
  const auto p = write("h.psd", merged_file(8, 3, 2, 2, 0, varied_samples(8)));
  install_psd_flat_open();
  auto host = app_core::installed_host();
  ASSERT_TRUE(host);
  auto via_host = (*host)->open_psd_flat(p);
  ASSERT_TRUE(via_host) << via_host.error();
  EXPECT_EQ(via_host->layers.at(0).pixels, open_psd_flat(p)->layers.at(0).pixels);
  app_core::install_psd_flat_opener(nullptr);
}

// ---- files written by other writers ----

TEST_F(FlatOpen, CodecWrittenLayeredFiles) {
  psd::PsdDocument doc;
  doc.width = 6;
  doc.height = 4;
  auto raster = [](std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    psd::RgbaImage image;
    image.width = w;
    image.height = h;
    for (std::uint32_t i = 0; i < w * h; ++i)
      image.data.insert(image.data.end(), {v, std::uint8_t(v + 1), 7, 255});
    return image;
  };
  psd::PsdLayer a;
  a.info.name = "a";
  a.left = 0, a.top = 0, a.right = 3, a.bottom = 2;
  a.canvas = raster(3, 2, 40);
  psd::PsdLayer b = a;
  b.info.name = "b";
  b.left = 3, b.right = 6;
  b.canvas = raster(3, 2, 90);
  psd::PsdLayer folder;
  folder.info.name = "F";
  folder.opacity = 0.5;
  folder.blend_mode = psd::PsdBlendMode::PassThrough;
  folder.children = std::vector<psd::PsdLayer>{a, b};
  doc.children = std::vector<psd::PsdLayer>{folder};
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    psd::PsdWriteOptions options;
    options.compress = compress;
    auto bytes = psd::write_psd(doc, options);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    auto flat = open_psd_flat(write("codec.psd", *bytes));
    ASSERT_TRUE(flat) << flat.error();
    ASSERT_EQ(flat->layers.size(), 2u);
    EXPECT_EQ(flat->layers[0].name, "F / a");
    EXPECT_EQ(flat->layers[1].name, "F / b");
    EXPECT_NEAR(flat->layers[0].opacity, 0.5, 0.003);
    EXPECT_EQ(flat->layers[1].pixels, raster(3, 2, 90).data);
    EXPECT_EQ(flat->layers[1].left, 3);
  }
}

class ImageMagickFlat : public FlatOpen {
 protected:
  void SetUp() override {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "convert is not installed";
    FlatOpen::SetUp();
  }
  fs::path convert(const std::string& args, const std::string& name) {
    const fs::path out = dir_ / name;
    const std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
};

TEST_F(ImageMagickFlat, LayeredFilesAndCmyk) {
  const std::string layers =
      "-size 8x6 xc:red \\( -size 8x6 xc:red \\) \\( -size 3x2 xc:blue -set label Blue \\)";
  auto doc = open_psd_flat(convert(layers + " -depth 8", "layered8.psd"));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->layers.size(), 2u);
  const FlatLayer& blue = doc->layers[1];
  EXPECT_EQ(blue.name, "Blue");
  EXPECT_EQ(std::tie(blue.width, blue.height), std::make_tuple(3u, 2u));
  std::vector<std::uint8_t> expected;
  for (int k = 0; k < 6; ++k) expected.insert(expected.end(), {0, 0, 255, 255});
  EXPECT_EQ(blue.pixels, expected);
  // This ImageMagick writes the blend keys of 16-bit layers byte-swapped
  // ("mron"); the stream decoder names them instead of guessing.
  auto sixteen = open_psd_flat(convert(layers + " -depth 16", "layered16.psd"));
  ASSERT_FALSE(sixteen);
  EXPECT_EQ(sixteen.error().rfind(
                "PSD layers cannot be rendered faithfully: Blue: PSD blend mode 'mron'", 0),
            0u)
      << sixteen.error();
  // An 8-bit CMYK file goes to the codec, whose refusal comes back.
  EXPECT_EQ(
      error_of(open_psd_flat(convert(
          "-size 4x4 xc:red \\( -size 4x4 xc:red \\) -colorspace CMYK -depth 8", "cmyk.psd"))),
      "PSD parse failed: Color mode not supported: CMYK");
}

}  // namespace
}  // namespace orvo::engine::codecs

namespace orvo::engine::codecs {
namespace {

// psd-tools decodes each layer channel on its own; its bytes must equal the
// components of our canvases, sample for sample.
constexpr const char* kPsdToolsDump = R"(import sys
from psd_tools import PSDImage
for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    psd = PSDImage.open(path)
    k = 0
    for layer in psd.descendants():
        if layer.is_group():
            continue
        for info, data in zip(layer._record.channel_info, layer._channels):
            if info.id < -1:
                continue
            raw = data.get_data(layer.width, layer.height, psd.depth, psd.version)
            with open('%s/%d_%d.bin' % (out, k, info.id), 'wb') as f:
                f.write(raw)
        k += 1
)";

class PsdToolsCompare : public FlatOpen {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3-psd-tools is not installed";
    FlatOpen::SetUp();
  }
};

TEST_F(PsdToolsCompare, ChannelsMatchSampleForSample) {
  std::ofstream(dir_ / "dump.py") << kPsdToolsDump;
  struct Built {
    unsigned depth, compression;
    fs::path file, out;
  };
  std::vector<Built> built;
  std::string cmd = "/usr/bin/python3 '" + (dir_ / "dump.py").string() + "'";
  for (unsigned depth : {8u, 16u})
    for (unsigned compression : {0u, 1u, 2u, 3u}) {
      const auto f = [depth](int c, std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        const std::uint32_t v =
            (x * x * 7u + y * 13u + static_cast<std::uint32_t>(c + 1) * 4099u) * 2654435761u;
        return depth == 8 ? v >> 24 : v >> 16;
      };
      std::vector<TestLayer> layers{
          folder_divider(), sample_layer("a", 3, 1, 37, 19, depth, compression, f),
          folder_header("F"), sample_layer("b", -4, 2, 23, 5, depth, compression, f, false)};
      const std::string tag = std::to_string(depth) + "_" + std::to_string(compression);
      Built b{depth, compression, write("cmp" + tag + ".psd", layered_file(depth, layers, 40, 24)),
              dir_ / ("dump" + tag)};
      fs::create_directories(b.out);
      cmd += " '" + b.file.string() + "' '" + b.out.string() + "'";
      built.push_back(std::move(b));
    }
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const Built& built_file : built) {
    SCOPED_TRACE(::testing::Message()
                 << built_file.depth << "-bit, compression " << built_file.compression);
    auto doc = stream_decode(built_file.file);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->layers.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const FlatLayer& layer = doc->layers[k];
      const unsigned b = built_file.depth / 8;
      const std::vector<int> ids =
          k == 0 ? std::vector<int>{-1, 0, 1, 2} : std::vector<int>{0, 1, 2};
      for (int id : ids) {
        const fs::path file =
            built_file.out / (std::to_string(k) + "_" + std::to_string(id) + ".bin");
        ASSERT_TRUE(fs::exists(file)) << file;
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::uint8_t> ours;
        const unsigned component = id < 0 ? 3u : static_cast<unsigned>(id);
        for (std::size_t px = 0; px < std::size_t{layer.width} * layer.height; ++px)
          for (int byte = static_cast<int>(b) - 1; byte >= 0; --byte)
            ours.push_back(layer.pixels[(px * 4 + component) * b + static_cast<unsigned>(byte)]);
        EXPECT_EQ(ours, theirs) << "layer " << k << " channel " << id;
      }
    }
  }
}

}  // namespace
}  // namespace orvo::engine::codecs
