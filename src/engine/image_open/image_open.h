#pragma once
// Finding the ICC profile embedded in an image file, and decoding an encoded
// image held in memory to 16-bit RGBA in the working space.
//
// PSD/PSB image resources and the first IFD of classic TIFF files are read by
// our own bounded readers (every offset summed in 64 bits); every other format
// goes through the image decoders. RAW files (the host's extension list) are
// opened and closed, never searched. Files are only read, and closed on every
// path.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/export/native_pipeline.h"

namespace orvo::engine::image_open {

using ProfileBytes = std::vector<std::uint8_t>;

// A readable, seekable byte source of a known length.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly out.size() bytes at `offset`; false on a short or failed read.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// The profile of the file at `path`, nothing when it has none (or is RAW).
std::expected<std::optional<ProfileBytes>, EngineError> read_embedded_icc(std::string_view path);

// The ICC tag (34675) of a classic TIFF's first IFD. Every failure is
// "Cannot read embedded TIFF ICC profile".
std::expected<std::optional<ProfileBytes>, std::string> read_tiff_icc_tag(ByteSource& source,
                                                                          std::uint64_t length);

// The first ICC resource (1039) of a PSD or PSB; an empty one is none.
std::expected<std::optional<ProfileBytes>, EngineError> read_psd_icc_resource(ByteSource& source,
                                                                              std::uint64_t length);

struct DecodedRgba16 {
  std::vector<std::uint16_t> samples;  // RGBA, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The export pipeline's failure value: unsupported (Refused), cancelled or
// failed.
using ExportFailure = export_::NativeExportError;

std::expected<DecodedRgba16, ExportFailure> decode_bytes_rgba16(std::span<const std::uint8_t> bytes);

// The same with the failure as text ("export_cancelled" for a cancel).
std::expected<DecodedRgba16, std::string> decode_bytes_rgba16_text(std::span<const std::uint8_t> bytes);

}  // namespace orvo::engine::image_open
