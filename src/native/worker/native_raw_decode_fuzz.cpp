// Fuzzes the isolated RAW operations end to end: identification and, for
// frames that fit, both decodes of a mutated file, each in its own worker.
// LibRaw's own faults (crashes, hangs) must come back as refusals; this
// process must never crash. The worker is built beside this program.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "native/worker/client.h"

namespace rw = orvo::native::raw_worker;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // For the workers only (this process read its options at start): a LibRaw
  // crash ends the worker by its signal, quietly, instead of a sanitizer
  // report, and a huge allocation fails instead of aborting.
  setenv("ASAN_OPTIONS",
         "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0:"
         "allocator_may_return_null=1:max_allocation_size_mb=1024",
         1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rw::Limits limits;
  limits.deadline = std::chrono::seconds(4);
  const std::span<const uint8_t> bytes(data, size);
  const orvo::pipeline::RawIdentity id = rw::identify_raw(bytes, limits);
  // Decode only frames that keep the fuzzing run quick.
  if (id.status != orvo::pipeline::kRawUsable || uint64_t(id.raw_width) * id.raw_height > 4'000'000) return 0;
  for (auto mode : {orvo::pipeline::RawToneMode::DisplayEncoded, orvo::pipeline::RawToneMode::SceneLinear}) {
    const auto image = rw::decode_raw(bytes, mode, limits);
    if (image && image->samples.size() != uint64_t(image->width) * image->height * 3) __builtin_trap();
  }
  return 0;
}
