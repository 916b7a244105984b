#pragma once
// The measured PSD curves family: the one shape of curves tagged block the
// engine renders itself (parse_measured_curves), the supported-case check over
// the block and the facts of its layer and document, and the stage builder
// that turns an accepted block into four 8-bit curve tables. Everything else
// is refused with "files.psd.curves_case_unsupported", never approximated.
// All functions are pure.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "engine/codecs/psd_stream_reader.h"
#include "engine/error/engine_error.h"

namespace orvo::engine::codecs {

template <typename T>
using CurvesResult = std::expected<T, EngineError>;

// (input, output); both 0..255 when valid.
struct CurvePoint {
  std::uint16_t input = 0;
  std::uint16_t output = 0;
  bool operator==(const CurvePoint&) const = default;
};

inline constexpr std::string_view kCurvesAlgorithm = "psd-curves-natural-u8-v1";
inline constexpr std::string_view kCurvesCaseUnsupported = "files.psd.curves_case_unsupported";
inline constexpr std::size_t kMaxCurvesBlockBytes = 512;

struct PsdCurvesRecord {
  std::vector<std::uint8_t> tagged;   // the whole block: signature, key, length, data
  std::vector<CurvePoint> composite;  // file order
  std::vector<CurvePoint> red;        // file order
  core::Sha256Digest data_sha256{};   // of the data after the 12-byte header
  bool operator==(const PsdCurvesRecord&) const = default;
};

// The layer-mask facts of a curves layer.
struct CurvesImportMask {
  std::array<std::int32_t, 4> bounds{};  // top, left, bottom, right
  std::uint8_t default_colour = 0;       // written as "default"
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> padding;        // the 2 bytes after default and flags
  std::vector<std::uint8_t> encoded_plane;  // the user-mask channel's bytes
  bool operator==(const CurvesImportMask&) const = default;
};

// The facts the case check examines.
struct PsdCurvesCase {
  std::uint16_t version = 0;
  std::uint16_t colour_mode = 0;
  std::uint16_t depth = 0;
  std::optional<core::Sha256Digest> profile_sha256;
  PsdKey blend_key{};
  bool visible = true;
  bool blend_if_neutral = true;
  bool has_effects = false;
  bool has_vector_mask = false;
  bool has_knockout = false;
  bool top_level = true;
  std::uint8_t opacity = 255;
  bool fill_opaque = true;
  bool clipped = false;
  std::uint64_t curves_block_count = 0;
  std::uint64_t adjustment_block_count = 0;
  std::optional<CurvesImportMask> mask;
};

enum class PsdCurvesDisposition : std::uint8_t { AppliedReadOnly = 0, PreservedHidden = 1 };

// One 8-bit curve table: output byte by input byte.
struct PsdCurvesTable {
  bool enabled = false;
  std::array<std::uint8_t, 256> values{};
  bool operator==(const PsdCurvesTable&) const = default;
};

// Four tables: composite, red, green, blue.
struct PsdCurvesLuts {
  std::array<PsdCurvesTable, 4> tables{};
  // A table is enabled only when given and different from the identity.
  static PsdCurvesLuts from_tables(const std::optional<std::array<std::uint8_t, 256>>& composite,
                                   const std::optional<std::array<std::uint8_t, 256>>& red,
                                   const std::optional<std::array<std::uint8_t, 256>>& green,
                                   const std::optional<std::array<std::uint8_t, 256>>& blue);
  bool operator==(const PsdCurvesLuts&) const = default;
};

struct PsdCurvesStageRecord {
  PsdCurvesRecord record;
  std::optional<CurvesImportMask> mask;
  std::uint64_t source_index = 0;
  PsdCurvesLuts luts;
  PsdCurvesDisposition disposition = PsdCurvesDisposition::AppliedReadOnly;
  bool operator==(const PsdCurvesStageRecord&) const = default;
};

// A read position over one block's data; reads never pass its end.
class CurvesCursor {
 public:
  explicit CurvesCursor(std::span<const std::uint8_t> data, std::size_t offset = 0)
      : data_(data), offset_(offset) {}
  CurvesResult<std::span<const std::uint8_t>> read_bytes(std::size_t count);
  CurvesResult<std::uint16_t> read_u16();
  CurvesResult<std::uint32_t> read_u32();
  // A point count (2..19) and that many points, checked; file order.
  CurvesResult<std::vector<CurvePoint>> read_curve();
  std::size_t offset() const { return offset_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_;
};

// InvalidParameter "PSD Curves: {reason}".
EngineError curves_invalid(std::string_view reason);
// UnsupportedOperation "files.psd.curves_case_unsupported".
EngineError curves_case_unsupported();

CurvesResult<PsdCurvesRecord> parse_measured_curves(std::span<const std::uint8_t> block);
// The points sorted by input, or the point error.
CurvesResult<std::vector<CurvePoint>> validate_curve_points(std::span<const CurvePoint> points);
CurvesResult<PsdCurvesDisposition> check_measured_curves_case(const PsdCurvesRecord& record,
                                                              const PsdCurvesCase& facts);
CurvesResult<PsdCurvesStageRecord> build_curves_stage(PsdCurvesRecord record, bool preserved_hidden,
                                                      std::optional<CurvesImportMask> mask,
                                                      std::uint64_t source_index);

// The 256-entry table of a curve: the natural cubic spline through the sorted
// points, flat outside them, rounded half up.
CurvesResult<std::array<std::uint8_t, 256>> curve_points_to_lut(std::span<const CurvePoint> points);

}  // namespace orvo::engine::codecs
