// Fuzzes RAW identification and decoding from memory.
#include <cstdint>
#include <exception>

#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvo::pipeline::RawIdentity id = orvo::pipeline::identify_raw(data, size);
  // Decode only frames that fit the fuzzer's memory limit.
  if (id.status != orvo::pipeline::kRawUsable || uint64_t(id.raw_width) * id.raw_height > 4'000'000) {
    return 0;
  }
  for (int mode : {0, 1}) {
    uint32_t w = 0, h = 0;
    try {
      (void)orvo::pipeline::decode_raw_to_rgb16(data, size, w, h, mode);
    } catch (const std::exception&) {
      // A refusal is a valid answer.
    }
  }
  return 0;
}
