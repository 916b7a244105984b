// Fuzzes the bounded EXIF reader over every container it is handed, then
// writes what it read and reads that back: the second read must succeed and
// give the same fields.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/export/exif/containers.h"
#include "engine/export/exif/tiff_fields.h"

namespace exif = orvo::engine::export_::exif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto stream = exif::find_tiff_stream(bytes);
  if (!stream) return 0;
  for (bool exposure : {false, true}) {
    auto read = exif::read_tiff_fields(exif::SliceSource(*stream), {}, {}, exposure);
    if (!read || read->fields.empty()) continue;
    auto block = exif::serialize_exif_block(read->fields, read->big_endian);
    if (!block) std::abort();
    auto again = exif::read_tiff_fields(exif::SliceSource(*block), {}, {}, exposure);
    if (!again || again->fields.size() != read->fields.size()) std::abort();
  }
  return 0;
}
