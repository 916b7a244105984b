#include "engine/codecs/psd_stream_reader.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "engine/limits/image_size.h"

namespace orvo::engine::codecs {

namespace {

IoError end_of_data() { return IoError{std::string(kEndOfDataText)}; }

IoError cancelled() { return IoError{std::string(kOriginalOpenCancelledText)}; }

}  // namespace

std::string psd_io_error_text(IoError error) {
  return fmt::format("PSD file is incomplete or unreadable: {}", error.text);
}

IoError os_error(int error_number) {
  return IoError{
      fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number)};
}

// ---- FileCursor ----

IoResult<std::size_t> FileCursor::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (position_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(os_error(EINVAL));
  for (;;) {
    const ssize_t n = ::pread(file_->get(), out.data(), out.size(), static_cast<off_t>(position_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    const auto got = static_cast<std::uint64_t>(n);
    if (got > std::numeric_limits<std::uint64_t>::max() - position_)
      return std::unexpected(IoError{"file cursor overflow"});
    position_ += got;
    return static_cast<std::size_t>(n);
  }
}

IoResult<std::uint64_t> FileCursor::file_length() const {
  struct stat st {};
  if (::fstat(file_->get(), &st) != 0) return std::unexpected(os_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- buffered readers ----

IoResult<void> BufferedPsdReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (pos_ == len_) {
      if (out.size() >= buffer_.size()) {
        // A large read goes straight to the source; the spent buffer no
        // longer ends where the source stands.
        drop_buffer();
        auto n = source_read(out);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return std::unexpected(end_of_data());
        out = out.subspan(*n);
        continue;
      }
      auto n = source_read(buffer_);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) return std::unexpected(end_of_data());
      pos_ = 0;
      len_ = *n;
    }
    const std::size_t take = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, take);
    pos_ += take;
    out = out.subspan(take);
  }
  return {};
}

bool BufferedPsdReader::seek_within_buffer(std::uint64_t target, std::uint64_t source_offset) {
  if (len_ == 0 || source_offset < len_) return false;
  const std::uint64_t buffer_start = source_offset - len_;
  if (target < buffer_start || target > source_offset) return false;
  pos_ = static_cast<std::size_t>(target - buffer_start);
  return true;
}

IoResult<std::size_t> CursorReader::source_read(std::span<std::uint8_t> out) {
  return cursor_.read(out);
}

IoResult<void> CursorReader::seek(std::uint64_t offset) {
  if (seek_within_buffer(offset, cursor_.position())) return {};
  cursor_.set_position(offset);
  drop_buffer();
  return {};
}

IoResult<std::uint64_t> CursorReader::position() { return cursor_.position() - buffered(); }

IoResult<std::size_t> PsdFileReader::source_read(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    offset_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

IoResult<void> PsdFileReader::seek(std::uint64_t offset) {
  if (seek_within_buffer(offset, offset_)) return {};
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(os_error(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(os_error(errno));
  offset_ = offset;
  drop_buffer();
  return {};
}

IoResult<std::uint64_t> PsdFileReader::position() { return offset_ - buffered(); }

IoResult<std::uint64_t> PsdFileReader::seek_end() {
  const off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) return std::unexpected(os_error(errno));
  offset_ = static_cast<std::uint64_t>(at);
  drop_buffer();
  return offset_;
}

// ---- captured bytes ----

IoResult<void> CapturedPsdReader::check_cancelled() const {
  if (probe_ && probe_()) return std::unexpected(cancelled());
  return {};
}

IoResult<void> CapturedPsdReader::read_exact(std::span<std::uint8_t> out) {
  constexpr std::size_t kStep = 65'536;
  while (!out.empty()) {
    if (auto c = check_cancelled(); !c) return c;
    if (position_ >= bytes_.size()) return std::unexpected(end_of_data());
    const std::uint64_t left = bytes_.size() - position_;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), left, kStep}));
    std::memcpy(out.data(), bytes_.data() + position_, take);
    position_ += take;
    out = out.subspan(take);
  }
  return {};
}

IoResult<void> CapturedPsdReader::seek(std::uint64_t offset) {
  if (auto c = check_cancelled(); !c) return c;
  position_ = offset;
  return {};
}

IoResult<std::uint64_t> CapturedPsdReader::position() {
  if (auto c = check_cancelled(); !c) return std::unexpected(std::move(c.error()));
  return position_;
}

// ---- limited view ----

IoResult<void> LimitedReader::read_exact(std::span<std::uint8_t> out) {
  if (out.size() > remaining_) return std::unexpected(end_of_data());
  if (auto r = inner_->read_exact(out); !r) return r;
  remaining_ -= out.size();
  return {};
}

IoResult<std::size_t> LimitedReader::read_some(std::span<std::uint8_t> out) {
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  if (take == 0) return 0;
  if (auto r = inner_->read_exact(out.first(take)); !r)
    return std::unexpected(std::move(r.error()));
  remaining_ -= take;
  return take;
}

// ---- field reads ----

namespace {

template <std::size_t N>
PsdResult<std::array<std::uint8_t, N>> read_array(PsdReader& reader) {
  std::array<std::uint8_t, N> bytes{};
  if (auto r = reader.read_exact(bytes); !r)
    return std::unexpected(psd_io_error_text(std::move(r.error())));
  return bytes;
}

}  // namespace

