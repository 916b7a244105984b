// Fuzzes image loading and pyramid building from a file.
#include <stb_image.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "native/engine/pyramid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep memory within the fuzzer's limit: very large (valid) headers are the
  // decode budget's business, which the unit tests cover.
  int w = 0, h = 0, c = 0;
  if (size < (1u << 31) && stbi_info_from_memory(data, int(size), &w, &h, &c) &&
      int64_t(w) * h > 4'000'000) {
    return 0;
  }
  static const std::string path = "/tmp/orvo-native-image-fuzz-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const uint64_t handle = orvo::pipeline::create_pyramid_from_path(path, 64);
  if (handle != 0) {
    const auto meta = orvo::pipeline::get_pyramid_meta(handle);
    for (uint32_t level = 0; level < meta.level_count; ++level) {
      const auto lm = orvo::pipeline::get_level_meta(handle, level);
      (void)orvo::pipeline::get_tile(handle, level, lm.tiles_x - 1, lm.tiles_y - 1);
    }
    (void)orvo::pipeline::compute_pyramid_histogram(handle, 3);
    orvo::pipeline::drop_pyramid(handle);
  }
  return 0;
}
