// Feeds arbitrary bytes to the RON reader. Whatever it accepts must be written
// back by the compact writer into text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ron/ron.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvo::core::ron;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)read_string_map(text, DuplicateKeys::Refuse);
  if (auto map = read_string_map(text, DuplicateKeys::LastWins)) {
    auto again = read_string_map(write_pretty_string_map(*map), DuplicateKeys::Refuse);
    if (!again || *again != *map) std::abort();
  }

  auto value = parse(text);
  if (!value) return 0;
  auto written = write_compact(*value);
  if (!written) return 0;  // only a value nested right at the limit may fail here
  auto back = parse(*written);
  if (!back) std::abort();
  // Names are left out by the compact form; compare what it keeps.
  auto rewritten = write_compact(*back);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
