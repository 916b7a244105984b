#pragma once
// The camera metadata captured from a photo's source file, as exports carry
// it. The capture itself (reading JPEG, PNG, TIFF, PSD and RAW sources under
// the resident EXIF budget) fills these records; the export path only reads
// them.

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::engine::export_::source_exif {

enum class SourceExifStatus : std::uint8_t {
  NotCaptured = 0,
  Absent = 1,
  Portable = 2,
  MappedRaw = 3,
  Unavailable = 4,
};

struct SourceExifBlob {
  enum class Form : std::uint8_t {
    // FF D8, every APP1 Exif segment of a JPEG source whole, FF D9.
    JpegSegments,
    // A little-endian TIFF block of the fields that were read.
    TiffStream,
  };
  Form form = Form::TiffStream;
  std::vector<std::uint8_t> bytes;
};

struct SourceExifCapture {
  std::shared_ptr<const SourceExifBlob> blob;
  SourceExifStatus status = SourceExifStatus::NotCaptured;
  bool orientation_applied = false;  // the decoded pixels are already upright
  std::uint8_t orientation = 1;
};

}  // namespace orvo::engine::export_::source_exif
