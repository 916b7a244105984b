// Fuzzes the profile check and parse, the description and the working-profile
// test on mutated profiles, and converts a few pixels through what parses.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/image_open/icc_profile.h"

namespace io = orvo::engine::image_open;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)io::is_working_icc_profile(bytes, false);
  (void)io::is_working_icc_profile(bytes, true);
  if (auto summary = io::describe_icc_profile(bytes)) (void)io::profile_label(summary->description);
  std::vector<std::uint8_t> px = {10, 10, 10, 255, 200, 200, 200, 0, 1, 2, 3, 4};
  (void)io::convert_to_working_space(bytes, px, io::SampleDepth::Eight, false);
  return 0;
}
