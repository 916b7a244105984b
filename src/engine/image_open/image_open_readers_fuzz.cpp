// Fuzzes the PSD image-resource walk and the classic TIFF ICC tag reader.
#include <cstdint>
#include <span>

#include "engine/image_open/image_open.h"

namespace io = orvo::engine::image_open;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  io::MemorySource psd(bytes);
  (void)io::read_psd_icc_resource(psd, bytes.size());
  io::MemorySource tiff(bytes);
  (void)io::read_tiff_icc_tag(tiff, bytes.size());
  return 0;
}
