// Runs the flat PSD open over arbitrary bytes written to a temporary file:
// the routing, the stream decode with its workers, the native merged-image
// reader and the codec path with folder folding. Inputs that declare more
// pixels than a fuzzing process may hold are left out; the limits of the open
// itself are tested by the unit tests.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_core/host/host.h"
#include "engine/codecs/psd_flat_open.h"
#include "engine/codecs/psd_open_file.h"
#include "engine/codecs/psd_stream_inspect.h"

namespace {

constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t kMaxFuzzLayerBytes = std::uint64_t{256} << 20;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Whether decoding the input could need more memory than the fuzzer allows.
bool too_large(const std::uint8_t* data, std::size_t size) {
  using namespace orvo::engine::codecs;
  if (size < 26) return false;
  if (std::uint64_t{be32(data + 14)} * be32(data + 18) > kMaxFuzzPixels) return true;
  CapturedPsdReader reader(std::span<const std::uint8_t>(data, size), {});
  auto header = read_file_header_bytes(reader);
  if (!header) return false;
  auto inspection = psd_stream::inspect(reader, *header, true, false);
  if (inspection && inspection->decoded_bytes > kMaxFuzzLayerBytes) return true;
  // The codec decodes every layer rectangle; bound them as well.
  std::uint64_t pixels = 0;
  if (inspection)
    for (const auto& r : inspection->records) pixels += std::uint64_t{r.rect.width} * r.rect.height;
  return pixels > kMaxFuzzPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo::engine::codecs;
  static const std::filesystem::path path = [] {
    orvo::app_core::install_host(std::make_shared<orvo::app_core::Host>());
    return std::filesystem::temp_directory_path() /
           ("orvo_psd_flat_fuzz_" + std::to_string(::getpid()) + ".psd");
  }();
  if (too_large(data, size)) return 0;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)open_psd_flat(path);
  if (size > 0 && (data[size - 1] & 1) != 0) {
    PsdMergedOnlyScope merged_only(true);
    (void)open_psd_flat(path);
  }
  return 0;
}
