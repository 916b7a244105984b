// Fuzzes building an engine pyramid from an image file, then reads every
// level's last tile and the histogram.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/qor2/pyramid/engine_pyramid.h"
#include "engine/qor2/pyramid/image_reader.h"

namespace qor2 = orvo::engine::qor2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/orvo-engine-pyramid-fuzz-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Keep memory within the fuzzer's limit: a valid header may ask for up to
  // the decoder's 1.2 GB, which the unit tests cover.
  if (auto reader = qor2::open_image_reader(path)) {
    if (auto s = qor2::read_image_size(*reader); s && std::uint64_t{s->width} * s->height > 4'000'000) return 0;
  }
  auto pyramid = qor2::build_engine_pyramid_from_path(path, 128);
  if (pyramid) {
    const auto& p = **pyramid;
    for (std::uint32_t level = 0; level < p.lod.size(); ++level) {
      const auto& l = p.lod[level];
      (void)p.read_tile({p.id, level, l.tiles_across - 1, l.tiles_down - 1});
    }
    (void)p.histogram(3);
  }
  return 0;
}
