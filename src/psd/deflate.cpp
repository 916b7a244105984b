#include "psd/deflate.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "psd/image_data.h"

namespace orvo::psd {
namespace {
[[noreturn]] void zlib_invariant(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}
}  // namespace

std::vector<std::uint8_t> deflate_compress(std::span<const std::uint8_t> input) {
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) zlib_invariant("zlib write");
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(input.size())) + 16);
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  int rc = Z_OK;
  while (true) {
    const std::size_t in_chunk = std::min<std::size_t>(input.size() - in_pos, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(input.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_chunk);
    if (out_pos == out.size()) out.resize(out.size() * 2 + 64);
    const std::size_t out_chunk = std::min<std::size_t>(out.size() - out_pos, UINT_MAX);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_chunk);
    const bool last = in_pos + in_chunk == input.size();
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_chunk - zs.avail_in;
    out_pos += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) zlib_invariant(last ? "zlib finish" : "zlib write");
  }
  deflateEnd(&zs);
  out.resize(out_pos);
  return out;
}

std::optional<std::vector<std::uint8_t>> write_data_zip(const RgbaImage& image, std::span<const unsigned> offsets) {
  if (offsets.empty()) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<std::uint8_t> scratch;
  std::size_t total = 0;
  for (unsigned off : offsets) {
    gather_channel_into(image, off, scratch);
    streams.push_back(deflate_compress(scratch));
    total += streams.back().size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& s : streams) out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> write_data_zip_at_depth(const RgbaImage& image,
                                                                 std::span<const unsigned> offsets, unsigned depth) {
  if (depth == 8) return write_data_zip(image, offsets);
  if (depth != 16 && depth != 32) return std::nullopt;
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  if (offsets.empty() || pixels == 0 || image.data.size() < pixels * 4) return std::nullopt;
  for (unsigned off : offsets)
    if (off > 3) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> streams;
  std::size_t total = 0;
  for (unsigned off : offsets) {
    auto samples = gather_channel(image, off);
    auto wide = samples_to_depth(samples, depth);
    streams.push_back(deflate_compress(*wide));
    total += streams.back().size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& s : streams) out.insert(out.end(), s.begin(), s.end());
  return out;
}

struct Inflater::State {
  z_stream zs{};
  std::span<const std::uint8_t> input;
  std::size_t in_pos = 0;
  bool ok = false;
};

Inflater::Inflater(InflateFormat format, std::span<const std::uint8_t> input) : state_(std::make_unique<State>()) {
  state_->input = input;
  state_->ok = inflateInit2(&state_->zs, format == InflateFormat::Zlib ? 15 : -15) == Z_OK;
}

Inflater::~Inflater() {
  if (state_->ok) inflateEnd(&state_->zs);
}

std::size_t Inflater::consumed() const { return state_->in_pos; }

std::expected<std::size_t, InflateError> Inflater::read(std::span<std::uint8_t> out) {
  const InflateError corrupt{InflateError::Kind::InvalidInput, "corrupt deflate stream"};
  if (!state_->ok) return std::unexpected(corrupt);
  if (finished_ || out.empty()) return 0;
  State& s = *state_;
  std::size_t produced = 0;
  while (produced == 0) {
    const std::size_t in_chunk = std::min<std::size_t>(s.input.size() - s.in_pos, UINT_MAX);
    const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    s.zs.next_in = const_cast<Bytef*>(s.input.data() + s.in_pos);
    s.zs.avail_in = static_cast<uInt>(in_chunk);
    s.zs.next_out = out.data() + produced;
    s.zs.avail_out = static_cast<uInt>(out_chunk);
    const bool input_done = s.in_pos + in_chunk == s.input.size();
    int rc = inflate(&s.zs, input_done ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t took = in_chunk - s.zs.avail_in;
    s.in_pos += took;
    produced += out_chunk - s.zs.avail_out;
    if (rc == Z_STREAM_END) {
      finished_ = true;
      return produced;
    }
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
      return std::unexpected(corrupt);
    }
    if (produced > 0) return produced;
    if (took == 0 && s.in_pos < s.input.size()) return std::unexpected(corrupt);
    // Nothing produced: either more input is needed or the input is used up.
    if (s.in_pos == s.input.size()) {
      return std::unexpected(InflateError{InflateError::Kind::UnexpectedEof, "incomplete deflate stream"});
    }
  }
  return produced;
}

std::expected<std::size_t, InflateError> inflate_read(Inflater& decoder, std::span<std::uint8_t> out) {
  return decoder.read(out);
}

bool looks_like_zlib(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && (data[0] & 0x0F) == 8 && ((data[0] * 256u + data[1]) % 31u) == 0;
}

std::expected<InflateOutcome, InflateError> inflate_into(InflateFormat format, std::span<const std::uint8_t> input,
                                                         std::span<std::uint8_t> out) {
  Inflater inf(format, input);
  InflateOutcome r;
  while (r.produced < out.size()) {
    auto n = inf.read(out.subspan(r.produced));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    r.produced += *n;
  }
  if (!inf.finished()) {
    // The output is full: see whether the stream ends right here.
    std::uint8_t probe[1];
    auto n = inf.read(std::span<std::uint8_t>(probe, 1));
    if (!n) return std::unexpected(n.error());
  }
  r.ended = inf.finished();
  r.consumed = inf.consumed();
  return r;
}

}  // namespace orvo::psd
