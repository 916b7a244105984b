#pragma once
// Records that pass through the host's operations. The host forwards most of
// them to the native codecs unchanged; their inner layouts belong to the
// subsystems that produce and consume them, and these records carry what the
// host itself reads or passes on.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::app_core {

namespace fs = std::filesystem;
using engine::EngineError;

using CancelFlag = std::atomic<bool>;
using Deadline = std::chrono::steady_clock::time_point;

// ---- culling previews -------------------------------------------------------

// A culling failure carries a one-byte code; 0 means "unavailable", 8 "the
// path could not be used".
struct CullFailure {
  std::uint8_t code = 0;
  friend bool operator==(const CullFailure&, const CullFailure&) = default;
};
inline constexpr CullFailure kCullUnavailable{0};
inline constexpr CullFailure kCullBadPath{8};

struct CullPreviewRequest {
  fs::path path;
  std::uint32_t max_edge = 0;
};
struct CullDecodeHandle {
  std::uint64_t id = 0;
};
struct CullRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct CullSize {
  std::uint32_t width = 0, height = 0;
};
struct CullBudget {
  std::uint64_t bytes = 0;
};
struct CullPreview {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::optional<CullDecodeHandle> handle;
};

// ---- drives, resolution -------------------------------------------------------

enum class DriveKind : std::uint8_t { Fixed = 0, Removable = 1, Network = 2 };

struct DriveRoot {
  std::string path;  // the mount point as text
  DriveKind kind = DriveKind::Fixed;
  // Filled in by the browse sidebar.
  std::string label;
  std::uint64_t free_bytes = 0;
  bool available = true;
  friend bool operator==(const DriveRoot&, const DriveRoot&) = default;
};

// Unit 0..3 as the file states it; 4 with both resolutions 0 means unknown.
struct FileResolution {
  std::uint8_t unit = 4;
  double x = 0;
  double y = 0;
  static FileResolution unknown() { return {}; }
  friend bool operator==(const FileResolution&, const FileResolution&) = default;
};

// ---- RAW ----------------------------------------------------------------------

struct RawThumbnail {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
struct ExifCaptureOptions {
  bool include_maker_notes = false;
};
struct ExifCapture {
  std::vector<std::uint8_t> exif;  // a TIFF-structured EXIF block
};
struct RawDecodeOptions {
  bool half_size = false;
  bool linear = false;
};
struct RawFrameRequest {
  std::uint32_t frame = 0;
};

// ---- saving locations owned by the files feature ------------------------------

struct PsdFlatSaveRequest {
  fs::path document;
};
struct LayeredCopyRequest {
  fs::path document;
};
struct PyramidReassemblyRequest {
  fs::path path;
};

// ---- AI -------------------------------------------------------------------------

struct ImageSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};
struct SegmentationMask {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> alpha;
};
struct FaceBox {
  float x = 0, y = 0, width = 0, height = 0, score = 0;
  std::array<float, 10> landmarks{};
};
struct LocalMaskRequest {
  std::uint32_t kind = 0;
};
struct LocalMask {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> alpha;
};
// How the native local-adjustment mask model fails.
struct LocalMaskFailure {
  enum class Kind : std::uint8_t { OutOfMemory, ModelMissing, Text, Cancelled };
  Kind kind = Kind::ModelMissing;
  std::string text;
};
using LocalMaskCancel = std::atomic<bool>;

// The AI byte budget shared by the AI edits: reservations are lock-free and
// handed back when the reservation is dropped.
class AtomicBudget {
 public:
  explicit AtomicBudget(std::uint64_t limit) : limit_(limit) {}
  class Reservation {
   public:
    Reservation() = default;
    Reservation(AtomicBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Reservation(Reservation&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
    Reservation& operator=(Reservation&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = o.bytes_;
      }
      return *this;
    }
    ~Reservation() { release(); }
    std::uint64_t bytes() const { return budget_ ? bytes_ : 0; }
    void release() {
      if (budget_) budget_->used_.fetch_sub(bytes_, std::memory_order_acq_rel);
      budget_ = nullptr;
    }

   private:
    AtomicBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  std::expected<Reservation, EngineError> try_reserve(std::uint64_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_acquire);
    while (true) {
      if (bytes > limit_ || used > limit_ - bytes) {
        return std::unexpected(EngineError::original_rgb_budget_rejected(bytes, used, limit_));
      }
      if (used_.compare_exchange_weak(used, used + bytes, std::memory_order_acq_rel)) return Reservation(this, bytes);
    }
  }
  std::uint64_t used() const { return used_.load(std::memory_order_acquire); }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

inline constexpr std::uint64_t kSubjectEvidenceBytes = 426'221'568;

struct SubjectEvidence {
  std::string model;  // "u2netp"
  std::uint32_t width = 0, height = 0;
  std::uint64_t pixel_count = 0;
  std::vector<float> foreground;
  std::vector<float> confidence;
  std::array<std::uint32_t, 8> placement{};
  std::uint8_t kind = 0;  // 1: full image
  std::uint64_t byte_size = 0;
  AtomicBudget::Reservation reservation;
};
struct LineBackgroundRequest {
  std::uint32_t width = 0, height = 0;
};
struct LineBackgroundSource {
  std::uint32_t width = 0, height = 0;
  std::vector<float> values;
};
struct NativeModelState {
  bool segmentation_ready = false;
  bool face_detection_ready = false;
};

// ---- retouch outline store ---------------------------------------------------------

struct OutlineSample {
  std::vector<std::uint8_t> pixels;      // crop_width x crop_height RGBA8, row by row
  std::string annotation;                // JSON array or object, at most 131,072 bytes
  std::array<std::uint8_t, 32> source_sha256{};
  std::uint32_t frame_width = 0, frame_height = 0;
  std::uint32_t crop_x = 0, crop_y = 0;
  std::uint32_t crop_width = 0, crop_height = 0;
};

// ---- tile pyramids ------------------------------------------------------------

// A readable tile pyramid (the engine's own or a native one).
class PyramidSource {
 public:
  virtual ~PyramidSource() = default;
};

}  // namespace orvo::app_core