PsdResult<std::uint8_t> read_u8(PsdReader& reader) {
  auto b = read_array<1>(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  return (*b)[0];
}

PsdResult<std::uint16_t> read_be_u16(PsdReader& reader) {
  auto b = read_array<2>(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  return static_cast<std::uint16_t>(((*b)[0] << 8) | (*b)[1]);
}

PsdResult<std::uint32_t> read_be_u32(PsdReader& reader) {
  auto b = read_array<4>(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) |
         (std::uint32_t{(*b)[2]} << 8) | (*b)[3];
}

PsdResult<PsdKey> read_key(PsdReader& reader) { return read_array<4>(reader); }

PsdResult<std::array<std::uint8_t, 26>> read_file_header_bytes(PsdReader& reader) {
  return read_array<26>(reader);
}

PsdResult<std::uint16_t> read_be_u16_limited(LimitedReader& view) {
  std::array<std::uint8_t, 2> b{};
  if (auto r = view.read_exact(b); !r)
    return std::unexpected(psd_io_error_text(std::move(r.error())));
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

PsdResult<std::vector<std::uint8_t>> read_bytes(PsdReader& reader, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto r = reader.read_exact(bytes); !r)
    return std::unexpected(psd_io_error_text(std::move(r.error())));
  return bytes;
}

PsdResult<void> seek_to(PsdReader& reader, std::uint64_t offset) {
  if (auto r = reader.seek(offset); !r)
    return std::unexpected(psd_io_error_text(std::move(r.error())));
  return {};
}

PsdResult<std::uint64_t> position_of(PsdReader& reader) {
  auto p = reader.position();
  if (!p) return std::unexpected(psd_io_error_text(std::move(p.error())));
  return *p;
}

PsdResult<BlockBounds> block_bounds_from(std::uint64_t start, std::uint32_t length,
                                         std::uint64_t limit) {
  if (length > std::numeric_limits<std::uint64_t>::max() - start)
    return std::unexpected(std::string("PSD section size overflow"));
  const std::uint64_t end = start + length;
  if (end > limit) return std::unexpected(std::string("PSD section extends beyond the file"));
  return BlockBounds{start, end};
}

PsdResult<BlockBounds> read_block_bounds(PsdReader& reader, std::uint64_t limit) {
  auto n = read_be_u32(reader);
  if (!n) return std::unexpected(std::move(n.error()));
  auto start = position_of(reader);
  if (!start) return std::unexpected(std::move(start.error()));
  return block_bounds_from(*start, *n, limit);
}

PsdResult<LayerRect> read_layer_rect(PsdReader& reader) {
  std::int32_t v[4];
  for (auto& x : v) {
    auto u = read_be_u32(reader);
    if (!u) return std::unexpected(std::move(u.error()));
    x = static_cast<std::int32_t>(*u);
  }
  const std::int64_t width = std::int64_t{v[3]} - v[1];
  const std::int64_t height = std::int64_t{v[2]} - v[0];
  if (width < 0 || height < 0) return std::unexpected(std::string("PSD layer has inverted bounds"));
  return LayerRect{v[0], v[1], static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height)};
}

// ---- ZIP channel start ----

ZipChannelStream::ZipChannelStream(std::vector<std::uint8_t> input, LimitedReader source,
                                   std::unique_ptr<z_stream_s> inflater)
    : input_(std::move(input)), source_(source), inflater_(std::move(inflater)) {}

ZipChannelStream::ZipChannelStream(ZipChannelStream&& other) noexcept
    : filled(other.filled),
      consumed(other.consumed),
      input_ended(other.input_ended),
      finished(other.finished),
      input_(std::move(other.input_)),
      source_(other.source_),
      inflater_(std::move(other.inflater_)) {}

ZipChannelStream& ZipChannelStream::operator=(ZipChannelStream&& other) noexcept {
  if (this != &other) {
    if (inflater_) inflateEnd(inflater_.get());
    filled = other.filled;
    consumed = other.consumed;
    input_ended = other.input_ended;
    finished = other.finished;
    input_ = std::move(other.input_);
    source_ = other.source_;
    inflater_ = std::move(other.inflater_);
  }
  return *this;
}

ZipChannelStream::~ZipChannelStream() {
  if (inflater_) inflateEnd(inflater_.get());
}

PsdResult<ZipChannelStream> start_zip_channel_stream(LimitedReader view) {
  const std::string invalid = "PSD ZIP channel is invalid or truncated";
  std::array<std::uint8_t, 2> head{};
  if (!view.read_exact(head)) return std::unexpected(invalid);
  const unsigned cmf = head[0];
  const unsigned flg = head[1];
  if ((cmf & 0x8F) != 0x08 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0)
    return std::unexpected(std::string("PSD ZIP channel has an unsupported zlib header"));
  std::vector<std::uint8_t> input;
  std::unique_ptr<z_stream_s> inflater;
  try {
    input.assign(ZipChannelStream::kInputBytes, 0);
    inflater = std::make_unique<z_stream_s>();
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid);
  }
  input[0] = head[0];
  input[1] = head[1];
  *inflater = z_stream_s{};
  if (inflateInit(inflater.get()) != Z_OK) return std::unexpected(invalid);
  ZipChannelStream stream(std::move(input), view, std::move(inflater));
  stream.filled = 2;
  stream.consumed = 0;
  return stream;
}

// ---- raster size ----

PsdResult<std::uint64_t> psd_layer_byte_len(std::uint32_t width, std::uint32_t height,
                                            std::uint16_t depth) {
  std::uint32_t bpp = 0;
  switch (depth) {
    case 8:
      bpp = 4;
      break;
    case 16:
      bpp = 8;
      break;
    case 32:
      bpp = 16;
      break;
    default:
      return std::unexpected(std::string("PSD sample depth unsupported"));
  }
  auto len = limits::checked_image_byte_len(width, height, bpp);
  if (!len) return std::unexpected(std::move(len.error()));
  if (*len > kPsdLayerByteLimit)
    return std::unexpected(std::string("PSD layer exceeds allocation limit"));
  return *len;
}

}  // namespace orvo::engine::codecs
