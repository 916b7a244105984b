// Fuzz target: the PSD/PSB reader entry over arbitrary bytes, with a memory
// budget as the editor passes one.

#include <cstddef>
#include <cstdint>
#include <span>

#include "psd/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvo::psd::PsdReadOptions options;
  options.memory_limit = 256ull << 20;
  if (size > 0) {
    const std::uint8_t flags = data[size - 1];
    options.propagate_block_errors = flags & 1;
    options.strict = flags & 2;
    options.store_as_image_data = flags & 4;
    options.keep_raw_data = (flags & 0x18) == 0x18;
    options.skip_composite_image_data = (flags & 0x60) == 0x60;
  }
  auto doc = orvo::psd::read_psd(std::span<const std::uint8_t>(data, size), options);
  if (!doc) (void)doc.error().to_string();
  return 0;
}
