// Reads a lens-correction record from arbitrary text; what reads must convert
// or refuse cleanly and write back to a record that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/document/lens_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = orvo::core::json;
  using orvo::engine::document::LensCorrectionRecordV1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = json::read_text<LensCorrectionRecordV1>(text);
  if (!record) return 0;
  const auto settings = orvo::engine::document::lens_settings_from_record(*record);
  const auto again = json::read_text<LensCorrectionRecordV1>(json::write_text(*record));
  if (!again || !(*again == *record)) std::abort();
  if (settings) {
    const auto written = orvo::engine::document::lens_record_from_settings(*settings);
    if (!(written == *record)) std::abort();
  }
  return 0;
}
