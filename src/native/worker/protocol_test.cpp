#include "native/worker/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <fmt/format.h>

namespace orvo::native::raw_worker {
namespace {

std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A whole reply: header for `payload`, then the payload.
std::vector<uint8_t> reply(Op op, ReplyKind kind, const std::vector<uint8_t>& payload) {
  return concat(encode_header(op, kind, payload.size()), payload);
}

std::vector<uint8_t> decode_reply(uint32_t w, uint32_t h, uint32_t flags, size_t samples) {
  std::vector<uint8_t> payload = u32s({w, h, flags});
  payload.resize(payload.size() + samples * 2, 0x42);
  return reply(Op::DecodeEncoded, ReplyKind::Result, payload);
}

pipeline::RawIdentity usable_identity() {
  pipeline::RawIdentity id;
  id.status = pipeline::kRawUsable;
  id.make = "Orvo";
  id.model = "Test Camera";
  id.raw_width = 80;
  id.raw_height = 56;
  id.active_width = 80;
  id.active_height = 56;
  id.crop_x = 4;
  id.crop_width = 70;
  id.crop_height = 44;
  id.orientation = 8;
  id.output_width = 44;
  id.output_height = 70;
  id.flip = 5;
  return id;
}

TEST(RawWorkerProtocol, RepliesRoundTrip) {
  {
    const pipeline::RawIdentity id = usable_identity();
    const auto bytes = encode_identity(id);
    MemorySource src(bytes);
    auto got = read_identify_reply(src);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->make, "Orvo");
    EXPECT_EQ(got->model, "Test Camera");
    EXPECT_EQ(got->crop_x, 4u);
    EXPECT_EQ(got->orientation, 8);
    EXPECT_EQ(got->output_height, 70u);
    EXPECT_EQ(got->flip, 5);
  }
  {
    auto bytes = encode_decode_prefix(Op::DecodeEncoded, 3, 2, true);
    std::vector<uint16_t> px(18);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 3000);
    const auto* b = reinterpret_cast<const uint8_t*>(px.data());
    bytes.insert(bytes.end(), b, b + px.size() * 2);
    MemorySource src(bytes);
    auto got = read_decode_reply(src, Op::DecodeEncoded);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->width, 3u);
    EXPECT_EQ(got->height, 2u);
    EXPECT_TRUE(got->standard_srgb);
    EXPECT_EQ(got->samples, px);
  }
  {
    pipeline::RawCaptureSummary s;
    s.flags = 5;
    s.width = 80;
    s.iso = 200;
    s.texts = {'C', 0, 0, 0, 0};
    pipeline::RawImageSize size{70, 44, true, 6};
    for (const auto& with : {std::optional<pipeline::RawImageSize>(size), std::optional<pipeline::RawImageSize>()}) {
      const auto bytes = encode_metadata(s, with);
      MemorySource src(bytes);
      auto got = read_metadata_reply(src);
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(got->summary.iso, 200u);
      EXPECT_EQ(got->summary.texts, s.texts);
      ASSERT_EQ(got->size.has_value(), with.has_value());
      if (with) {
        EXPECT_EQ(got->size->width, 70u);
        EXPECT_EQ(got->size->orientation, 6);
      }
    }
  }
  {
    pipeline::RawColourInfo info;
    info.cam_mul = {2.0f, 1.0f, 1.5f, 0.0f};
    info.cam_xyz[2][1] = -0.25f;
    info.colors = 3;
    info.flip = 6;
    info.matrix_valid = 1;
    const auto bytes = encode_colour_info(info);
    MemorySource src(bytes);
    auto got = read_colour_reply(src);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->cam_mul, info.cam_mul);
    EXPECT_EQ(got->cam_xyz, info.cam_xyz);
    EXPECT_EQ(got->flip, 6);
  }
}

TEST(RawWorkerProtocol, RefusalsCarryTheirTextCleaned) {
  struct Case {
    std::string sent;
    std::string received;
  };
  const Case cases[] = {
      {"This RAW image is too large to open safely: Orvo X", "This RAW image is too large to open safely: Orvo X"},
      {"tab\there\nline", "tab here line"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string(5000, 'a'), std::string(4096, 'a')},
      // A character is never cut in half at the limit.
      {std::string(4095, 'a') + "\xC3\xA9", std::string(4095, 'a')},
  };
  for (const Case& c : cases) {
    const auto bytes = encode_refusal(Op::Metadata, c.sent);
    MemorySource src(bytes);
    auto got = read_metadata_reply(src);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().refusal);
    EXPECT_EQ(got.error().text, c.received);
  }
}

