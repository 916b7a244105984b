// Fuzzes the bounded EXIF walk over arbitrary TIFF-like bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/bridge/exif_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  orvo::native::ExifReadSource source;
  source.length = bytes.size();
  source.read = [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::copy(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + out.size()), out.begin());
    return {};
  };
  orvo::native::ExifCaptureRequest request;
  request.max_fields = 64;
  auto r = orvo::native::capture_exif_from_source(source, request);
  if (r) {
    // The projection reads back with the same walk.
    const auto again = r->projection;
    source.length = again.size();
    source.read = [&again](std::uint64_t offset, std::span<std::uint8_t> out) -> std::expected<void, std::string> {
      std::copy(again.begin() + std::ptrdiff_t(offset), again.begin() + std::ptrdiff_t(offset + out.size()), out.begin());
      return {};
    };
    if (!orvo::native::capture_exif_from_source(source, request)) __builtin_trap();
  }
  return 0;
}
