// Fuzz target: the engine-data parser, then the serializer and a second
// parse of its output.

#include <cstddef>
#include <cstdint>
#include <span>

#include "psd/engine_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = orvo::psd::parse_engine_data(std::span<const std::uint8_t>(data, size));
  if (!v) return 0;
  const auto bytes = orvo::psd::serialize_engine_data(*v);
  // Not every tree survives a second parse (NaN numbers have no text form
  // the parser reads back), so the second parse is only exercised.
  (void)orvo::psd::parse_engine_data(bytes);
  return 0;
}