// Every malformed reply is refused as malformed, never taken as a value or a refusal.
TEST(RawWorkerProtocol, MalformedRepliesAreRefused) {
  using Read = std::function<bool(ReplySource&)>;
  const Read decode = [](ReplySource& s) {
    auto r = read_decode_reply(s, Op::DecodeEncoded);
    return !r && !r.error().refusal;
  };
  const Read linear = [](ReplySource& s) {
    auto r = read_decode_reply(s, Op::DecodeLinear);
    return !r && !r.error().refusal;
  };
  const Read identify = [](ReplySource& s) {
    auto r = read_identify_reply(s);
    return !r && !r.error().refusal;
  };
  const Read metadata = [](ReplySource& s) {
    auto r = read_metadata_reply(s);
    return !r && !r.error().refusal;
  };
  const Read colour = [](ReplySource& s) {
    auto r = read_colour_reply(s);
    return !r && !r.error().refusal;
  };

  auto header_with = [](size_t at, uint32_t value) {
    auto h = decode_reply(1, 1, 0, 3);
    std::memcpy(h.data() + at, &value, 4);
    return h;
  };
  auto identity_bytes = [](const std::function<void(pipeline::RawIdentity&)>& change) {
    pipeline::RawIdentity id = usable_identity();
    change(id);
    return encode_identity(id);
  };
  std::vector<uint8_t> meta_texts = u32s({0, 0, 0, 0, 0, 0, 1025});
  meta_texts.resize(meta_texts.size() + 1025, 'a');
  meta_texts = concat(meta_texts, u32s({0}));
  pipeline::RawColourInfo five;
  five.colors = 5;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Read read;
  };
  const Case cases[] = {
      {"nothing", {}, decode},
      {"half a header", std::vector<uint8_t>(12, 0), decode},
      {"bad magic", header_with(0, 0x12345678), decode},
      {"unknown version", header_with(4, 2), decode},
      {"another operation", header_with(8, uint32_t(Op::Identify)), decode},
      {"unknown kind", header_with(12, 2), decode},
      {"oversize image", concat(encode_header(Op::DecodeEncoded, ReplyKind::Result, 12 + 20000ull * 20000 * 6),
                                u32s({20000, 20000, 0})),
       decode},
      {"length not matching the sizes", reply(Op::DecodeEncoded, ReplyKind::Result, concat(u32s({2, 2, 0}), std::vector<uint8_t>(10))), decode},
      {"samples cut short", [] { auto b = decode_reply(2, 2, 0, 12); b.resize(b.size() - 1); return b; }(), decode},
      {"bytes after the samples", concat(decode_reply(2, 2, 0, 12), {0}), decode},
      {"unknown flags", decode_reply(1, 1, 2, 3), decode},
      {"linear marked standard", [] { auto b = decode_reply(1, 1, 1, 3); uint32_t op = 3; std::memcpy(b.data() + 8, &op, 4); return b; }(), linear},
      {"zero width with a height", decode_reply(0, 5, 0, 0), decode},
      {"shorter than the sizes", reply(Op::DecodeEncoded, ReplyKind::Result, u32s({1, 1})), decode},
      {"refusal too long", reply(Op::DecodeEncoded, ReplyKind::Refusal, std::vector<uint8_t>(4097, 'a')), decode},
      {"refusal with a control", reply(Op::DecodeEncoded, ReplyKind::Refusal, {'a', 7, 'b'}), decode},
      {"refusal not UTF-8", reply(Op::DecodeEncoded, ReplyKind::Refusal, {'a', 0xC3}), decode},
      {"refusal then more", concat(encode_refusal(Op::DecodeEncoded, "x"), {1}), decode},
      {"identification refusing", encode_refusal(Op::Identify, "no"), identify},
      {"unknown status", identity_bytes([](auto& id) { id.status = 7; }), identify},
      {"make not printable", identity_bytes([](auto& id) { id.make = "Or\x01vo"; }), identify},
      {"make too long", concat(encode_header(Op::Identify, ReplyKind::Result, 4 + 4 + 65),
                               concat(u32s({0, 65}), std::vector<uint8_t>(65, 'a'))),
       identify},
      {"frame over budget", identity_bytes([](auto& id) { id.raw_width = 15000; id.raw_height = 10001; }), identify},
      {"no output size", identity_bytes([](auto& id) { id.output_width = 0; }), identify},
      {"orientation 9", identity_bytes([](auto& id) { id.orientation = 9; }), identify},
      {"identity cut short", [&] { auto b = identity_bytes([](auto&) {}); b.resize(b.size() - 2); return b; }(), identify},
      {"capture texts over 1 KiB", reply(Op::Metadata, ReplyKind::Result, meta_texts), metadata},
      {"size flag 2", reply(Op::Metadata, ReplyKind::Result, u32s({0, 0, 0, 0, 0, 0, 0, 2})), metadata},
      {"orientation 0", reply(Op::Metadata, ReplyKind::Result, u32s({0, 0, 0, 0, 0, 0, 0, 1, 5, 5, 1, 0})), metadata},
      {"payload over 64 KiB", concat(encode_header(Op::Metadata, ReplyKind::Result, 65537), std::vector<uint8_t>(65537)), metadata},
      {"five colours", encode_colour_info(five), colour},
      {"colour cut short", [] { auto b = encode_colour_info({}); b.pop_back(); return b; }(), colour},
  };
  for (const Case& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_TRUE(c.read(src)) << c.what;
  }
}

