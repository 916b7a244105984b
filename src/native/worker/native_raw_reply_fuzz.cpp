// Fuzzes the editor's reading of RAW worker replies: whatever a worker
// sends, each reader returns a value within the limits, a refusal or a
// malformed-reply failure, and never crashes or over-allocates. The first
// byte picks the operation; the rest is the reply.
#include <cstdint>
#include <span>

#include "native/worker/protocol.h"

namespace rw = orvo::native::raw_worker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  rw::MemorySource src(std::span(data + 1, size - 1));
  switch (data[0] % 5) {
    case 0: {
      const auto r = rw::read_identify_reply(src);
      if (r && r->status == orvo::pipeline::kRawUsable &&
          (uint64_t(r->output_width) * r->output_height > rw::kMaxFramePixels || r->orientation > 8)) {
        __builtin_trap();
      }
      break;
    }
    case 1:
    case 2: {
      const rw::Op op = data[0] % 5 == 1 ? rw::Op::DecodeEncoded : rw::Op::DecodeLinear;
      const auto r = rw::read_decode_reply(src, op);
      if (r && r->samples.size() != uint64_t(r->width) * r->height * 3) __builtin_trap();
      break;
    }
    case 3: {
      const auto r = rw::read_metadata_reply(src);
      if (r && r->summary.texts.size() > rw::kMaxCaptureTexts) __builtin_trap();
      break;
    }
    default:
      (void)rw::read_colour_reply(src);
      break;
  }
  return 0;
}
