// Fuzzes the overlay decoder (PNG under the decode budget) and lays what it
// decodes over a small image.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/export/overlay.h"
#include "engine/export/png_codec.h"

namespace ex = orvo::engine::export_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A smaller budget keeps the fuzzer inside its memory limit.
  ex::PngDecodeLimits limits;
  limits.max_width = limits.max_height = 4096;
  limits.max_alloc = 64 * 1024 * 1024;
  auto img = ex::decode_png_rgba8(std::span<const std::uint8_t>(data, size), limits);
  if (!img || img->width == 0 || img->height == 0) return 0;
  std::vector<std::uint16_t> target(7 * 5 * 4, 30000);
  (void)ex::overlay::composite_overlay(target, 7, 5, *img);
  return 0;
}