// A source that claims more bytes than it holds, as a reply file might.
class ClaimingSource final : public ReplySource {
 public:
  ClaimingSource(std::span<const uint8_t> bytes, uint64_t claimed) : inner_(bytes), claimed_(claimed) {}
  bool read_exact(std::span<uint8_t> out) override {
    claimed_ -= std::min<uint64_t>(claimed_, out.size());
    return inner_.read_exact(out);
  }
  bool at_end() override { return inner_.at_end(); }
  uint64_t remaining() const override { return claimed_; }

 private:
  MemorySource inner_;
  uint64_t claimed_;
};

// Sizes past the frame budget are refused before anything is reserved,
// including products that would overflow.
TEST(RawWorkerProtocol, DecodedSizesOverTheBudgetAreRefusedFirst) {
  struct Case {
    uint32_t w, h;
  };
  for (const Case& c : {Case{20000, 20000}, Case{15000, 10001}, Case{0xFFFFFFFF, 0xFFFFFFFF}}) {
    const uint64_t length = 12 + uint64_t(c.w) * c.h * 6;  // wraps for the last case; it does not matter
    const auto bytes = concat(encode_header(Op::DecodeEncoded, ReplyKind::Result, length), u32s({c.w, c.h, 0}));
    ClaimingSource src(bytes, bytes.size() + length - 12);
    auto got = read_decode_reply(src, Op::DecodeEncoded);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, fmt::format("decoded size {}x{} exceeds the frame budget", c.w, c.h));
  }
}

TEST(RawWorkerProtocol, FailedIdentificationKeepsOnlyItsStatus) {
  pipeline::RawIdentity id = usable_identity();
  id.status = pipeline::kRawTooLarge;
  id.make = "\x01";  // ignored with the rest
  const auto bytes = encode_identity(id);
  MemorySource src(bytes);
  auto got = read_identify_reply(src);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, pipeline::kRawTooLarge);
  EXPECT_TRUE(got->make.empty());
  EXPECT_EQ(got->output_width, 0u);
}

TEST(RawWorkerProtocol, EmptyDecodeResult) {
  const auto bytes = encode_decode_prefix(Op::DecodeLinear, 0, 0, false);
  MemorySource src(bytes);
  auto got = read_decode_reply(src, Op::DecodeLinear);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->samples.empty());
  EXPECT_EQ(got->width, 0u);
}

TEST(RawWorkerProtocol, OperationNames) {
  for (Op op : {Op::Identify, Op::DecodeEncoded, Op::DecodeLinear, Op::Metadata, Op::ColourInfo}) {
    EXPECT_EQ(op_from_name(op_name(op)), op);
  }
  EXPECT_FALSE(op_from_name("decode").has_value());
}

}  // namespace
}  // namespace orvo::native::raw_worker
