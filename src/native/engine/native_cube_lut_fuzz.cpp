// Fuzzes the .cube parser and converter.
#include <cstdint>
#include <exception>
#include <string_view>

#include "native/engine/lut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto lut = orvo::pipeline::parse_cube_text(
        std::string_view(reinterpret_cast<const char*>(data), size));
    (void)orvo::pipeline::lut_to_rgba8(lut);
  } catch (const std::exception&) {
    // Refusals are answers.
  }
  return 0;
}
