#include "native/worker/protocol.h"

#include <array>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "core/utf8.h"
#include "native/engine/raw_open.h"

namespace orvo::native::raw_worker {
namespace {

static_assert(kMaxFramePixels == pipeline::kMaxRawFramePixels);

class Writer {
 public:
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void i32(int32_t v) { raw(&v, sizeof v); }
  void u64(uint64_t v) { raw(&v, sizeof v); }
  void f32(float v) { raw(&v, sizeof v); }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  std::vector<uint8_t> out;
};

std::vector<uint8_t> framed(Op op, ReplyKind kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = encode_header(op, kind, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

ReplyFailure malformed(std::string why) { return ReplyFailure{false, std::move(why)}; }

// Reads fixed-size fields from a payload already held in memory.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool u32(uint32_t& v) { return raw(&v, sizeof v); }
  bool i32(int32_t& v) { return raw(&v, sizeof v); }
  bool f32(float& v) { return raw(&v, sizeof v); }
  bool text(std::string& s, size_t limit) {
    uint32_t n = 0;
    if (!u32(n) || n > limit || n > bytes_.size() - pos_) return false;
    s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool raw(void* p, size_t n) {
    if (n > bytes_.size() - pos_) return false;
    if (n == 0) return true;  // `p` may be an empty vector's null data
    std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

struct Header {
  ReplyKind kind = ReplyKind::Result;
  uint64_t length = 0;
};

std::expected<Header, ReplyFailure> read_header(ReplySource& src, Op op) {
  std::array<uint8_t, kHeaderSize> h{};
  if (!src.read_exact(h)) return std::unexpected(malformed("the reply is missing or shorter than its header"));
  uint32_t magic = 0, version = 0, got_op = 0, kind = 0;
  uint64_t length = 0;
  std::memcpy(&magic, h.data(), 4);
  std::memcpy(&version, h.data() + 4, 4);
  std::memcpy(&got_op, h.data() + 8, 4);
  std::memcpy(&kind, h.data() + 12, 4);
  std::memcpy(&length, h.data() + 16, 8);
  if (magic != kMagic) return std::unexpected(malformed("bad magic"));
  if (version != kVersion) return std::unexpected(malformed(fmt::format("unknown version {}", version)));
  if (got_op != static_cast<uint32_t>(op)) {
    return std::unexpected(malformed(fmt::format("answers operation {} instead of {}", got_op,
                                                 static_cast<uint32_t>(op))));
  }
  if (kind > 1) return std::unexpected(malformed(fmt::format("unknown reply kind {}", kind)));
  // Nothing is reserved for a payload that is not all there, nor taken with more after it.
  if (length != src.remaining()) {
    return std::unexpected(malformed(fmt::format("payload length {} does not match the {} bytes sent", length,
                                                 src.remaining())));
  }
  return Header{static_cast<ReplyKind>(kind), length};
}

bool text_acceptable(std::string_view s) {
  if (!core::valid_utf8(s)) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Reads a small payload whole, then requires the reply to end there.
std::expected<std::vector<uint8_t>, ReplyFailure> read_small_payload(ReplySource& src, uint64_t length,
                                                                     uint64_t limit) {
  if (length > limit) {
    return std::unexpected(malformed(fmt::format("payload of {} bytes exceeds {}", length, limit)));
  }
  std::vector<uint8_t> payload(static_cast<size_t>(length));
  if (!src.read_exact(payload)) return std::unexpected(malformed("the reply ends inside its payload"));
  if (!src.at_end()) return std::unexpected(malformed("bytes follow the reply"));
  return payload;
}

// The refusal branch shared by every operation.
ReplyFailure read_refusal(ReplySource& src, uint64_t length) {
  auto payload = read_small_payload(src, length, kMaxRefusalText);
  if (!payload) return payload.error();
  std::string text(payload->begin(), payload->end());
  if (!text_acceptable(text)) return malformed("the refusal text is not clean UTF-8");
  return ReplyFailure{true, std::move(text)};
}

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

}  // namespace

std::string_view op_name(Op op) {
  switch (op) {
    case Op::Identify:
      return "identify";
    case Op::DecodeEncoded:
      return "decode-encoded";
    case Op::DecodeLinear:
      return "decode-linear";
    case Op::Metadata:
      return "metadata";
    case Op::ColourInfo:
      return "colour-info";
  }
  return "unknown";
}

std::optional<Op> op_from_name(std::string_view name) {
  for (Op op : {Op::Identify, Op::DecodeEncoded, Op::DecodeLinear, Op::Metadata, Op::ColourInfo}) {
    if (op_name(op) == name) return op;
  }
  return std::nullopt;
}

std::vector<uint8_t> encode_header(Op op, ReplyKind kind, uint64_t payload_length) {
  Writer w;
  w.u32(kMagic);
  w.u32(kVersion);
  w.u32(static_cast<uint32_t>(op));
  w.u32(static_cast<uint32_t>(kind));
  w.u64(payload_length);
  return std::move(w.out);
}

std::vector<uint8_t> encode_refusal(Op op, std::string_view text) {
  std::string clean;
  clean.reserve(std::min(text.size(), kMaxRefusalText));
  size_t i = 0;
  while (i < text.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    const auto* end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
    size_t len = 1;
    char32_t replacement = 0;
    if (*p >= 0x80) {
      len = core::utf8_sequence_length(p, end);
      if (len == 0) {
        len = 1;
        replacement = U'\uFFFD';
      }
    } else if (*p < 0x20 || *p == 0x7F) {
      replacement = U' ';
    }
    std::string piece;
    if (replacement != 0) {
      core::append_utf8(piece, replacement);
    } else {
      piece.assign(text.data() + i, len);
    }
    if (clean.size() + piece.size() > kMaxRefusalText) break;
    clean += piece;
    i += len;
  }
  return framed(op, ReplyKind::Refusal, std::vector<uint8_t>(clean.begin(), clean.end()));
}

std::vector<uint8_t> encode_identity(const pipeline::RawIdentity& id) {
  Writer w;
  w.u32(id.status);
  w.text(std::string_view(id.make).substr(0, kMaxIdentityText));
  w.text(std::string_view(id.model).substr(0, kMaxIdentityText));
  for (uint32_t v : {id.raw_width, id.raw_height, id.active_left, id.active_top, id.active_width,
                     id.active_height, id.active_size_width, id.active_size_height, id.crop_x, id.crop_y,
                     id.crop_width, id.crop_height, uint32_t(id.orientation), id.output_width,
                     id.output_height}) {
    w.u32(v);
  }
  w.i32(id.flip);
  return framed(Op::Identify, ReplyKind::Result, w.out);
}

std::vector<uint8_t> encode_metadata(const pipeline::RawCaptureSummary& s,
                                     const std::optional<pipeline::RawImageSize>& size) {
  Writer w;
  for (uint32_t v : {s.flags, s.width, s.height, s.iso, s.aperture_x100, s.focal_length_x10}) w.u32(v);
  w.u32(static_cast<uint32_t>(s.texts.size()));
  w.raw(s.texts.data(), s.texts.size());
  w.u32(size ? 1 : 0);
  if (size) {
    w.u32(size->width);
    w.u32(size->height);
    w.u32(size->has_orientation ? 1 : 0);
    w.u32(size->orientation);
  }
  return framed(Op::Metadata, ReplyKind::Result, w.out);
}

std::vector<uint8_t> encode_colour_info(const pipeline::RawColourInfo& info) {
  Writer w;
  for (float v : info.cam_mul) w.f32(v);
  for (float v : info.pre_mul) w.f32(v);
  for (const auto& row : info.cam_xyz)
    for (float v : row) w.f32(v);
  w.u32(info.colors);
  w.i32(info.flip);
  w.u32(info.matrix_valid);
  return framed(Op::ColourInfo, ReplyKind::Result, w.out);
}

std::vector<uint8_t> encode_decode_prefix(Op op, uint32_t width, uint32_t height, bool standard_srgb) {
  const uint64_t samples_bytes = uint64_t(width) * height * 3 * sizeof(uint16_t);
  std::vector<uint8_t> out = encode_header(op, ReplyKind::Result, 12 + samples_bytes);
  Writer w;
  w.u32(width);
  w.u32(height);
  w.u32(standard_srgb ? 1 : 0);
  out.insert(out.end(), w.out.begin(), w.out.end());
  return out;
}

bool MemorySource::read_exact(std::span<uint8_t> out) {
  if (out.size() > bytes_.size() - pos_) {
    pos_ = bytes_.size();
    return false;
  }
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size());
  pos_ += out.size();
  return true;
}

Parsed<pipeline::RawIdentity> read_identify_reply(ReplySource& src) {
  auto header = read_header(src, Op::Identify);
  if (!header) return std::unexpected(header.error());
  // Identification never refuses: every failure is a status.
  if (header->kind != ReplyKind::Result) return std::unexpected(malformed("identification sent a refusal"));
  auto payload = read_small_payload(src, header->length, kMaxSmallPayload);
  if (!payload) return std::unexpected(payload.error());
  Fields f(*payload);
  pipeline::RawIdentity id;
  uint32_t orientation = 0;
  bool ok = f.u32(id.status) && f.text(id.make, kMaxIdentityText) && f.text(id.model, kMaxIdentityText);
  for (uint32_t* v : {&id.raw_width, &id.raw_height, &id.active_left, &id.active_top, &id.active_width,
                      &id.active_height, &id.active_size_width, &id.active_size_height, &id.crop_x,
                      &id.crop_y, &id.crop_width, &id.crop_height, &orientation, &id.output_width,
                      &id.output_height}) {
    ok = ok && f.u32(*v);
  }
  ok = ok && f.i32(id.flip);
  if (!ok || !f.done()) return std::unexpected(malformed("identity fields do not match their length"));
  if (id.status > pipeline::kRawUnexpected) {
    return std::unexpected(malformed(fmt::format("unknown identification status {}", id.status)));
  }
  if (id.status != pipeline::kRawUsable) {
    // Only the status counts for a file that cannot be decoded.
    pipeline::RawIdentity failed;
    failed.status = id.status;
    return failed;
  }
  if (!printable_ascii(id.make) || !printable_ascii(id.model)) {
    return std::unexpected(malformed("make or model is not printable ASCII"));
  }
  const uint64_t frame = uint64_t(id.raw_width) * id.raw_height;
  const uint64_t out = uint64_t(id.output_width) * id.output_height;
  if (frame == 0 || frame > kMaxFramePixels || out == 0 || out > kMaxFramePixels) {
    return std::unexpected(malformed("a usable identity has sizes outside the frame budget"));
  }
  if (orientation > 8) return std::unexpected(malformed("orientation is outside 0..8"));
  id.orientation = static_cast<uint8_t>(orientation);
  return id;
}

Parsed<DecodedImage> read_decode_reply(ReplySource& src, Op op) {
  if (op != Op::DecodeEncoded && op != Op::DecodeLinear) {
    return std::unexpected(malformed("not a decode operation"));
  }
  auto header = read_header(src, op);
  if (!header) return std::unexpected(header.error());
  if (header->kind == ReplyKind::Refusal) return std::unexpected(read_refusal(src, header->length));
  if (header->length < 12) return std::unexpected(malformed("decode result is shorter than its sizes"));
  std::array<uint8_t, 12> fixed{};
  if (!src.read_exact(fixed)) return std::unexpected(malformed("the reply ends inside its payload"));
  DecodedImage image;
  uint32_t flags = 0;
  std::memcpy(&image.width, fixed.data(), 4);
  std::memcpy(&image.height, fixed.data() + 4, 4);
  std::memcpy(&flags, fixed.data() + 8, 4);
  if (flags > 1 || (flags == 1 && op == Op::DecodeLinear)) {
    return std::unexpected(malformed(fmt::format("unknown decode flags {}", flags)));
  }
  image.standard_srgb = flags == 1;
  const uint64_t pixels = uint64_t(image.width) * image.height;
  if (pixels == 0) {
    // Nothing decoded: both sizes zero and no samples.
    if (image.width != 0 || image.height != 0 || header->length != 12 || image.standard_srgb) {
      return std::unexpected(malformed("an empty decode result carries sizes or samples"));
    }
    if (!src.at_end()) return std::unexpected(malformed("bytes follow the reply"));
    return DecodedImage{};
  }
  if (pixels > kMaxFramePixels) {
    return std::unexpected(malformed(fmt::format("decoded size {}x{} exceeds the frame budget",
                                                 image.width, image.height)));
  }
  const uint64_t count = pixels * 3;
  if (header->length != 12 + count * sizeof(uint16_t)) {
    return std::unexpected(malformed("decode result length does not match its sizes"));
  }
  // Grow the buffer as the samples arrive, so a reply that promises more than
  // it sends never makes the editor commit the whole size.
  try {
    image.samples.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(malformed("no memory for the decoded image"));
  }
  constexpr size_t kChunk = size_t(1) << 24;  // samples
  while (image.samples.size() < count) {
    const size_t at = image.samples.size();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, count - at));
    image.samples.resize(at + n);
    if (!src.read_exact(std::span(reinterpret_cast<uint8_t*>(image.samples.data() + at), n * 2))) {
      return std::unexpected(malformed("the reply ends inside its samples"));
    }
  }
  if (!src.at_end()) return std::unexpected(malformed("bytes follow the reply"));
  return image;
}

Parsed<MetadataReply> read_metadata_reply(ReplySource& src) {
  auto header = read_header(src, Op::Metadata);
  if (!header) return std::unexpected(header.error());
  if (header->kind == ReplyKind::Refusal) return std::unexpected(read_refusal(src, header->length));
  auto payload = read_small_payload(src, header->length, kMaxSmallPayload);
  if (!payload) return std::unexpected(payload.error());
  Fields f(*payload);
  MetadataReply m;
  pipeline::RawCaptureSummary& s = m.summary;
  uint32_t text_len = 0;
  bool ok = f.u32(s.flags) && f.u32(s.width) && f.u32(s.height) && f.u32(s.iso) && f.u32(s.aperture_x100) &&
            f.u32(s.focal_length_x10) && f.u32(text_len) && text_len <= kMaxCaptureTexts;
  if (ok) {
    s.texts.resize(text_len);
    ok = f.raw(s.texts.data(), text_len);
  }
  uint32_t has_size = 0;
  ok = ok && f.u32(has_size) && has_size <= 1;
  if (ok && has_size == 1) {
    pipeline::RawImageSize size;
    uint32_t has_orientation = 0;
    uint32_t orientation = 0;
    ok = f.u32(size.width) && f.u32(size.height) && f.u32(has_orientation) && f.u32(orientation) &&
         has_orientation <= 1 && orientation >= 1 && orientation <= 8;
    size.has_orientation = has_orientation == 1;
    size.orientation = static_cast<uint8_t>(orientation);
    m.size = size;
  }
  if (!ok || !f.done()) return std::unexpected(malformed("metadata fields do not match their length"));
  return m;
}

Parsed<pipeline::RawColourInfo> read_colour_reply(ReplySource& src) {
  auto header = read_header(src, Op::ColourInfo);
  if (!header) return std::unexpected(header.error());
  if (header->kind == ReplyKind::Refusal) return std::unexpected(read_refusal(src, header->length));
  auto payload = read_small_payload(src, header->length, kMaxSmallPayload);
  if (!payload) return std::unexpected(payload.error());
  Fields f(*payload);
  pipeline::RawColourInfo info;
  bool ok = true;
  for (float& v : info.cam_mul) ok = ok && f.f32(v);
  for (float& v : info.pre_mul) ok = ok && f.f32(v);
  for (auto& row : info.cam_xyz)
    for (float& v : row) ok = ok && f.f32(v);
  uint32_t valid = 0;
  ok = ok && f.u32(info.colors) && f.i32(info.flip) && f.u32(valid);
  if (!ok || !f.done()) return std::unexpected(malformed("colour fields do not match their length"));
  if (info.colors > 4 || valid > 1) return std::unexpected(malformed("colour count or matrix flag out of range"));
  info.matrix_valid = static_cast<uint8_t>(valid);
  return info;
}

}  // namespace orvo::native::raw_worker
