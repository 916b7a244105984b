#pragma once
// EXIF capture from RAW containers: a bounded walk of a TIFF-structured RAW
// file's main, Exif and GPS directories, returned as a small self-contained
// little-endian TIFF block that exports embed. Every offset, count and IFD is
// checked before anything is allocated or read.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::native {

struct ExifCaptureRequest {
  std::uint64_t max_payload_bytes = 1'048'576;
  std::uint64_t max_field_bytes = 65'536;
  std::uint32_t max_fields = 2048;
  std::uint16_t max_ifds = 32;
  std::uint8_t max_depth = 16;
};

struct CapturedExifField {
  std::uint8_t context = 0;  // 0 main IFD, 1 Exif IFD, 2 GPS IFD
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // little-endian elements
  bool operator==(const CapturedExifField&) const = default;
};

struct PortableExifCapture {
  std::vector<std::uint8_t> projection;
  std::optional<std::uint8_t> orientation;
  std::uint8_t status = 1;  // 1 nothing captured, 2 complete, 3 partial
};

// Positioned reads of a file of `length` bytes: fills `out` from `offset` or
// answers the failure text.
struct ExifReadSource {
  std::uint64_t length = 0;
  std::function<std::expected<void, std::string>(std::uint64_t offset, std::span<std::uint8_t> out)> read;
};

std::expected<PortableExifCapture, engine::EngineError> capture_raw_exif(std::string_view path,
                                                                         const ExifCaptureRequest& request);
// The same walk over any source (memory in tests and fuzzing).
std::expected<PortableExifCapture, engine::EngineError> capture_exif_from_source(const ExifReadSource& source,
                                                                                 const ExifCaptureRequest& request);

// The packed field record and its validating decoder.
std::vector<std::uint8_t> pack_exif_fields(std::span<const CapturedExifField> fields);
std::expected<std::vector<CapturedExifField>, std::string> unpack_exif_fields(std::span<const std::uint8_t> record,
                                                                              const ExifCaptureRequest& request);
// The portable TIFF block of sorted fields.
std::expected<std::vector<std::uint8_t>, std::string> portable_tiff_projection(
    std::span<const CapturedExifField> fields, const ExifCaptureRequest& request);

}  // namespace orvo::native
