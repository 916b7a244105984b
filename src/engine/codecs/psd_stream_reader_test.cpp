#include "engine/codecs/psd_stream_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>

namespace orvo::engine::codecs {
namespace {

namespace fs = std::filesystem;

std::string io_text(std::string_view inner) {
  return "PSD file is incomplete or unreadable: " + std::string(inner);
}

// A temporary file holding `bytes`, opened read-only.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    path_ = fs::temp_directory_path() /
            ("orvo_psd_stream_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fd_ = std::make_shared<core::UniqueFd>(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }
  ~TempFile() { fs::remove(path_); }
  std::shared_ptr<const core::UniqueFd> fd() const { return fd_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
  std::shared_ptr<core::UniqueFd> fd_;
};

std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// The three readers over the same bytes.
struct ReaderKind {
  const char* name;
  std::function<std::unique_ptr<PsdReader>(const TempFile&, const std::vector<std::uint8_t>&)> make;
};

const ReaderKind kReaders[] = {
    {"cursor", [](const TempFile& f,
                  const auto&) { return std::make_unique<CursorReader>(FileCursor(f.fd())); }},
    {"file",
     [](const TempFile& f, const auto&) { return std::make_unique<PsdFileReader>(f.fd()->get()); }},
    {"captured",
     [](const TempFile&, const std::vector<std::uint8_t>& bytes) {
       return std::make_unique<CapturedPsdReader>(bytes, [] { return false; });
     }},
};

TEST(PsdStreamReaders, AllThreeReadSeekAndReportPositionsAlike) {
  // Larger than one read buffer so refills and direct reads both happen.
  const auto bytes = ramp(700'000);
  TempFile file(bytes);
  for (const auto& kind : kReaders) {
    SCOPED_TRACE(kind.name);
    auto reader = kind.make(file, bytes);
    ASSERT_EQ(*position_of(*reader), 0u);
    EXPECT_EQ(*read_u8(*reader), bytes[0]);
    EXPECT_EQ(*read_be_u16(*reader), (bytes[1] << 8) | bytes[2]);
    EXPECT_EQ(*read_be_u32(*reader), (std::uint32_t{bytes[3]} << 24) |
                                         (std::uint32_t{bytes[4]} << 16) | (bytes[5] << 8) |
                                         bytes[6]);
    EXPECT_EQ(*position_of(*reader), 7u);
    // Across the buffer boundary, then a read larger than the buffer.
    ASSERT_TRUE(seek_to(*reader, 262'100));
    auto across = read_bytes(*reader, 100);
    ASSERT_TRUE(across);
    EXPECT_TRUE(std::equal(across->begin(), across->end(), bytes.begin() + 262'100));
    auto big = read_bytes(*reader, 300'000);
    ASSERT_TRUE(big);
    EXPECT_TRUE(std::equal(big->begin(), big->end(), bytes.begin() + 262'200));
    EXPECT_EQ(*position_of(*reader), 562'200u);
    // Backwards seek drops what was buffered.
    ASSERT_TRUE(seek_to(*reader, 3));
    EXPECT_EQ(*read_u8(*reader), bytes[3]);
    EXPECT_EQ(*position_of(*reader), 4u);
    // A buffer read to its end, then a read larger than the buffer: a seek
    // into what that read covered must not serve the older buffered bytes.
    ASSERT_TRUE(seek_to(*reader, 0));
    ASSERT_TRUE(read_bytes(*reader, 10));
    ASSERT_TRUE(read_bytes(*reader, kPsdReadBufferBytes - 10));
    ASSERT_TRUE(read_bytes(*reader, 300'000));
    ASSERT_TRUE(seek_to(*reader, 400'000));
    EXPECT_EQ(*read_u8(*reader), bytes[400'000]);
    EXPECT_EQ(*position_of(*reader), 400'001u);
    // Past the end: the end-of-data text behind the common prefix.
    ASSERT_TRUE(seek_to(*reader, bytes.size() - 1));
    EXPECT_EQ(read_be_u16(*reader).error(), io_text(kEndOfDataText));
  }
}

TEST(PsdStreamReaders, HeaderOfATenByteFileIsTheEndOfDataFailure) {
  const std::vector<std::uint8_t> bytes{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0};
  TempFile file(bytes);
  for (const auto& kind : kReaders) {
    SCOPED_TRACE(kind.name);
    auto reader = kind.make(file, bytes);
    EXPECT_EQ(read_file_header_bytes(*reader).error(), io_text(kEndOfDataText));
  }
}

TEST(PsdStreamReaders, CursorsOfOneFileReadIndependently) {
  const auto bytes = ramp(1000);
  TempFile file(bytes);
  CursorReader a{FileCursor(file.fd(), 100)};
  CursorReader b{FileCursor(file.fd(), 500)};
  EXPECT_EQ(*read_u8(a), bytes[100]);
  EXPECT_EQ(*read_u8(b), bytes[500]);
  EXPECT_EQ(*read_u8(a), bytes[101]);
  EXPECT_EQ(*position_of(b), 501u);
  // A seek needs no system call: it works even past the end of the file.
  ASSERT_TRUE(a.seek(5'000'000));
  EXPECT_EQ(*position_of(a), 5'000'000u);
  EXPECT_EQ(read_u8(a).error(), io_text(kEndOfDataText));
}

TEST(PsdStreamReaders, CapturedReaderAsksTheProbeEvery64KiB) {
  const auto bytes = ramp(300'000);
  int asked = 0;
  CapturedPsdReader reader(bytes, [&] {
    ++asked;
    return false;
  });
  ASSERT_TRUE(read_bytes(reader, 300'000));
  EXPECT_GE(asked, 5);  // ceil(300,000 / 65,536)
}

TEST(PsdStreamReaders, CancelledCapturedReaderFailsEveryOperation) {
  const auto bytes = ramp(100);
  bool cancel = false;
  CapturedPsdReader reader(bytes, [&] { return cancel; });
  ASSERT_TRUE(read_u8(reader));
  cancel = true;
  const std::string text = io_text(kOriginalOpenCancelledText);
  EXPECT_EQ(seek_to(reader, 10).error(), text);
  EXPECT_EQ(position_of(reader).error(), text);
  EXPECT_EQ(read_be_u32(reader).error(), text);
}

TEST(PsdStreamReaders, LimitedViewEndsAtItsLimit) {
  const auto bytes = ramp(16);
  CapturedPsdReader reader(bytes, {});
  LimitedReader view(reader, 3);
  EXPECT_EQ(*read_be_u16_limited(view), (bytes[0] << 8) | bytes[1]);
  EXPECT_EQ(read_be_u16_limited(view).error(), io_text(kEndOfDataText));
}

TEST(PsdStreamPrimitives, BlockBounds) {
  struct Case {
    const char* name;
    std::uint64_t start;  // where the data would begin (after the length)
    std::uint32_t length;
    std::uint64_t limit;
    PsdResult<BlockBounds> expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"empty block at the limit", 40, 0, 40, BlockBounds{40, 40}},
      {"block ends at the limit", 40, 10, 50, BlockBounds{40, 50}},
      {"one byte past the limit", 40, 11, 50,
       std::unexpected("PSD section extends beyond the file")},
      {"largest length near a small file's end", 40, 0xFFFFFFFF, 64,
       std::unexpected("PSD section extends beyond the file")},
      {"start near 2^64", max - 2, 5, max, std::unexpected("PSD section size overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block_bounds_from(c.start, c.length, c.limit), c.expected);
  }
}

TEST(PsdStreamPrimitives, ReadBlockBoundsLeavesTheReaderAtTheStart) {
  const std::vector<std::uint8_t> bytes{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 9};
  CapturedPsdReader reader(bytes, {});
  EXPECT_EQ(read_block_bounds(reader, bytes.size()), (BlockBounds{4, 6}));
  EXPECT_EQ(*position_of(reader), 4u);
  ASSERT_TRUE(seek_to(reader, 6));
  EXPECT_EQ(read_block_bounds(reader, bytes.size()).error(), "PSD section extends beyond the file");
  EXPECT_EQ(*position_of(reader), 10u);  // no further than the length field
}

std::vector<std::uint8_t> rect_bytes(std::int32_t top, std::int32_t left, std::int32_t bottom,
                                     std::int32_t right) {
  std::vector<std::uint8_t> out;
  for (std::int32_t v : {top, left, bottom, right})
    for (int s = 24; s >= 0; s -= 8)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
  return out;
}

TEST(PsdStreamPrimitives, LayerRect) {
  struct Case {
    std::int32_t top, left, bottom, right;
    PsdResult<LayerRect> expected;
  };
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  const Case cases[] = {
      {5, 7, 5, 7, LayerRect{5, 7, 0, 0}},
      {-3, -4, 10, 20, LayerRect{-3, -4, 24, 13}},
      {0, 7, 1, 6, std::unexpected("PSD layer has inverted bounds")},
      {7, 0, 6, 1, std::unexpected("PSD layer has inverted bounds")},
      {lo, lo, hi, hi, LayerRect{lo, lo, 4'294'967'295u, 4'294'967'295u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << "," << c.left << "," << c.bottom << "," << c.right);
    const auto bytes = rect_bytes(c.top, c.left, c.bottom, c.right);
    CapturedPsdReader reader(bytes, {});
    EXPECT_EQ(read_layer_rect(reader), c.expected);
  }
}

TEST(PsdStreamPrimitives, ZipChannelHeader) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* expected_error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{0x78, 0x01, 0x00}, nullptr},
      {{0x78, 0x9C}, nullptr},
      {{0x78, 0xDA}, nullptr},
      {{0x08, 0x1D}, nullptr},                                           // smallest window
      {{0x78, 0xBB}, "PSD ZIP channel has an unsupported zlib header"},  // preset dictionary
      {{0x88, 0x1C},
       "PSD ZIP channel has an unsupported zlib header"},  // CMF bit 7 (window above 32 KiB)
      {{0x79, 0x9C}, "PSD ZIP channel has an unsupported zlib header"},  // not deflate
      {{0x78, 0x9D}, "PSD ZIP channel has an unsupported zlib header"},  // check bits
      {{0x78}, "PSD ZIP channel is invalid or truncated"},
      {{}, "PSD ZIP channel is invalid or truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    CapturedPsdReader reader(c.bytes, {});
    auto stream = start_zip_channel_stream(LimitedReader(reader, c.bytes.size()));
    if (c.expected_error) {
      EXPECT_EQ(stream.error(), c.expected_error);
    } else {
      ASSERT_TRUE(stream) << stream.error();
      EXPECT_EQ(stream->filled, 2u);
      EXPECT_EQ(stream->consumed, 0u);
      EXPECT_EQ(stream->input().size(), ZipChannelStream::kInputBytes);
      EXPECT_EQ(stream->input()[0], c.bytes[0]);
      EXPECT_EQ(stream->input()[1], c.bytes[1]);
    }
  }
}

TEST(PsdStreamPrimitives, LayerByteLength) {
  struct Case {
    std::uint32_t width, height;
    std::uint16_t depth;
    PsdResult<std::uint64_t> expected;
  };
  const Case cases[] = {
      {0, 0, 1, std::unexpected("PSD sample depth unsupported")},
      {0, 0, 24, std::unexpected("PSD sample depth unsupported")},
      {3, 2, 8, 24},
      {3, 2, 16, 48},
      {3, 2, 32, 96},
      {15000, 10000, 16, 1'200'000'000},  // 150,000,000 pixels
      {7500, 10000, 32, 1'200'000'000},   // 75,000,000 pixels
      {4901, 15303, 32,
       std::unexpected("PSD layer exceeds allocation limit")},  // 75,000,003 pixels
      {6651, 22553, 8, std::unexpected("Image exceeds the 150 megapixel limit")},
      {32769, 1, 8, std::unexpected("Image edge exceeds the 32768 pixel limit")},
      {0, 5, 8, std::unexpected("Image dimensions and channels must be non-zero")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.depth);
    EXPECT_EQ(psd_layer_byte_len(c.width, c.height, c.depth), c.expected);
  }
}

}  // namespace
}  // namespace orvo::engine::codecs
