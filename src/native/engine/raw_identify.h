#pragma once
// Describing a RAW file without decoding its pixels: identification from
// memory, colour data and the capture summary from a path.
//
// The functions that open a file run LibRaw in the calling process, and
// LibRaw can crash or hang on a hostile file: only orvo-raw-worker calls
// them. The editor reaches them through native/worker/client.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::pipeline {

enum RawIdentifyStatus : uint32_t {
  kRawUsable = 0,
  kRawEmptyInput = 1,
  kRawNotSupported = 2,
  kRawUnreadable = 3,
  kRawTooLarge = 4,
  kRawOutOfMemory = 5,
  kRawUnexpected = 6,
};

struct RawIdentity {
  uint32_t status = kRawEmptyInput;
  std::string make;
  std::string model;
  uint32_t raw_width = 0;
  uint32_t raw_height = 0;
  uint32_t active_left = 0;
  uint32_t active_top = 0;
  uint32_t active_width = 0;
  uint32_t active_height = 0;
  // The next four groups are set only when the sensor geometry is consistent.
  uint32_t active_size_width = 0;
  uint32_t active_size_height = 0;
  uint32_t crop_x = 0;  // relative to the active area's top-left
  uint32_t crop_y = 0;
  uint32_t crop_width = 0;
  uint32_t crop_height = 0;
  uint8_t orientation = 0;  // EXIF 1..8, 0 when not set
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  int32_t flip = 0;
};

struct RawColourInfo {
  std::array<float, 4> cam_mul{};
  std::array<float, 4> pre_mul{};
  std::array<std::array<float, 3>, 4> cam_xyz{};  // camera from XYZ, row per camera colour
  uint32_t colors = 0;
  int32_t flip = 0;
  uint8_t matrix_valid = 0;
};

enum RawCaptureFlags : uint32_t {
  kCaptureWidth = 1,
  kCaptureHeight = 2,
  kCaptureIso = 4,
  kCaptureAperture = 8,
  kCaptureFocal = 16,
  kCaptureShutter = 32,
  kCaptureDate = 64,
};

struct RawCaptureSummary {
  uint32_t flags = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t iso = 0;
  uint32_t aperture_x100 = 0;
  uint32_t focal_length_x10 = 0;
  // camera, 0, lens, 0, date, 0, shutter, 0
  std::vector<uint8_t> texts;
};

struct RawImageSize {
  uint32_t width = 0;   // visible size before orientation
  uint32_t height = 0;
  bool has_orientation = false;
  uint8_t orientation = 1;  // EXIF 1..8
};

// Never throws: every failure is a status.
RawIdentity identify_raw(const uint8_t* data, size_t size) noexcept;

// Throw the path and LibRaw texts of the RAW opening.
RawColourInfo read_raw_colour_info(std::string_view path);
RawCaptureSummary read_raw_capture_summary(std::string_view path);
RawImageSize read_raw_image_size(std::string_view path);

// Determinant of the n x n (n <= 4) row-major matrix by Gaussian elimination
// with partial pivoting.
double determinant_with_pivoting(const double* m, int n);
// The capture summary's camera text from trimmed make and model.
std::string capture_camera_text(const std::string& make, const std::string& model);

// The capture summary's shutter text: "%.1fs" from 1 second up, else "1/%u"
// of the rounded reciprocal; empty for non-finite, non-positive or tiny values.
std::string capture_shutter_text(double seconds);

// Nearest unsigned 32-bit value for finite v in 0.5..4294967294.5, else 0.
uint32_t rounded_u32(double v);

}  // namespace orvo::pipeline
