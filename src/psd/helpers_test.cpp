#include <gtest/gtest.h>

#include <zlib.h>

#include "psd/blend_mode.h"
#include "psd/deflate.h"
#include "psd/enum_map.h"
#include "psd/error.h"
#include "psd/image_data.h"
#include "psd/packbits.h"

namespace orvo::psd {
namespace {

using B = std::vector<std::uint8_t>;

RgbaImage image(std::uint32_t w, std::uint32_t h, B data) { return RgbaImage{std::move(data), w, h}; }

// An image whose red channel holds `row` (one row).
RgbaImage red_row(const B& row) {
  B data;
  for (auto v : row) data.insert(data.end(), {v, 0, 0, 255});
  return image(static_cast<std::uint32_t>(row.size()), 1, data);
}

B pack8(const B& row) {
  B out;
  pack_row_8(row, out);
  return out;
}

TEST(PackBits, GoldenRows) {
  struct Case {
    B row;
    B packed;
  };
  const std::vector<Case> cases = {
      {{5}, {0x00, 5}},
      {{5, 5}, {0x01, 5, 5}},
      {{5, 5, 5}, {0xFE, 5}},
      {{1, 1, 2, 2, 2}, {0x01, 1, 1, 0xFE, 2}},
      {B(130, 7), {0x81, 7, 0x01, 7, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack8(c.row), c.packed);
    B back(c.row.size());
    EXPECT_EQ(unpack_bits(c.packed, c.packed.size(), back), c.row.size());
    EXPECT_EQ(back, c.row);
  }
}

TEST(PackBits, AlternatingRowMakesLiteralsOf128And128And44) {
  B row;
  for (int i = 0; i < 300; ++i) row.push_back(i % 2 ? 2 : 1);
  const B packed = pack8(row);
  ASSERT_EQ(packed.size(), 3u + 300u);
  EXPECT_EQ(packed[0], 127);
  EXPECT_EQ(packed[129], 127);
  EXPECT_EQ(packed[258], 43);
}

TEST(PackBits, BlockLayoutWithRowTable) {
  const RgbaImage img = red_row({9, 9});
  const unsigned r[] = {0};
  EXPECT_EQ(*write_data_rle(img, r, false), (B{0x00, 0x03, 0x01, 9, 9}));
  EXPECT_EQ(*write_data_rle(img, r, true), (B{0, 0, 0, 3, 0x01, 9, 9}));

  // Two channels of a 1 x 2 image: four table entries before any row.
  const RgbaImage tall = image(1, 2, {1, 0, 0, 200, 2, 0, 0, 201});
  const unsigned ra[] = {0, 3};
  EXPECT_EQ(*write_data_rle(tall, ra, false), (B{0, 2, 0, 2, 0, 2, 0, 2, 0, 1, 0, 2, 0, 200, 0, 201}));
}

TEST(PackBits, WideDepths) {
  const unsigned r[] = {0};
  EXPECT_EQ(*write_data_rle_at_depth(red_row({0x12}), r, false, 16), (B{0, 3, 0x01, 0x12, 0x12}));
  EXPECT_EQ(*write_data_rle_at_depth(red_row({255}), r, false, 32), (B{0, 5, 0x03, 0x3F, 0x80, 0, 0}));
}

TEST(PackBits, EncoderRefusals) {
  const unsigned r[] = {0};
  const unsigned bad[] = {4};
  EXPECT_EQ(write_data_rle_at_depth(red_row({1}), r, false, 24).error(), ChannelEncodeError::unsupported_bit_depth(24));
  EXPECT_EQ(write_data_rle_at_depth(red_row({1}), bad, false, 16).error().kind(),
            ChannelEncodeError::Kind::InvalidBitmap);
  EXPECT_EQ(write_data_rle_at_depth(image(0, 1, {}), r, false, 8).error().kind(),
            ChannelEncodeError::Kind::InvalidBitmap);
  EXPECT_TRUE(write_data_rle_at_depth(red_row({1}), {}, false, 8)->empty());
  EXPECT_EQ(write_data_rle_at_depth(red_row({1}), {}, false, 16).error().kind(),
            ChannelEncodeError::Kind::InvalidBitmap);
  EXPECT_FALSE(write_data_rle(image(0, 3, {}), r, false).has_value());
}

TEST(PackBits, RowTooLongForPsdButNotPsb) {
  // A 32-bit row of 20000 pixels alternating values packs to about 80,600
  // bytes, more than a 16-bit entry holds.
  B row;
  for (int i = 0; i < 20000; ++i) row.push_back(static_cast<std::uint8_t>(i * 37));
  const RgbaImage img = red_row(row);
  const unsigned r[] = {0};
  auto psd = write_data_rle_at_depth(img, r, false, 32);
  ASSERT_FALSE(psd.has_value());
  EXPECT_EQ(psd.error().kind(), ChannelEncodeError::Kind::RowTooLong);
  EXPECT_EQ(psd.error().value(0), 0u);
  EXPECT_EQ(psd.error().value(2), 65535u);
  EXPECT_TRUE(write_data_rle_at_depth(img, r, true, 32).has_value());

  // 8-bit rows wider than 65026 samples do not fit either: refused, never
  // stored truncated.
  B wide;
  for (int i = 0; i < 70000; ++i) wide.push_back(static_cast<std::uint8_t>(i * 37));
  EXPECT_FALSE(write_data_rle(red_row(wide), r, false).has_value());
  EXPECT_EQ(write_data_rle_at_depth(red_row(wide), r, false, 8).error().kind(), ChannelEncodeError::Kind::RowTooLong);
}

TEST(PackBits, DecoderStopsAtRowEndAndIgnores128) {
  B out(3);
  const B run = {0xFE, 7};
  EXPECT_EQ(unpack_bits(run, run.size(), out), 3u);
  EXPECT_EQ(out, (B{7, 7, 7}));
  const B lit = {0x02, 1, 2, 3};
  EXPECT_EQ(unpack_bits(lit, lit.size(), out), 3u);
  EXPECT_EQ(out, (B{1, 2, 3}));
  const B nop = {0x80};
  EXPECT_EQ(unpack_bits(nop, nop.size(), out), 0u);
  // A row that claims far more input than exists decodes zeros without
  // walking the whole claimed length.
  B big(100000);
  EXPECT_EQ(unpack_bits({}, 4000000000ull, big), big.size());
}

B inflate_all(const B& stream) {
  Inflater inf(InflateFormat::Zlib, stream);
  B out;
  std::uint8_t buf[7];
  while (true) {
    auto n = inflate_read(inf, buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  return out;
}

TEST(Deflate, StreamsAndRoundTrips) {
  const RgbaImage img = image(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(write_data_zip(img, {}).has_value());
  const unsigned r[] = {0};
  const B s = *write_data_zip(img, r);
  EXPECT_EQ(s[0] & 0x0F, 8);
  EXPECT_EQ(((s[0] << 8) | s[1]) % 31, 0);
  EXPECT_EQ(inflate_all(s), (B{1, 5}));
  const B payload = {1, 5};
  const uLong adler = adler32(adler32(0, nullptr, 0), payload.data(), 2);
  EXPECT_EQ(B(s.end() - 4, s.end()), (B{static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)}));

  // Alpha first, then red, back to back.
  const unsigned ar[] = {3, 0};
  const B both = *write_data_zip(img, ar);
  const B a = deflate_compress(B{4, 8});
  const B red = deflate_compress(B{1, 5});
  B expect = a;
  expect.insert(expect.end(), red.begin(), red.end());
  EXPECT_EQ(both, expect);

  EXPECT_TRUE(inflate_all(deflate_compress({})).empty());
  B big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  EXPECT_EQ(inflate_all(deflate_compress(big)), big);
}

TEST(Deflate, WidenedDepths) {
  const unsigned r[] = {0};
  EXPECT_EQ(inflate_all(*write_data_zip_at_depth(red_row({0x12}), r, 16)), (B{0x12, 0x12}));
  EXPECT_EQ(inflate_all(*write_data_zip_at_depth(red_row({0x12}), r, 32)), *samples_to_depth(B{0x12}, 32));
  const unsigned bad[] = {4};
  EXPECT_FALSE(write_data_zip_at_depth(red_row({1}), bad, 16).has_value());
  EXPECT_FALSE(write_data_zip_at_depth(image(0, 5, {}), r, 32).has_value());
  EXPECT_FALSE(write_data_zip_at_depth(image(1, 1, {1, 2, 3}), r, 16).has_value());
  EXPECT_FALSE(write_data_zip_at_depth(red_row({1}), r, 24).has_value());
}

TEST(Deflate, InflateFailures) {
  B s = deflate_compress(B(1000, 42));
  s.resize(s.size() / 2);
  Inflater trunc(InflateFormat::Zlib, s);
  B out(4096);
  std::expected<std::size_t, InflateError> n;
  do {
    n = inflate_read(trunc, out);
  } while (n && *n > 0);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text, "incomplete deflate stream");
  EXPECT_EQ(n.error().kind, InflateError::Kind::UnexpectedEof);

  const B junk = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x37};
  Inflater bad(InflateFormat::Zlib, junk);
  auto r = inflate_read(bad, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "corrupt deflate stream");
}

TEST(Deflate, InflateIntoBoundsOutput) {
  const B s = deflate_compress(B(10000, 1));
  B small(100);
  auto r = inflate_into(InflateFormat::Zlib, s, small);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->produced, 100u);
  EXPECT_FALSE(r->ended);
  B exact(10000);
  r = inflate_into(InflateFormat::Zlib, s, exact);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ended);
  EXPECT_EQ(r->consumed, s.size());
}

TEST(ImageData, SamplesToDepth) {
  EXPECT_EQ(*samples_to_depth(B{0, 0x80, 0xFF}, 16), (B{0, 0, 0x80, 0x80, 0xFF, 0xFF}));
  EXPECT_EQ(*samples_to_depth(B{0, 0x80, 0xFF}, 32), (B{0, 0, 0, 0, 0x3F, 0x00, 0x80, 0x81, 0x3F, 0x80, 0, 0}));
  EXPECT_FALSE(samples_to_depth(B{1}, 1).has_value());
  EXPECT_FALSE(samples_to_depth(B{1}, 24).has_value());
  for (unsigned d : {8u, 16u, 32u}) EXPECT_TRUE(samples_to_depth(B{}, d)->empty());
}

TEST(ImageData, BitmapToRgba) {
  const B bits = {0x80, 0x40, 0xFF, 0xC0};
  B out(10 * 2 * 4, 1);
  bitmap_to_rgba(bits, out, 10, 2);
  auto px = [&](int i) { return out[static_cast<std::size_t>(i) * 4]; };
  EXPECT_EQ(px(0), 0);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(px(i), 255) << i;
  EXPECT_EQ(px(9), 0);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(px(i), 0) << i;
  EXPECT_EQ(out[3], 255);
  B untouched(8, 7);
  bitmap_to_rgba(bits, untouched, 0, 2);
  EXPECT_EQ(untouched, B(8, 7));
}

EnumMap orientation() { return EnumMap("Ornt", "horizontal", {{"horizontal", "Hrzn"}, {"vertical", "Vrtc"}}); }

TEST(EnumMap, Decode) {
  const EnumMap m = orientation();
  EXPECT_EQ(*m.decode("Ornt.Vrtc"), "vertical");
  EXPECT_EQ(*m.decode("Ornt.vertical"), "vertical");
  EXPECT_EQ(*m.decode("Ornt"), "horizontal");
  EXPECT_EQ(*m.decode("Ornt."), "horizontal");
  EXPECT_EQ(*m.decode("Ornt.Vrtc.extra"), "vertical");
  EXPECT_EQ(m.decode("Ornt.Diag").error(), "Unrecognized value for enum: 'Ornt.Diag'");
  const EnumMap blend("BlnM", "normal", {{"linear burn", "lbrn"}});
  EXPECT_EQ(*blend.decode("BlnM.linearBurn"), "linear burn");
}

TEST(EnumMap, Encode) {
  const EnumMap m = orientation();
  EXPECT_EQ(*m.encode(std::nullopt), "Ornt.Hrzn");
  EXPECT_EQ(*m.encode("vertical"), "Ornt.Vrtc");
  EXPECT_EQ(m.encode("diagonal").error(), "Invalid value for enum: 'diagonal'");
}

TEST(EnumMap, Decamelize) {
  EXPECT_EQ(decamelize("linearBurn"), "linear burn");
  EXPECT_EQ(decamelize("softLight"), "soft light");
  EXPECT_EQ(decamelize("Foo"), " foo");
  EXPECT_EQ(decamelize("ABC"), " a b c");
  EXPECT_EQ(decamelize(""), "");
  EXPECT_EQ(decamelize("\xC3\x84"), "\xC3\xA4");
}

TEST(BlendMode, Keys) {
  const std::pair<std::string_view, PsdBlendMode> known[] = {
      {"div ", PsdBlendMode::ColorDodge}, {"idiv", PsdBlendMode::ColorBurn},  {"lddg", PsdBlendMode::LinearDodge},
      {"lbrn", PsdBlendMode::LinearBurn}, {"smud", PsdBlendMode::Exclusion},  {"fsub", PsdBlendMode::Subtract},
      {"fdiv", PsdBlendMode::Divide},     {"mul ", PsdBlendMode::Multiply},   {"pass", PsdBlendMode::PassThrough},
  };
  for (auto [key, mode] : known) {
    EXPECT_EQ(blend_mode_from_key(key), mode) << key;
    EXPECT_EQ(blend_mode_key(mode), key);
  }
  for (std::string_view bad : {"mul", "MUL ", "Norm", "norm ", "nor", "n\xC3\xB6rm"})
    EXPECT_FALSE(blend_mode_from_key(bad).has_value()) << bad;
  for (auto m : {PsdBlendMode::LinearHeight, PsdBlendMode::Height, PsdBlendMode::Subtraction})
    EXPECT_EQ(blend_mode_key(m), "norm");
  EXPECT_EQ(blend_mode_key(std::nullopt), "norm");
  EXPECT_EQ(blend_mode_name(PsdBlendMode::ColorBurn), "color burn");
}

TEST(Errors, DisplayTexts) {
  EXPECT_EQ(PsdCodecError::invalid_signature("8BPX", 26).to_string(), "Invalid signature: '8BPX' at 0x1a");
  EXPECT_EQ(PsdCodecError::invalid_signature(std::string("a\0'", 3), 0).to_string(),
            "Invalid signature: 'a\\0\\'' at 0x0");
  EXPECT_EQ(PsdCodecError::exceeded_memory_limit(10, 0).to_string(),
            "Exceeded memory limit: needed 10 bytes, 0 bytes left in budget");
  EXPECT_EQ(PsdCodecError::invalid_box_size("mask", -3, 5).to_string(), "Invalid mask size: -3x5");
  EXPECT_EQ(PsdCodecError::strict_violation("").to_string(), "");
  EXPECT_EQ(PsdCodecError::unexpected_end_of_buffer().to_string(), "Reading bytes exceeding buffer length");
  EXPECT_EQ(PsdCodecError::size_too_large().to_string(), "Sizes larger than 4GB are not supported");
  EXPECT_EQ(ChannelEncodeError::row_too_long(0, 70000, 65535).to_string(),
            "Compressed row 0 is 70000 bytes, more than the 65535 a row-length entry can address (use the PSB "
            "format for bitmaps this wide)");
  EXPECT_EQ(ChannelEncodeError::invalid_bitmap(1, 2, 3, 4).to_string(),
            "Invalid bitmap for RLE encoding: 1x2, 3 channel offset(s), 4 bytes of RGBA8 data");
  EXPECT_EQ(from_engine_data_error(EngineDataError{"Invalid \"x\"\n"}).to_string(),
            "EngineData: EngineDataError(\"Invalid \\\"x\\\"\\n\")");
}

}  // namespace
}  // namespace orvo::psd
