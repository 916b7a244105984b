#pragma once
// The EXIF model of the export path: a flat list of fields read from a TIFF
// stream by a bounded reader, and written back as TIFF directories.
//
// Reading trusts nothing: every count, offset, size and depth is held against
// `ExifReadLimits` before anything is allocated. Only IFD0 and its Exif and
// GPS directories are read (the next-IFD link is never followed); image-data,
// layout, thumbnail and embedded-block tags of IFD0 and the maker note and
// interoperability pointer of the Exif directory are dropped. Values are
// stored little-endian whatever the stream's order; the list holds no
// sub-directory pointers, the writer rebuilds them from `ifd`.
//
// Failures are unsupported-operation EngineErrors; cancellation is the
// internal-error kind with "source EXIF operation cancelled".

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::engine::export_::exif {

inline constexpr std::uint8_t kIfd0 = 0;
inline constexpr std::uint8_t kExifIfd = 1;
inline constexpr std::uint8_t kGpsIfd = 2;

inline constexpr std::uint16_t kExifPointerTag = 34665;
inline constexpr std::uint16_t kGpsPointerTag = 34853;

struct ExifField {
  std::uint8_t ifd = kIfd0;
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;  // TIFF type 1..12
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // little-endian, count x type size bytes

  bool operator==(const ExifField&) const = default;
};

// Bytes per value of a TIFF field type; 0 for a type outside 1..12.
std::uint32_t type_size(std::uint16_t field_type);

struct ExifReadLimits {
  std::uint64_t max_payload_bytes = 1024 * 1024;
  std::uint64_t max_field_bytes = 65536;
  std::uint32_t max_fields = 2048;
  std::uint16_t max_ifds = 32;
  std::uint8_t max_depth = 16;
};

// A TIFF stream reader: its length and the bytes at an offset.
class ExifByteSource {
 public:
  virtual ~ExifByteSource() = default;
  virtual std::uint64_t length() const = 0;
  // Fails with "source EXIF offset outside the file" when the range ends past
  // the length or its end overflows.
  virtual std::expected<void, EngineError> read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> out) const = 0;
};

class SliceSource final : public ExifByteSource {
 public:
  explicit SliceSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t length() const override { return bytes_.size(); }
  std::expected<void, EngineError> read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

using CancelCheck = std::function<bool()>;

struct TiffFields {
  std::vector<ExifField> fields;
  // Exposure mode only: an exposure field was malformed or repeated.
  bool exposure_malformed = false;
  // The stream's byte order ("MM").
  bool big_endian = false;
};

// `cancelled` may be empty. `exposure_mode` checks ExposureTime, FNumber and
// the ISO speed of the Exif directory instead of keeping them blindly.
std::expected<TiffFields, EngineError> read_tiff_fields(const ExifByteSource& source,
                                                        const ExifReadLimits& limits,
                                                        const CancelCheck& cancelled,
                                                        bool exposure_mode);

// One entry of a directory to write: a field, or a sub-directory pointer
// (type LONG, count 1, the offset written unchanged).
struct IfdEntry {
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // little-endian; unused for a pointer
  bool pointer = false;
  std::uint32_t pointer_offset = 0;

  static IfdEntry field(const ExifField& f) { return {f.tag, f.field_type, f.count, f.value}; }
  static IfdEntry sub_directory(std::uint16_t tag, std::uint32_t offset) {
    return {tag, 4, 1, {}, true, offset};
  }
};

// Appends one directory (entries sorted by tag, stable) with its out-of-line
// values to the TIFF `buffer` written in the given byte order; returns its
// offset.
std::expected<std::uint32_t, EngineError> write_ifd(std::vector<std::uint8_t>& buffer,
                                                    std::vector<IfdEntry> entries,
                                                    std::uint32_t next_ifd,
                                                    bool big_endian = false);

// A complete TIFF block: header, Exif directory, GPS directory, IFD0.
// Little-endian unless asked otherwise.
std::expected<std::vector<std::uint8_t>, EngineError> serialize_exif_block(
    const std::vector<ExifField>& fields, bool big_endian = false);

// Removes every field with the same directory and tag and appends `field`.
void set_field(std::vector<ExifField>& fields, ExifField field);

// The first value of a BYTE, SHORT or LONG field.
std::optional<std::uint32_t> first_unsigned(const ExifField& field);

}  // namespace orvo::engine::export_::exif
