#pragma once
// The reply format of the RAW worker: what orvo-raw-worker writes to its
// reply descriptor and what the editor accepts back. The worker runs LibRaw,
// so nothing it sends is trusted: every reader here checks magic, version,
// operation, kind, each length against the request's own limits and the
// exact end of the reply, and refuses anything else.
//
// A reply is one header followed by its payload, in host byte order (the
// worker is always a program of the same build on the same machine):
//   magic u32, version u32, operation u32, kind u32, payload length u64
// A refusal's payload is its UTF-8 text (at most kMaxRefusalText bytes, no
// control characters): the text the in-process operation would have thrown.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/engine/raw_identify.h"

namespace orvo::native::raw_worker {

inline constexpr uint32_t kMagic = 0x5752564F;  // "OVRW"
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kMaxRefusalText = 4096;
// Every reply but a decoded image is small.
inline constexpr uint64_t kMaxSmallPayload = 64 * 1024;
inline constexpr size_t kMaxCaptureTexts = 1024;
inline constexpr size_t kMaxIdentityText = 64;
// The engine's RAW frame budget (pipeline::kMaxRawFramePixels): no decoded
// image or usable identity is larger.
inline constexpr uint64_t kMaxFramePixels = 150'000'000;

enum class Op : uint32_t {
  Identify = 1,       // bytes -> RawIdentity
  DecodeEncoded = 2,  // bytes -> display-encoded 16-bit RGB and its sRGB flag
  DecodeLinear = 3,   // bytes -> scene-linear 16-bit RGB
  Metadata = 4,       // path -> capture summary and, when readable, the image size
  ColourInfo = 5,     // path -> colour data
};

enum class ReplyKind : uint32_t { Result = 0, Refusal = 1 };

// The largest whole reply an operation may send.
constexpr uint64_t max_reply_size(Op op) {
  const bool image = op == Op::DecodeEncoded || op == Op::DecodeLinear;
  return kHeaderSize + (image ? 12 + kMaxFramePixels * 3 * sizeof(uint16_t) : kMaxSmallPayload);
}

// The operation's name on the worker's command line.
std::string_view op_name(Op op);
std::optional<Op> op_from_name(std::string_view name);

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool standard_srgb = false;
  std::vector<uint16_t> samples;  // width * height * 3; empty when nothing was decoded
};

struct MetadataReply {
  pipeline::RawCaptureSummary summary;
  std::optional<pipeline::RawImageSize> size;
};

// ---- Worker side: encoding ----

std::vector<uint8_t> encode_header(Op op, ReplyKind kind, uint64_t payload_length);
// The text is cut to kMaxRefusalText bytes at a character boundary and its
// control characters become spaces.
std::vector<uint8_t> encode_refusal(Op op, std::string_view text);
std::vector<uint8_t> encode_identity(const pipeline::RawIdentity& id);
std::vector<uint8_t> encode_metadata(const pipeline::RawCaptureSummary& summary,
                                     const std::optional<pipeline::RawImageSize>& size);
std::vector<uint8_t> encode_colour_info(const pipeline::RawColourInfo& info);
// Header and fixed part of a decode result; width * height * 3 samples follow.
std::vector<uint8_t> encode_decode_prefix(Op op, uint32_t width, uint32_t height, bool standard_srgb);

// ---- Editor side: reading ----

// Where a reply is read from: the worker's reply file, or memory in tests and fuzzing.
class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // Fills all of `out`, or returns false (end of data, time out or error).
  virtual bool read_exact(std::span<uint8_t> out) = 0;
  // True when the data ends here.
  virtual bool at_end() = 0;
  // The bytes not read yet.
  virtual uint64_t remaining() const = 0;
};

class MemorySource final : public ReplySource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool read_exact(std::span<uint8_t> out) override;
  bool at_end() override { return pos_ == bytes_.size(); }
  uint64_t remaining() const override { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Why a reply was not taken: the operation's own refusal (its text, to be
// shown as the in-process operation would have), or a malformed reply.
struct ReplyFailure {
  bool refusal = false;
  std::string text;  // the refusal text, or what is wrong with the reply
};

template <class T>
using Parsed = std::expected<T, ReplyFailure>;

Parsed<pipeline::RawIdentity> read_identify_reply(ReplySource& src);
// `op` is DecodeEncoded or DecodeLinear.
Parsed<DecodedImage> read_decode_reply(ReplySource& src, Op op);
Parsed<MetadataReply> read_metadata_reply(ReplySource& src);
Parsed<pipeline::RawColourInfo> read_colour_reply(ReplySource& src);

}  // namespace orvo::native::raw_worker
