#pragma once
// One frame of undemosaiced sensor data as the native RAW decoder delivers it
// and the RAW develop stages consume it. Every size in it comes from the
// decoder and is untrusted: RawSensorFrame::validate checks the whole frame
// once, so later stages may allocate and index without further checks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvo::engine::raw_source {

// The refusal codes, in code order; 22 (kRawFrameValid) means valid.
enum class RawFrameRefusal : std::uint8_t {
  AbiVersionMismatch = 0,
  ZeroDimension = 1,
  EdgeTooLarge = 2,
  SizeOverflow = 3,
  FrameTooLarge = 4,
  UnsupportedLayout = 5,
  BadChannelCount = 6,
  BadPatternValue = 7,
  BufferLengthMismatch = 8,
  NonFiniteSample = 9,
  ActiveOutsideRaw = 10,
  CropOutsideActive = 11,
  MarginsInconsistent = 12,
  BadPixelAspect = 13,
  BadBlackLevels = 14,
  BlackNotBelowWhite = 15,
  BadWhiteLevel = 16,
  BadLinearization = 17,
  BadWhiteBalance = 18,
  BadMatrix = 19,
  StringTooLong = 20,
  BadFingerprint = 21,
};
inline constexpr std::uint8_t kRawFrameValid = 22;

inline constexpr std::uint16_t kRawFrameAbiVersion = 1;
inline constexpr std::size_t kRawFrameTextMax = 256;

struct RawRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RawMargins {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

// Layout kinds: 0 a 2x2 colour-filter pattern (entries 0..3), 1 a 6x6 pattern
// (entries 0..2), 2 interleaved samples with a channel count of 1..4, 3 a
// layout this program does not accept.
struct RawLayout {
  std::uint8_t kind = 0;
  std::array<std::uint8_t, 4> bayer{};
  std::array<std::uint8_t, 36> xtrans{};
  std::uint8_t channels = 0;
};

struct RawBlackPattern {
  std::vector<std::uint32_t> values;
  std::uint8_t rows = 0;
  std::uint8_t columns = 0;
};

struct RawBlackLevels {
  std::uint32_t base = 0;
  std::array<std::uint32_t, 4> per_channel{};
  std::optional<RawBlackPattern> pattern;
};

// Colour calibration of one illuminant: 12 values, or 23 in the extended form.
using RawIlluminant = std::variant<std::array<float, 12>, std::array<float, 23>>;

template <std::size_t Columns>
struct RawMatrixSet {
  std::vector<std::array<float, Columns>> rows;
  std::vector<float> first;
  std::vector<float> second;
};

// One colour calibration illuminant: an XYZ-to-camera matrix (rows R, G, B and
// a second green, columns X, Y, Z; a three-channel sensor leaves the fourth
// row zero), optionally a camera-to-XYZ (D50) forward matrix of 3 rows by 4
// columns, and the illuminant's EXIF LightSource code.
struct CalibrationEntry {
  std::array<float, 12> colour_matrix{};
  std::optional<std::array<float, 12>> forward_matrix;
  std::uint16_t illuminant = 0;
};

struct RawSensorFrame {
  std::uint16_t abi_version = kRawFrameAbiVersion;
  // The sample buffer: unsigned 16-bit integers (format 0) or 32-bit floats
  // (format 1).
  std::variant<std::vector<std::uint16_t>, std::vector<float>> samples;
  // Further bytes that belong to the frame and count towards its memory.
  std::uint64_t extra_bytes = 0;
  RawLayout layout;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RawRect active_area;
  RawRect crop;
  RawMargins margins;
  float pixel_aspect = 1.0f;
  std::uint32_t white_level = 0;
  std::optional<std::uint32_t> second_white_level;
  std::optional<RawBlackLevels> black_levels;
  std::optional<std::vector<std::uint16_t>> linearization;
  std::optional<std::array<float, 4>> white_balance;
  std::optional<std::array<float, 4>> white_balance_alternate;
  std::optional<std::array<float, 3>> white_balance_neutral;
  std::optional<RawIlluminant> illuminant_1;
  std::optional<RawIlluminant> illuminant_2;
  std::optional<RawMatrixSet<4>> matrices_4;
  std::optional<RawMatrixSet<3>> matrices_3;
  // Identification texts chosen by the decoder, at most 256 bytes each.
  std::array<std::string, 6> texts;
  std::optional<std::string> extra_text;
  // 64 lowercase hexadecimal digits when present.
  std::optional<std::string> fingerprint;

  // Display orientation (EXIF 1..8), camera make and model (at most 256 bytes).
  std::uint8_t orientation = 1;
  std::string make;
  std::string model;
  // Per-label white levels (labels 0..3); without them white_level holds for all.
  std::optional<std::array<std::uint32_t, 4>> label_whites;
  // A single XYZ-to-camera matrix (rows R, G, B, G2; columns X, Y, Z).
  std::optional<std::array<float, 12>> xyz_to_camera;
  // Camera RGB (plus an optional fourth input in column 4) to linear sRGB, 3 x 4.
  std::optional<std::array<float, 12>> camera_output_matrix;
  // Two calibration illuminants, first and second.
  std::array<std::optional<CalibrationEntry>, 2> calibrations;

  bool float_samples() const { return samples.index() == 1; }

  // 22 for a valid frame, otherwise the first refusal found (its code).
  std::uint8_t validate() const;
};

// The display text of a refusal code (0..21); "RAW frame is valid" for 22.
const char* raw_frame_refusal_text(std::uint8_t code);

// a non-empty and inside b (edge sums in 64 bits).
bool rect_within(const RawRect& a, const RawRect& b);
// base + the largest per-channel value + the largest pattern value.
std::uint64_t max_black_level(const RawBlackLevels& levels);
// First three positive and finite; the fourth zero (either sign) or positive
// and finite.
bool wb_multipliers_valid(const std::array<float, 4>& values);
template <std::size_t Columns>
bool matrix_rows_finite(const RawMatrixSet<Columns>& set);

}  // namespace orvo::engine::raw_source
