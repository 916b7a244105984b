// Reading one ZIP-compressed layer channel: refills of the 64 KiB input buffer
// from the channel's limited view, inflation without flushing, and the checks
// that the channel holds exactly one zlib stream filling its bytes.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/codecs/psd_stream_reader.h"
#include "engine/codecs/psd_stream_try.h"

namespace orvo::engine::codecs {

namespace {

constexpr std::string_view kZipInvalid = "PSD ZIP channel is invalid or truncated";

}  // namespace

PsdResult<std::size_t> ZipChannelStream::read(std::span<std::uint8_t> out) {
  if (finished) return 0;
  if (consumed == filled && !input_ended) {
    const std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(source_.remaining(), kInputBytes));
    auto n = source_.read_some(std::span(input_).first(ask));
    if (!n) return psd_fail(kZipInvalid);
    consumed = 0;
    filled = *n;
    input_ended = *n == 0;
  }
  z_stream_s& z = *inflater_;
  z.next_in = input_.data() + consumed;
  z.avail_in = static_cast<uInt>(filled - consumed);
  // inflate takes at most 4 GiB of output a call; rows are far smaller.
  const std::size_t room = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&z, Z_NO_FLUSH);
  const std::size_t taken = filled - consumed - z.avail_in;
  const std::size_t produced = room - z.avail_out;
  consumed += taken;
  if (rc == Z_STREAM_END) {
    finished = true;
    return produced;
  }
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    if (taken != 0 || produced != 0) return produced;
    return psd_fail(kZipInvalid);
  }
  if (rc == Z_DATA_ERROR && z.msg != nullptr && std::strcmp(z.msg, "incorrect data check") == 0)
    return psd_fail("PSD ZIP checksum does not match its channel data");
  return psd_fail(kZipInvalid);
}

PsdResult<void> ZipChannelStream::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ORVO_PSD_TRY(n, read(out));
    if (*n == 0 && finished) return psd_fail(kZipInvalid);
    out = out.subspan(*n);
  }
  return {};
}

PsdResult<void> ZipChannelStream::finish() {
  while (!finished) {
    std::array<std::uint8_t, 1> scratch{};
    ORVO_PSD_TRY(n, read(scratch));
    if (*n != 0) return psd_fail("PSD ZIP expands beyond the channel bounds");
  }
  if (consumed < filled) return psd_fail("PSD ZIP channel has trailing data");
  if (source_.remaining() == 0) return {};
  std::array<std::uint8_t, 1> spare{};
  auto n = source_.read_some(spare);
  if (!n) return psd_fail(kZipInvalid);
  if (*n != 0) return psd_fail("PSD ZIP channel has trailing data");
  return {};
}

}  // namespace orvo::engine::codecs
