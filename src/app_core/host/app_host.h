#pragma once
// The application's host: file services with the program's safety rules, the
// machine services, the outline store, and every native codec and AI call,
// forwarded to the native codec object when one is installed and answered
// with each operation's fixed fallback when not.
//
// Native operations that the native codec object does not declare yet give
// their fallback in both cases; adding one to NativeCodecs and forwarding it
// here is the only change they need.

#include <memory>

#include "app_core/host/host.h"
#include "native/bridge/native_codecs.h"

namespace orvo::app_core {

class AppHost final : public Host {
 public:
  explicit AppHost(std::shared_ptr<const native::NativeCodecs> native = nullptr) : native_(std::move(native)) {}

  std::uint64_t outline_generation() const override;
  TextResult<void> store_outline_sample(std::uint64_t expected_generation, const OutlineSample& sample) const override;
  TextResult<void> delete_saved_outlines() const override;
  TextResult<std::vector<DriveRoot>> drive_roots(const CancelFlag& cancel, Deadline deadline) const override;
  TextResult<std::uint64_t> wall_clock_millis() const override;
  TextResult<FileResolution> read_file_resolution(const fs::path& path, const CancelCallback& cancelled,
                                                  bool apply_orientation, std::uint16_t orientation) const override;

  TextResult<native::RawCaptureMetadata> raw_identify(const fs::path& path) const override;
  std::expected<std::vector<std::uint8_t>, CullFailure> raw_embedded_jpeg(const fs::path& path) const override;
  TextResult<RawThumbnail> raw_thumbnail(const fs::path& path, std::uint32_t max_edge) const override;
  TextResult<ExifCapture> raw_export_exif(const fs::path& path, const ExifCaptureOptions& options) const override;

  TextResult<bool> publish_protected_metadata(const fs::path& path, std::optional<std::string_view> expected,
                                              std::optional<std::string_view> replacement) const override;
  TextResult<fs::path> no_clobber_preflight(const fs::path& output, std::span<const fs::path> inputs) const override;
  TextResult<void> publish_no_clobber(const fs::path& target, std::string_view bytes) const override;
  TextResult<fs::path> layered_copy_location_cancellable(const LayeredCopyRequest& request,
                                                         const CancelCallback& cancelled) const override;
  TextResult<void> rename_no_replace(const fs::path& temporary, const fs::path& output) const override;
  TextResult<void> publish_no_clobber_cancellable(const fs::path& target, std::string_view bytes,
                                                  const CancelCallback& cancelled) const override;
  std::expected<void, i18n::WriteFailure> publish_no_clobber_raw(const fs::path& target, std::string_view bytes,
                                                                 const CancelCallback& cancelled) const override;

  TextResult<native::Rgb16Image> decode_raw(const fs::path& path, const RawDecodeOptions& options) const override;
  TextResult<std::optional<native::Rgb16Frame>> decode_raw_tagged(const fs::path& path,
                                                                  const RawDecodeOptions& options) const override;
  TextResult<native::Rgb16Image> decode_raw_linear(const fs::path& path, const RawDecodeOptions& options) const override;
  std::optional<native::RawInfo> raw_info(const fs::path& path) const override;

  EngineResult<std::vector<FaceBox>> detect_faces_claimed(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height,
                                                          const PublicationClaim& claim) const override;
  EngineResult<std::vector<FaceBox>> detect_faces_for_face_skin(std::span<const std::uint8_t> rgba,
                                                                std::uint32_t width, std::uint32_t height,
                                                                const PublicationClaim& claim) const override;
  TextResult<std::vector<float>> dense_face_landmarks(std::span<const float> face_crop) const override;
  EngineResult<SubjectEvidence> subject_evidence_budgeted(std::span<const std::uint8_t> pixels, ImageSize size,
                                                          const PublicationClaim& claim,
                                                          AtomicBudget& budget) const override;
  EngineResult<SubjectEvidence> subject_evidence(std::span<const std::uint8_t> pixels, ImageSize size,
                                                 const PublicationClaim& claim) const override;
  EngineResult<LineBackgroundSource> line_background_source(const LineBackgroundRequest& request,
                                                            const PublicationClaim& claim) const override;
  EngineResult<LineBackgroundSource> line_background_source_checked(const LineBackgroundRequest& request,
                                                                    const PublicationClaim& claim) const override;
  EngineResult<std::optional<LineBackgroundSource>> line_background_source_from_pixels(
      std::span<const float> pixels, const LineBackgroundRequest& request,
      const PublicationClaim& claim) const override;
  EngineResult<SubjectEvidence> slim_subject_evidence(std::span<const std::uint8_t> pixels, ImageSize size,
                                                      const PublicationClaim& claim) const override;

  TextResult<std::vector<std::uint8_t>> encode_jpeg_rgb16(std::span<const std::uint16_t> samples, std::uint32_t width,
                                                          std::uint32_t height, std::int32_t quality) const override;
  TextResult<native::Lut3d> load_lut(const fs::path& path) const override;
  TextResult<std::vector<fs::path>> system_font_files() const override;
  std::vector<std::string> font_fallback_families(std::string_view tag) const override;
  TextResult<std::shared_ptr<PyramidSource>> open_pyramid(const fs::path& path, std::uint32_t tile_size) const override;

  bool has_native() const { return native_ != nullptr; }

 private:
  std::shared_ptr<const native::NativeCodecs> native_;
};

// Builds the application's host around the native codec object (or none) and
// installs it as the process-wide host.
void install_app_host(std::shared_ptr<const native::NativeCodecs> native);

// The resolution rules after the header read: both values positive, finite
// and normal, else unknown; with `apply_orientation`, orientations 5 to 8 swap
// them, 1 to 4 keep them, anything else makes them unknown.
FileResolution checked_resolution(FileResolution read, bool apply_orientation, std::uint16_t orientation);

// The local-adjustment mask model's failures as the keys the feature shows.
EngineError local_mask_failure_error(const LocalMaskFailure& failure);

// Whether native subject evidence is the full-image u2netp record of the
// requested size and reservation.
bool acceptable_subject_evidence(const SubjectEvidence& evidence, ImageSize size);

}  // namespace orvo::app_core
