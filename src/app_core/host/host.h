#pragma once
// The process-wide host: how the engine and the feature modules reach files,
// folders, drives, fonts, the wall clock and the native codecs.
//
// One interface, its operations named. Every operation has a default: the
// behaviour of a host that does not offer that service (a plain refusal or an
// empty answer, never a side effect besides a temporary budget reservation).
// The application's host (AppHost) overrides what it provides; the files
// feature's adapter and the HDR merge's restricted host wrap another host.
//
// Text failures are English texts or translation keys; the caller translates
// the keys.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/host/file_write.h"
#include "app_core/host/host_types.h"
#include "app_core/i18n/file_access.h"
#include "native/bridge/native_codecs.h"

namespace orvo::engine::codecs {
struct FlatPsd;
}

namespace orvo::app_core {

inline constexpr std::string_view kHostServiceUnavailable = "Host service unavailable: ";
std::string host_service_unavailable(std::string_view capability);

template <typename T>
using TextResult = std::expected<T, std::string>;
template <typename T>
using EngineResult = std::expected<T, EngineError>;

class Host {
 public:
  virtual ~Host() = default;

  // Culling previews.
  virtual std::expected<CullPreview, CullFailure> cull_embedded_preview(const CullPreviewRequest& request,
                                                                        CullBudget budget, const CancelFlag& cancel) const;
  virtual std::expected<CullPreview, CullFailure> cull_preview_region(const CullDecodeHandle& handle, CullRegion region,
                                                                      CullBudget budget, const CancelFlag& cancel) const;
  virtual std::expected<CullPreview, CullFailure> cull_decode_preview(const CullDecodeHandle& handle, CullSize size,
                                                                      CullBudget budget, const CancelFlag& cancel) const;

  // Retouch outline store.
  virtual std::uint64_t outline_generation() const;
  virtual TextResult<void> store_outline_sample(std::uint64_t expected_generation, const OutlineSample& sample) const;
  virtual TextResult<void> delete_saved_outlines() const;

  // Machine state.
  virtual TextResult<std::vector<DriveRoot>> drive_roots(const CancelFlag& cancel, Deadline deadline) const;
  virtual TextResult<std::uint64_t> wall_clock_millis() const;
  virtual std::shared_ptr<void> native_token() const;
  virtual TextResult<FileResolution> read_file_resolution(const fs::path& path, const CancelCallback& cancelled,
                                                          bool apply_orientation, std::uint16_t orientation) const;

  // RAW files.
  virtual TextResult<native::RawCaptureMetadata> raw_identify(const fs::path& path) const;
  virtual std::expected<std::vector<std::uint8_t>, CullFailure> raw_embedded_jpeg(const fs::path& path) const;
  virtual TextResult<RawThumbnail> raw_thumbnail(const fs::path& path, std::uint32_t max_edge) const;
  virtual TextResult<ExifCapture> raw_export_exif(const fs::path& path, const ExifCaptureOptions& options) const;

  // Paths.
  virtual TextResult<fs::path> resolve_input_path(const fs::path& path) const;
  virtual TextResult<fs::path> canonical_path(const fs::path& path) const;
  virtual TextResult<fs::path> resolve_output_path(const fs::path& path) const;

  // Flat PSD save locations (the files feature's adapter offers these).
  virtual TextResult<fs::path> psd_flat_save_location(const PsdFlatSaveRequest& request) const;
  virtual TextResult<fs::path> psd_flat_save_target(const PsdFlatSaveRequest& request) const;
  virtual TextResult<std::optional<fs::path>> psd_flat_save_location_optional(const PsdFlatSaveRequest& request) const;
  virtual TextResult<fs::path> psd_flat_save_sidecar(const PsdFlatSaveRequest& request) const;

  // Writing files.
  virtual TextResult<void> write_file_replacing(const fs::path& target, std::string_view bytes) const;
  // Applied (true) or not applied (false), or a failure text.
  virtual TextResult<bool> publish_protected_metadata(const fs::path& path, std::optional<std::string_view> expected,
                                                      std::optional<std::string_view> replacement) const;
  virtual TextResult<fs::path> no_clobber_preflight(const fs::path& output, std::span<const fs::path> inputs) const;
  virtual TextResult<void> publish_no_clobber(const fs::path& target, std::string_view bytes) const;

  // Layered copy locations (the files feature's adapter offers these).
  virtual EngineResult<fs::path> layered_copy_location(const LayeredCopyRequest& request) const;
  virtual TextResult<fs::path> layered_copy_target(const LayeredCopyRequest& request) const;
  virtual TextResult<fs::path> layered_copy_location_cancellable(const LayeredCopyRequest& request,
                                                                 const CancelCallback& cancelled) const;

