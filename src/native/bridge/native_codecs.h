#pragma once
// NativeCodecs: the one object through which the program reaches the native
// image engine. Every operation returns its failure as a value and checks
// what comes back from the engine before trusting it. The object holds no
// state; any thread may call any operation at any time. The RAW operations
// run LibRaw in a short-lived worker process (native/worker/client.h): a file
// that crashes or hangs LibRaw is refused like any damaged file.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/bridge/native_pyramid.h"

namespace orvo::pipeline {
struct RawIdentity;
}

namespace orvo::native {

// Slot numbers of the NativeCodecs operations, wherever slots are addressed
// by number. Operations of slots not declared in the class below are added by
// the subsystems that provide them.
enum class NativeCodecsSlot : uint8_t {
  LocateCullPreview = 0,
  CullPreviewRegion = 1,
  CullPreviewScaled = 2,
  SoftProofEngine = 3,
  RawMetadata = 4,
  RawThumbnail = 5,
  OpenPathVariant = 6,
  RawFullPreview = 7,
  CaptureRawExif = 8,
  HighQualityMask = 9,
  LocalAdjustModel = 10,
  AiModelCatalog = 11,
  SelectAiModel = 12,
  DecodeRawRgb16 = 13,
  DecodeRawRgb16Tagged = 14,
  DecodeRawRgb16Linear = 15,
  RawInfo = 16,
  RawSensorFrame = 17,
  SegmentSubject = 18,
  SegmentSubjectSoft = 19,
  SubjectEvidenceSoft = 20,
  LineBackgroundSource = 21,
  LineBackgroundSourceChecked = 22,
  LineBackgroundSourceFromTensor = 23,
  SubjectEvidence = 24,
  EncodeJpegRgb16 = 25,
  LoadLut = 26,
  OpenPyramid = 27,
  SegmentationReady = 28,
  DetectFaces = 29,
  DetectFacesControlled = 30,
  DetectFacesInArea = 31,
  FaceDetectionReady = 32,
  DenseFaceLandmarks = 33,
};

// 16-bit RGB, 3 samples a pixel, row-major, no padding.
struct Rgb16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> samples;
};

struct Rgb16Frame {
  std::vector<uint16_t> samples;
  uint32_t width = 0;
  uint32_t height = 0;
  bool encoded = false;  // the samples carry the sRGB transfer curve
};

enum class RawInfoFailureKind : uint8_t {
  NoInput = 0,
  Unsupported = 2,
  Damaged = 3,
  TooLarge = 4,
  OutOfMemory = 5,
  Other = 255,  // `message` holds the text
};

struct RawInfoFailure {
  RawInfoFailureKind kind = RawInfoFailureKind::Other;
  std::string message;
  friend bool operator==(const RawInfoFailure&, const RawInfoFailure&) = default;
};

// The crop geometry LibRaw reports when the sensor geometry is consistent.
struct RawCropGeometry {
  uint32_t active_width = 0;
  uint32_t active_height = 0;
  uint32_t crop_x = 0;  // from the active area's top-left
  uint32_t crop_y = 0;
  uint32_t crop_width = 0;
  uint32_t crop_height = 0;
  uint8_t orientation = 1;  // EXIF 1..8
};

struct RawInfo {
  std::string make;
  std::string model;
  uint32_t raw_width = 0;
  uint32_t raw_height = 0;
  uint32_t visible_left = 0;
  uint32_t visible_top = 0;
  uint32_t visible_width = 0;
  uint32_t visible_height = 0;
  uint32_t decoded_width = 0;   // output size after the visible crop and orientation
  uint32_t decoded_height = 0;
  int32_t flip = 0;             // LibRaw's flip code
  std::optional<RawCropGeometry> crop_geometry;
};

// Capture data of a RAW file, for the information panel and white balance.
struct RawCaptureMetadata {
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> iso;
  std::optional<double> aperture;         // f-number
  std::optional<double> focal_length_mm;
  std::optional<std::string> shutter;     // "1/250" or "2.5s"
  std::optional<std::string> timestamp;   // "%Y-%m-%d %H:%M:%S", local time
  std::string camera;
  std::string lens;
  // The visible image size, and the size after the container's orientation.
  std::optional<std::pair<uint32_t, uint32_t>> image_size;
  std::optional<std::pair<uint32_t, uint32_t>> oriented_image_size;
};

struct Lut3d {
  std::optional<std::string> title;
  uint32_t size = 0;          // edge length n, 2..65
  std::vector<uint8_t> table;  // n^3 RGBA8 entries, red fastest
};

class NativeCodecs {
 public:
  virtual ~NativeCodecs() = default;

  // Slot 4.
  virtual std::expected<RawCaptureMetadata, std::string> raw_metadata(std::string_view path) const = 0;
  // Slots 13, 14, 15.
  virtual std::expected<Rgb16Image, std::string> decode_raw_rgb16(std::span<const uint8_t> bytes) const = 0;
  virtual std::expected<Rgb16Frame, std::string> decode_raw_rgb16_tagged(
      std::span<const uint8_t> bytes) const = 0;
  virtual std::expected<Rgb16Image, std::string> decode_raw_rgb16_linear(
      std::span<const uint8_t> bytes) const = 0;
  // Slot 16.
  virtual std::expected<RawInfo, RawInfoFailure> raw_info(std::span<const uint8_t> bytes) const = 0;
  // Slot 25.
  virtual std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgb16(
      std::span<const uint16_t> samples, uint32_t width, uint32_t height, int32_t quality) const = 0;
  // Slot 26.
  virtual std::expected<Lut3d, std::string> load_lut(std::string_view path) const = 0;
  // Slot 27.
  virtual std::expected<NativePyramid, std::string> open_pyramid(std::string_view path,
                                                                 uint32_t tile_size) const = 0;
};

// The engine-backed NativeCodecs object (one shared, stateless instance).
std::shared_ptr<NativeCodecs> create_native_codecs();

// The checks the operations apply to what the engine returns, exposed for
// tests of the bridge's side.
std::expected<Rgb16Image, std::string> finish_rgb16_decode(std::vector<uint16_t> samples,
                                                           uint32_t width, uint32_t height);
std::string raw_decode_error_text(std::string_view native_text);
std::expected<Lut3d, std::string> finish_lut_load(std::vector<uint8_t> table, int32_t size,
                                                  int32_t info_size, uint8_t has_title,
                                                  std::span<const char, 128> title);
std::expected<RawCaptureMetadata, std::string> parse_capture_reply(
    uint32_t flags, std::span<const uint32_t, 5> numbers, std::span<const uint8_t> texts);
bool raw_path_acceptable(std::string_view path);
std::expected<RawInfo, RawInfoFailure> raw_info_from_identity(const pipeline::RawIdentity& id);

}  // namespace orvo::native
