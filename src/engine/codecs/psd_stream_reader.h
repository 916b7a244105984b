#pragma once
// The engine's streaming PSD reader: small big-endian reads, absolute seeks
// and position queries over one reader interface, and the few primitives that
// every walk of a PSD is built from.
//
// Three readers implement the interface:
//   CursorReader      a 256 KiB buffer over a FileCursor (positional reads on
//                     a shared descriptor; a seek drops the buffer and makes no
//                     system call), used by the flat open and its workers;
//   CapturedPsdReader the captured bytes of a file, asking a cancel probe at
//                     least once per 64 KiB;
//   PsdFileReader     a 256 KiB buffer over an open file that moves the file
//                     offset itself (lseek), used by PsdFile::open.
// The walks above take a PsdReader& and so exist once.
//
// Rules every caller keeps: positions are absolute file offsets; a length taken
// from the file is tested against its enclosing section (read_block_bounds)
// before it is used; every failure is an owned English text, and I/O failures
// carry the prefix "PSD file is incomplete or unreadable: ".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

struct z_stream_s;

namespace orvo::engine::codecs {

template <typename T>
using PsdResult = std::expected<T, std::string>;

// An I/O failure of a reader: its display text.
struct IoError {
  std::string text;
};
template <typename T>
using IoResult = std::expected<T, IoError>;

// The display text of running out of data.
inline constexpr std::string_view kEndOfDataText = "failed to fill whole buffer";
// The display text of a cancelled captured read.
inline constexpr std::string_view kOriginalOpenCancelledText = "Original-colour PSD open cancelled";

// "PSD file is incomplete or unreadable: {}" with the failure's text.
std::string psd_io_error_text(IoError error);

// An I/O failure from the current errno, "<message> (os error N)".
IoError os_error(int error_number);

class PsdReader {
 public:
  virtual ~PsdReader() = default;
  // Fills all of `out` or fails; running out of data is kEndOfDataText.
  virtual IoResult<void> read_exact(std::span<std::uint8_t> out) = 0;
  // The next read starts at this absolute offset.
  virtual IoResult<void> seek(std::uint64_t offset) = 0;
  // The absolute offset of the next byte a read returns.
  virtual IoResult<std::uint64_t> position() = 0;
};

// A shared open file and an absolute position. Reads pass the position to the
// system (pread), so cursors of one file never disturb each other.
class FileCursor {
 public:
  FileCursor(std::shared_ptr<const core::UniqueFd> file, std::uint64_t position = 0)
      : file_(std::move(file)), position_(position) {}

  // Reads up to out.size() bytes; 0 at the end of the file.
  IoResult<std::size_t> read(std::span<std::uint8_t> out);
  std::uint64_t position() const { return position_; }
  void set_position(std::uint64_t position) { position_ = position; }
  // The file's current length (fstat).
  IoResult<std::uint64_t> file_length() const;
  const std::shared_ptr<const core::UniqueFd>& file() const { return file_; }

 private:
  std::shared_ptr<const core::UniqueFd> file_;
  std::uint64_t position_;
};

inline constexpr std::size_t kPsdReadBufferBytes = 262'144;

// The read buffer both buffered readers share; a subclass supplies the reads.
class BufferedPsdReader : public PsdReader {
 public:
  IoResult<void> read_exact(std::span<std::uint8_t> out) final;

 protected:
  BufferedPsdReader() : buffer_(kPsdReadBufferBytes) {}
  // Reads up to out.size() bytes from the source; 0 at its end.
  virtual IoResult<std::size_t> source_read(std::span<std::uint8_t> out) = 0;
  std::uint64_t buffered() const { return len_ - pos_; }
  void drop_buffer() { pos_ = len_ = 0; }
  // When `target` lies within the bytes buffered before `source_offset` (the
  // source position after them), moves there and answers true; the many small
  // forward seeks of a walk then cost no refill.
  bool seek_within_buffer(std::uint64_t target, std::uint64_t source_offset);

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// The flat open's reader: the buffer over a FileCursor. Seeking and position
// queries make no system call and cannot fail; a seek outside the buffered
// bytes drops them.
class CursorReader final : public BufferedPsdReader {
 public:
  explicit CursorReader(FileCursor cursor) : cursor_(std::move(cursor)) {}
  IoResult<void> seek(std::uint64_t offset) override;
  IoResult<std::uint64_t> position() override;
  FileCursor& cursor() { return cursor_; }

 protected:
  IoResult<std::size_t> source_read(std::span<std::uint8_t> out) override;

 private:
  FileCursor cursor_;
};

// PsdFile::open's reader: the buffer over an open file whose own offset moves
// (lseek). The reader keeps that offset itself, so position queries need no
// system call.
class PsdFileReader final : public BufferedPsdReader {
 public:
  explicit PsdFileReader(int fd) : fd_(fd) {}
  IoResult<void> seek(std::uint64_t offset) override;
  IoResult<std::uint64_t> position() override;
  // Moves the file offset to the end and returns it (the file length).
  IoResult<std::uint64_t> seek_end();