  virtual TextResult<void> rename_no_replace(const fs::path& temporary, const fs::path& output) const;
  virtual TextResult<void> publish_no_clobber_cancellable(const fs::path& target, std::string_view bytes,
                                                          const CancelCallback& cancelled) const;
  virtual std::expected<void, i18n::WriteFailure> publish_no_clobber_raw(const fs::path& target, std::string_view bytes,
                                                                         const CancelCallback& cancelled) const;
  virtual TextResult<std::shared_ptr<PyramidSource>> reassemble_pyramid(const PyramidReassemblyRequest& request) const;
  virtual bool same_file(const fs::path& a, const fs::path& b) const;
  virtual bool is_raw_path(const fs::path& path) const;

  // RAW decoding.
  virtual TextResult<native::Rgb16Image> decode_raw(const fs::path& path, const RawDecodeOptions& options) const;
  virtual TextResult<std::optional<native::Rgb16Frame>> decode_raw_tagged(const fs::path& path,
                                                                          const RawDecodeOptions& options) const;
  virtual TextResult<native::Rgb16Image> decode_raw_linear(const fs::path& path, const RawDecodeOptions& options) const;
  virtual std::optional<native::RawInfo> raw_info(const fs::path& path) const;
  virtual TextResult<native::Rgb16Frame> decode_raw_frame(const fs::path& path, const RawFrameRequest& request) const;
  // A PSD as flat layers; the default answers with the opener that the
  // engine installed (install_psd_flat_opener), unchanged.
  virtual TextResult<engine::codecs::FlatPsd> open_psd_flat(const fs::path& path) const;

  // AI.
  virtual SegmentationMask subject_segmentation(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height) const;
  virtual SegmentationMask subject_segmentation_soft(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height) const;
  virtual EngineResult<std::vector<FaceBox>> detect_faces_claimed(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  const PublicationClaim& claim) const;
  virtual EngineResult<std::vector<FaceBox>> detect_faces_for_face_skin(std::span<const std::uint8_t> rgba,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        const PublicationClaim& claim) const;
  virtual EngineResult<LocalMask> local_adjust_ai_mask(std::span<const std::uint8_t> pixels, ImageSize size,
                                                       const LocalMaskRequest& request,
                                                       const LocalMaskCancel& cancel) const;
  virtual TextResult<std::vector<float>> dense_face_landmarks(std::span<const float> face_crop) const;
  virtual EngineResult<SubjectEvidence> subject_evidence_budgeted(std::span<const std::uint8_t> pixels, ImageSize size,
                                                                  const PublicationClaim& claim,
                                                                  AtomicBudget& budget) const;
  virtual EngineResult<SubjectEvidence> subject_evidence(std::span<const std::uint8_t> pixels, ImageSize size,
                                                         const PublicationClaim& claim) const;
  virtual EngineResult<LineBackgroundSource> line_background_source(const LineBackgroundRequest& request,
                                                                    const PublicationClaim& claim) const;
  virtual EngineResult<LineBackgroundSource> line_background_source_checked(const LineBackgroundRequest& request,
                                                                            const PublicationClaim& claim) const;
  virtual EngineResult<std::optional<LineBackgroundSource>> line_background_source_from_pixels(
      std::span<const float> pixels, const LineBackgroundRequest& request, const PublicationClaim& claim) const;
  virtual EngineResult<SubjectEvidence> slim_subject_evidence(std::span<const std::uint8_t> pixels, ImageSize size,
                                                              const PublicationClaim& claim) const;

  // Encoding, LUTs, models, fonts, pyramids.
  virtual TextResult<std::vector<std::uint8_t>> encode_jpeg_rgb16(std::span<const std::uint16_t> samples,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::int32_t quality) const;
  virtual TextResult<native::Lut3d> load_lut(const fs::path& path) const;
  virtual std::optional<NativeModelState> native_model_state() const;
  virtual TextResult<std::vector<fs::path>> system_font_files() const;
  virtual std::vector<std::string> font_fallback_families(std::string_view tag) const;
  virtual TextResult<std::shared_ptr<PyramidSource>> open_pyramid(const fs::path& path, std::uint32_t tile_size) const;
};

// The claim check of the AI operations: cancelled or claimed claims refuse.
std::optional<EngineError> claim_refusal(const PublicationClaim& claim);

// Installs the process-wide host, replacing (and dropping) the previous one.
void install_host(std::shared_ptr<const Host> host);

// The engine's flat PSD open, installed once at start-up; the host's default
// open_psd_flat forwards to it.
using PsdFlatOpener = std::expected<engine::codecs::FlatPsd, std::string> (*)(const fs::path& path);
void install_psd_flat_opener(PsdFlatOpener opener);
// The installed host, or "Host service unavailable: no host installed".
TextResult<std::shared_ptr<const Host>> installed_host();

}  // namespace orvo::app_core
