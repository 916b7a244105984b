#include "engine/codecs/psd_stream_channels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/codecs/psd_flat_test_files.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::codecs {
namespace {

using namespace codecs::testing;
using Rows = std::vector<std::vector<std::uint8_t>>;

// Decodes a channel whose bytes (compression code included) are `data`.
PsdResult<Rows> decode(const std::vector<std::uint8_t>& data, std::uint32_t w, std::uint32_t h,
                       unsigned depth, std::uint64_t length = 0) {
  CapturedPsdReader reader(data, {});
  Rows rows;
  auto r =
      decode_channel_rows(reader, PsdChannelInfo{0, length ? length : data.size(), 0}, w, h,
                          static_cast<std::uint16_t>(depth),
                          [&](std::uint32_t, std::span<const std::uint8_t> row) -> PsdResult<void> {
                            rows.emplace_back(row.begin(), row.end());
                            return {};
                          });
  if (!r) return std::unexpected(r.error());
  return rows;
}

std::vector<std::uint8_t> with_code(unsigned code, const std::vector<std::uint8_t>& body) {
  return Bytes{}.u16(code).raw(body).b;
}

TEST(ChannelRows, EveryCompressionGivesTheStoredRows) {
  for (unsigned depth : {8u, 16u, 32u})
    for (unsigned compression : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << depth << "-bit, compression " << compression);
      const auto f = varied_samples(depth);
      const auto be = channel_samples(f, 1, 5, 3, depth);
      auto rows =
          decode(with_code(compression, encode_channel(be, 5, 3, depth, compression)), 5, 3, depth);
      ASSERT_TRUE(rows) << rows.error();
      std::vector<std::uint8_t> joined;
      for (const auto& r : *rows) joined.insert(joined.end(), r.begin(), r.end());
      EXPECT_EQ(joined, be);
    }
}

