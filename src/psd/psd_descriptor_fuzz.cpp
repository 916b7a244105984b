// Fuzz target: the action-descriptor reader, then the writer over whatever
// was read.

#include <cstddef>
#include <cstdint>
#include <span>

#include "psd/descriptor.h"
#include "psd/reader.h"
#include "psd/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvo::psd::Reader reader(std::span<const std::uint8_t>(data, size));
  auto d = orvo::psd::read_descriptor(reader);
  if (!d) return 0;
  orvo::psd::Writer writer;
  if (orvo::psd::write_versioned_descriptor(writer, *d)) {
    const auto bytes = writer.take();
    orvo::psd::Reader again(bytes);
    (void)orvo::psd::read_versioned_descriptor(again);
  }
  return 0;
}
