#include "engine/document/geometry_record.h"

namespace orvo::engine::document {

std::expected<geometry::LensCorrectionSettings, std::string> lens_settings_from_stored(
    const LensCorrectionRecordV1& record) {
  auto settings = lens_settings_from_record(record);
  if (!settings) return std::unexpected(settings.error().display());
  return *settings;
}

LensCorrectionRecordV1 lens_record_to_store(const geometry::LensCorrectionSettings& settings) {
  return lens_record_from_settings(settings);
}

}  // namespace orvo::engine::document