TEST(ChannelRows, Refusals) {
  const std::vector<std::uint8_t> six(6, 7);
  const auto zip = zlib_bytes(six);
  auto zip_of = [](std::size_t n) { return zlib_bytes(std::vector<std::uint8_t>(n, 7)); };
  auto flipped = zip;
  flipped.back() ^= 0x01;
  auto cut = zip;
  cut.resize(cut.size() - 3);
  auto spare = zip;
  spare.push_back(0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t w, h;
    unsigned depth;
    std::string error;
  };
  const std::vector<Case> cases{
      {"length 1", {0}, 3, 2, 8, "PSD channel is incomplete"},
      {"code 4", with_code(4, six), 3, 2, 8,
       "PSD channel compression 4 is not supported; open the merged image instead"},
      {"raw one byte long", with_code(0, std::vector<std::uint8_t>(7, 0)), 3, 2, 8,
       "PSD raw channel length differs from its bounds"},
      {"raw truncated inside the file", with_code(0, {}), 3, 2, 8,
       "PSD raw channel length differs from its bounds"},
      {"RLE counts and length disagree",
       Bytes{}.u16(1).u16(3).u16(4).raw(std::vector<std::uint8_t>(8, 0)).b, 3, 2, 8,
       "PSD RLE channel length differs from its row table"},
      {"RLE literal past its input", Bytes{}.u16(1).u16(2).u16(2).u8(5).u8(1).u8(2).u8(0xFE).b, 3,
       2, 8, "PSD RLE row is invalid"},
      {"RLE run past the row", Bytes{}.u16(1).u16(2).u16(2).u8(0xFC).u8(1).u8(0xFE).u8(1).b, 3, 2,
       8, "PSD RLE run is invalid"},
      {"RLE row short", Bytes{}.u16(1).u16(2).u16(2).u8(0xFF).u8(1).u8(0xFE).u8(1).b, 3, 2, 8,
       "PSD RLE row is incomplete"},
      {"ZIP one byte more", with_code(2, zip_of(7)), 3, 2, 8,
       "PSD ZIP expands beyond the channel bounds"},
      {"ZIP one byte less", with_code(2, zip_of(5)), 3, 2, 8,
       "PSD ZIP channel is invalid or truncated"},
      {"ZIP spare byte", with_code(2, spare), 3, 2, 8, "PSD ZIP channel has trailing data"},
      {"ZIP Adler-32 flipped", with_code(3, flipped), 3, 2, 8,
       "PSD ZIP checksum does not match its channel data"},
      {"ZIP truncated", with_code(2, cut), 3, 2, 8, "PSD ZIP channel is invalid or truncated"},
      {"ZIP bad header", with_code(2, {0x78, 0x00, 1, 2}), 3, 2, 8,
       "PSD ZIP channel has an unsupported zlib header"},
      {"32,769 wide", with_code(0, {}), 32'769, 1, 8,
       "PSD channel bounds exceed the safety limit: " +
           limits::checked_image_byte_len(32'769, 1, 1).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode(c.data, c.w, c.h, c.depth);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Raw and RLE rows that the file does not hold: the reader's end of data.
  auto short_file = decode(with_code(0, std::vector<std::uint8_t>(3, 0)), 3, 2, 8, 8);
  EXPECT_EQ(short_file.error(),
            "PSD file is incomplete or unreadable: failed to fill whole buffer");
}

TEST(ChannelRows, RleNoOpHeaderAndWidestRow) {
  auto rows = decode(Bytes{}.u16(1).u16(4).u8(0x80).u8(0xFE).u8(9).u8(0x80).b, 3, 1, 8);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->at(0), (std::vector<std::uint8_t>{9, 9, 9}));
  // 32,768 samples of 32 bits: a 131,072-byte row is accepted.
  auto wide = decode(with_code(0, std::vector<std::uint8_t>(131'072, 0)), 32'768, 1, 32);
  ASSERT_TRUE(wide) << wide.error();
}

TEST(RowPrediction, SumsAndInterleaves) {
  std::vector<std::uint8_t> r16{0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
  reverse_row_prediction(r16, 16, 3);
  EXPECT_EQ(r16, (std::vector<std::uint8_t>{0, 1, 0, 2, 0, 3}));
  std::vector<std::uint8_t> r32{0x3F, 0x01, 0x00, 0x00};
  reverse_row_prediction(r32, 32, 1);
  EXPECT_EQ(r32, (std::vector<std::uint8_t>{0x3F, 0x40, 0x40, 0x40}));
  std::vector<std::uint8_t> r8{250, 10, 1};
  reverse_row_prediction(r8, 8, 3);
  EXPECT_EQ(r8, (std::vector<std::uint8_t>{250, 4, 5}));
  // Two 32-bit samples: the planes hold the high bytes first.
  std::vector<std::uint8_t> two{0x3F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  reverse_row_prediction(two, 32, 2);
  EXPECT_EQ(two, (std::vector<std::uint8_t>{0x3F, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}));
}

TEST(MaskRows, DepthConversions) {
  struct Case {
    unsigned depth;
    std::vector<std::uint8_t> sample;
    int expected;  // -1: refused
  };
  auto f32 = [](float v) { return Bytes{}.f32(v).b; };
  const std::vector<Case> cases{
      {8, {77}, 77},
      {16, {0x80, 0x00}, 128},
      {16, {0xFF, 0xFF}, 255},
      {16, {0x00, 0x00}, 0},
      {32, f32(0.5f), 128},
      {32, f32(-3.0f), 0},
      {32, f32(7.0f), 255},
      {32, f32(std::numeric_limits<float>::infinity()), -1},
      {32, f32(std::numeric_limits<float>::quiet_NaN()), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.depth << "-bit case " << c.expected);
    std::vector<std::uint8_t> plane(1, 9);
    const LayerRect rect{0, 0, 1, 1};
    auto r = store_mask_row(MaskRowTarget{rect, rect, static_cast<std::uint16_t>(c.depth), plane},
                            0, c.sample);
    if (c.expected < 0) {
      EXPECT_EQ(r.error(), "PSD mask has non-finite samples");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(plane[0], c.expected);
    }
  }
}

TEST(MaskRows, OffsetFromTheLayer) {
  // Layer 3x2 at (10, 20); mask 5x4 starting one column left and one row above.
  const LayerRect layer{20, 10, 3, 2};
  const LayerRect mask{19, 9, 5, 4};
  std::vector<std::uint8_t> plane(6, 255);
  const MaskRowTarget target{mask, layer, 8, plane};
  for (std::uint32_t r = 0; r < 4; ++r) {
    const std::vector<std::uint8_t> row{
        static_cast<std::uint8_t>(10 * r), static_cast<std::uint8_t>(10 * r + 1),
        static_cast<std::uint8_t>(10 * r + 2), static_cast<std::uint8_t>(10 * r + 3),
        static_cast<std::uint8_t>(10 * r + 4)};
    ASSERT_TRUE(store_mask_row(target, r, row));
  }
  EXPECT_EQ(plane, (std::vector<std::uint8_t>{11, 12, 13, 21, 22, 23}));
  // A mask that starts five rows above a one-row layer leaves it alone.
  std::vector<std::uint8_t> one(2, 255);
  const MaskRowTarget above{LayerRect{-5, 0, 2, 5}, LayerRect{0, 0, 2, 1}, 8, one};
  for (std::uint32_t r = 0; r < 5; ++r)
    ASSERT_TRUE(store_mask_row(above, r, std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(one, (std::vector<std::uint8_t>{255, 255}));
}

TEST(CanvasRows, ComponentsAndRefusals) {
  std::vector<std::uint8_t> canvas(2 * 4 * 2, 0);
  ASSERT_TRUE(store_canvas_row(CanvasRowTarget{canvas, 2, 1, 16}, 0,
                               std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(canvas, (std::vector<std::uint8_t>{0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB, 0, 0,
                                               0, 0}));
  EXPECT_EQ(
      store_canvas_row(CanvasRowTarget{canvas, 2, 1, 16}, 1, std::vector<std::uint8_t>{1, 2, 3, 4})
          .error(),
      "PSD channel row does not fit its layer");
  EXPECT_EQ(
      store_canvas_row(CanvasRowTarget{canvas, 2, 4, 16}, 0, std::vector<std::uint8_t>{1, 2, 3, 4})
          .error(),
      "PSD channel row does not fit its layer");
  EXPECT_EQ(store_canvas_row(CanvasRowTarget{canvas, 2, 0, 12}, 0, std::vector<std::uint8_t>{1, 2})
                .error(),
            "PSD sample depth unsupported");
  EXPECT_EQ(store_canvas_row(CanvasRowTarget{canvas, 0xFFFF'FFFF, 0, 32}, 0xFFFF'FFFF, {}).error(),
            "PSD row offset overflow");
  std::vector<std::uint8_t> floats(2 * 16, 0);
  const auto inf = Bytes{}.f32(0.25f).f32(std::numeric_limits<float>::infinity()).b;
  EXPECT_EQ(store_canvas_row(CanvasRowTarget{floats, 2, 0, 32}, 0, inf).error(),
            "PSD contains non-finite 32-bit samples");
  EXPECT_EQ(
      std::bit_cast<float>(std::array<std::uint8_t, 4>{floats[0], floats[1], floats[2], floats[3]}),
      0.25f);
  EXPECT_EQ(psd_stream::store_channel_row(floats, 2, 0, 0, 32, inf).error(),
            "PSD contains non-finite 32-bit samples");
}

TEST(OpaqueCanvas, AlphaAtEveryDepth) {
  auto c8 = psd_stream::opaque_canvas(2, 1, 8);
  EXPECT_EQ(*c8, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
  auto c16 = psd_stream::opaque_canvas(1, 1, 16);
  EXPECT_EQ(*c16, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  auto c32 = psd_stream::opaque_canvas(1, 1, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(c32->begin() + 12, c32->end()), Bytes{}.u32le(0x3F80'0000).b);
  EXPECT_EQ(psd_stream::opaque_canvas(1, 1, 12).error(), "PSD sample depth unsupported");
}

}  // namespace
}  // namespace orvo::engine::codecs