 protected:
  IoResult<std::size_t> source_read(std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::uint64_t offset_ = 0;  // the file offset, as the reads and seeks left it
};

// The original-colour reader over captured bytes. The probe answers whether the
// open was cancelled; it is asked before every 64 KiB copied, on every seek and
// on every position query.
class CapturedPsdReader final : public PsdReader {
 public:
  using CancelProbe = std::function<bool()>;
  CapturedPsdReader(std::span<const std::uint8_t> bytes, CancelProbe probe)
      : bytes_(bytes), probe_(std::move(probe)) {}
  IoResult<void> read_exact(std::span<std::uint8_t> out) override;
  IoResult<void> seek(std::uint64_t offset) override;
  IoResult<std::uint64_t> position() override;
  std::uint64_t length() const { return bytes_.size(); }
  // Asks the probe; the cancellation failure when it answers yes.
  IoResult<void> check_cancelled() const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  CancelProbe probe_;
};

// A reader restricted to the next `limit` bytes of another (one channel's
// data). Reading beyond the limit is the end of data.
class LimitedReader {
 public:
  LimitedReader(PsdReader& inner, std::uint64_t limit) : inner_(&inner), remaining_(limit) {}
  IoResult<void> read_exact(std::span<std::uint8_t> out);
  // Reads up to out.size() bytes (0 when the limit is used up).
  IoResult<std::size_t> read_some(std::span<std::uint8_t> out);
  std::uint64_t remaining() const { return remaining_; }

 private:
  PsdReader* inner_;
  std::uint64_t remaining_;
};

using PsdKey = std::array<std::uint8_t, 4>;
constexpr PsdKey psd_key(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
          static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

// Field reads; each fails only with psd_io_error_text of the reader's failure.
PsdResult<std::uint8_t> read_u8(PsdReader& reader);
PsdResult<std::uint16_t> read_be_u16(PsdReader& reader);
PsdResult<std::uint32_t> read_be_u32(PsdReader& reader);
PsdResult<PsdKey> read_key(PsdReader& reader);
PsdResult<std::array<std::uint8_t, 26>> read_file_header_bytes(PsdReader& reader);
PsdResult<std::uint16_t> read_be_u16_limited(LimitedReader& view);
// Reads `count` bytes into a new vector.
PsdResult<std::vector<std::uint8_t>> read_bytes(PsdReader& reader, std::size_t count);
// Seek and position, their failures reported through psd_io_error_text.
PsdResult<void> seek_to(PsdReader& reader, std::uint64_t offset);
PsdResult<std::uint64_t> position_of(PsdReader& reader);

// A length-prefixed range [start, end).
struct BlockBounds {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const BlockBounds&) const = default;
};

// Reads a 32-bit length at the reader's position; the range follows it and
// must end at or before `limit`. The reader stays at the range's start.
PsdResult<BlockBounds> read_block_bounds(PsdReader& reader, std::uint64_t limit);
// The same test on a length already read at `start`.
PsdResult<BlockBounds> block_bounds_from(std::uint64_t start, std::uint32_t length,
                                         std::uint64_t limit);

struct LayerRect {
  std::int32_t top = 0;
  std::int32_t left = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LayerRect&) const = default;
};

// Top, left, bottom, right as signed 32-bit values; an inverted rectangle fails.
PsdResult<LayerRect> read_layer_rect(PsdReader& reader);

// The start of one ZIP-compressed channel: the checked zlib header in a 64 KiB
// input buffer and an inflate state that parses it again and checks the
// stream's Adler-32 at its end.
class ZipChannelStream {
 public:
  static constexpr std::size_t kInputBytes = 65'536;
  ZipChannelStream(ZipChannelStream&&) noexcept;
  ZipChannelStream& operator=(ZipChannelStream&&) noexcept;
  ~ZipChannelStream();

  std::vector<std::uint8_t>& input() { return input_; }
  std::size_t filled = 0;    // bytes of input() holding data
  std::size_t consumed = 0;  // bytes of those the inflater has taken
  LimitedReader& source() { return source_; }
  z_stream_s& inflater() { return *inflater_; }
  bool input_ended = false;  // a refill returned no bytes
  bool finished = false;     // the zlib stream has ended

  // Inflates into `out`; the bytes produced (0 once the stream has ended).
  PsdResult<std::size_t> read(std::span<std::uint8_t> out);
  // Fills all of `out`; the stream ending inside it is a failure.
  PsdResult<void> read_exact(std::span<std::uint8_t> out);
  // After the last row: the stream must end here and fill the channel's
  // bytes to their end.
  PsdResult<void> finish();

 private:
  friend PsdResult<ZipChannelStream> start_zip_channel_stream(LimitedReader view);
  ZipChannelStream(std::vector<std::uint8_t> input, LimitedReader source,
                   std::unique_ptr<z_stream_s> inflater);
  std::vector<std::uint8_t> input_;
  LimitedReader source_;
  std::unique_ptr<z_stream_s> inflater_;
};

PsdResult<ZipChannelStream> start_zip_channel_stream(LimitedReader view);

// Bytes of one RGBA layer raster at a sample depth of 8, 16 or 32 bits.
inline constexpr std::uint64_t kPsdLayerByteLimit = 1'200'000'000;
PsdResult<std::uint64_t> psd_layer_byte_len(std::uint32_t width, std::uint32_t height,
                                            std::uint16_t depth);

}  // namespace orvo::engine::codecs
