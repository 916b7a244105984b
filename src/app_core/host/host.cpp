#include "app_core/host/host.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "app_core/host/raw_extensions.h"
#include "engine/codecs/psd_stream_flat.h"

namespace orvo::app_core {

namespace {

template <typename T>
TextResult<T> unavailable(std::string_view capability) {
  return std::unexpected(host_service_unavailable(capability));
}

std::unexpected<std::string> text(std::string_view t) { return std::unexpected(std::string(t)); }
std::unexpected<EngineError> unsupported(std::string_view key) {
  return std::unexpected(EngineError::unsupported_operation(std::string(key)));
}

struct InstalledHost {
  std::shared_mutex mutex;
  std::shared_ptr<const Host> host;
};

std::atomic<PsdFlatOpener> g_psd_flat_opener{nullptr};

InstalledHost& installed() {
  static InstalledHost state;
  return state;
}

}  // namespace

std::string host_service_unavailable(std::string_view capability) {
  std::string out(kHostServiceUnavailable);
  out += capability;
  return out;
}

std::optional<EngineError> claim_refusal(const PublicationClaim& claim) {
  if (auto open = claim.check(); !open) return open.error();
  return std::nullopt;
}

void install_host(std::shared_ptr<const Host> host) {
  std::shared_ptr<const Host> previous;
  {
    std::unique_lock lock(installed().mutex);
    previous = std::exchange(installed().host, std::move(host));
  }
  // The previous host is dropped outside the lock.
}

void install_psd_flat_opener(PsdFlatOpener opener) { g_psd_flat_opener.store(opener); }

TextResult<std::shared_ptr<const Host>> installed_host() {
  std::shared_lock lock(installed().mutex);
  if (!installed().host) return unavailable<std::shared_ptr<const Host>>("no host installed");
  return installed().host;
}

// ---- defaults -------------------------------------------------------------------

std::expected<CullPreview, CullFailure> Host::cull_embedded_preview(const CullPreviewRequest&, CullBudget,
                                                                    const CancelFlag&) const {
  return std::unexpected(kCullUnavailable);
}
std::expected<CullPreview, CullFailure> Host::cull_preview_region(const CullDecodeHandle&, CullRegion, CullBudget,
                                                                  const CancelFlag&) const {
  return std::unexpected(kCullUnavailable);
}
std::expected<CullPreview, CullFailure> Host::cull_decode_preview(const CullDecodeHandle&, CullSize, CullBudget,
                                                                  const CancelFlag&) const {
  return std::unexpected(kCullUnavailable);
}

std::uint64_t Host::outline_generation() const { return 0; }
TextResult<void> Host::store_outline_sample(std::uint64_t, const OutlineSample&) const {
  return unavailable<void>("local outline storage");
}
TextResult<void> Host::delete_saved_outlines() const { return unavailable<void>("local outline deletion"); }

TextResult<std::vector<DriveRoot>> Host::drive_roots(const CancelFlag&, Deadline) const {
  return unavailable<std::vector<DriveRoot>>("browse drive roots");
}
TextResult<std::uint64_t> Host::wall_clock_millis() const { return unavailable<std::uint64_t>("wall clock"); }
std::shared_ptr<void> Host::native_token() const { return nullptr; }
TextResult<FileResolution> Host::read_file_resolution(const fs::path&, const CancelCallback&, bool,
                                                      std::uint16_t) const {
  return FileResolution::unknown();
}

TextResult<native::RawCaptureMetadata> Host::raw_identify(const fs::path&) const {
  return text("raw_exif not implemented yet");
}
std::expected<std::vector<std::uint8_t>, CullFailure> Host::raw_embedded_jpeg(const fs::path&) const {
  return std::unexpected(kCullUnavailable);
}
TextResult<RawThumbnail> Host::raw_thumbnail(const fs::path&, std::uint32_t) const {
  return text("raw_thumbnail not implemented yet");
}
TextResult<ExifCapture> Host::raw_export_exif(const fs::path&, const ExifCaptureOptions&) const {
  return text("RAW export EXIF read not implemented yet");
}

TextResult<fs::path> Host::resolve_input_path(const fs::path& path) const { return i18n::resolve_input_path(path); }
TextResult<fs::path> Host::canonical_path(const fs::path& path) const {
  if (i18n::is_blank_path(path)) return text("empty path");
  std::error_code ec;
  fs::path canonical = i18n::canonical_path(path, ec);
  if (ec) return std::unexpected(i18n::error_text(ec));
  return canonical;
}
TextResult<fs::path> Host::resolve_output_path(const fs::path& path) const { return i18n::resolve_output_path(path); }

TextResult<fs::path> Host::psd_flat_save_location(const PsdFlatSaveRequest&) const {
  return text("psdFlat.saveLocationUnsupported");
}
TextResult<fs::path> Host::psd_flat_save_target(const PsdFlatSaveRequest&) const {
  return text("psdFlat.saveLocationUnsupported");
}
TextResult<std::optional<fs::path>> Host::psd_flat_save_location_optional(const PsdFlatSaveRequest&) const {
  return text("psdFlat.saveLocationUnsupported");
}
TextResult<fs::path> Host::psd_flat_save_sidecar(const PsdFlatSaveRequest&) const {
  return text("psdFlat.saveLocationUnsupported");
}

TextResult<void> Host::write_file_replacing(const fs::path& target, std::string_view bytes) const {
  return app_core::write_file_replacing(target, bytes);
}
TextResult<bool> Host::publish_protected_metadata(const fs::path&, std::optional<std::string_view>,
                                                  std::optional<std::string_view>) const {
  return unavailable<bool>("exclusive conditional metadata publication");
}
TextResult<fs::path> Host::no_clobber_preflight(const fs::path&, std::span<const fs::path>) const {
  return unavailable<fs::path>("no-clobber preflight");
}
TextResult<void> Host::publish_no_clobber(const fs::path&, std::string_view) const {
  return unavailable<void>("no-clobber publication");
}

EngineResult<fs::path> Host::layered_copy_location(const LayeredCopyRequest&) const {
  return std::unexpected(EngineError::invalid_parameter("files.psd.layered_copy_location"));
}
TextResult<fs::path> Host::layered_copy_target(const LayeredCopyRequest&) const {
  return text("files.psd.layered_copy_location");
}
TextResult<fs::path> Host::layered_copy_location_cancellable(const LayeredCopyRequest&,
                                                             const CancelCallback& cancelled) const {
  if (cancelled && cancelled()) return text("files.psd.layered_copy_cancelled");
  return text("files.psd.layered_copy_location");
}

TextResult<void> Host::rename_no_replace(const fs::path&, const fs::path&) const {
  return unavailable<void>("no-replace rename");
}
TextResult<void> Host::publish_no_clobber_cancellable(const fs::path&, std::string_view, const CancelCallback&) const {
  return unavailable<void>("cancellable no-clobber publication");
}
std::expected<void, i18n::WriteFailure> Host::publish_no_clobber_raw(const fs::path&, std::string_view,
                                                                     const CancelCallback&) const {
  return std::unexpected(i18n::WriteFailure{i18n::WriteFailure::Kind::Text, {},
                                            host_service_unavailable("cancellable no-clobber publication")});
}
TextResult<std::shared_ptr<PyramidSource>> Host::reassemble_pyramid(const PyramidReassemblyRequest&) const {
  return unavailable<std::shared_ptr<PyramidSource>>("pyramid reassembly");
}
bool Host::same_file(const fs::path& a, const fs::path& b) const { return app_core::same_file(a, b); }
bool Host::is_raw_path(const fs::path& path) const { return is_raw_file_extension(path); }

TextResult<native::Rgb16Image> Host::decode_raw(const fs::path&, const RawDecodeOptions&) const {
  return unavailable<native::Rgb16Image>("RAW decode");
}
TextResult<std::optional<native::Rgb16Frame>> Host::decode_raw_tagged(const fs::path&, const RawDecodeOptions&) const {
  return unavailable<std::optional<native::Rgb16Frame>>("RAW decode");
}
TextResult<native::Rgb16Image> Host::decode_raw_linear(const fs::path&, const RawDecodeOptions&) const {
  return unavailable<native::Rgb16Image>("RAW decode");
}
std::optional<native::RawInfo> Host::raw_info(const fs::path&) const { return std::nullopt; }
TextResult<native::Rgb16Frame> Host::decode_raw_frame(const fs::path&, const RawFrameRequest&) const {
  return text("RAW frame decode not implemented yet");
}
TextResult<engine::codecs::FlatPsd> Host::open_psd_flat(const fs::path& path) const {
  if (const PsdFlatOpener opener = g_psd_flat_opener.load()) return opener(path);
  return unavailable<engine::codecs::FlatPsd>("flat PSD open");
}

SegmentationMask Host::subject_segmentation(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) const {
  return {};
}
SegmentationMask Host::subject_segmentation_soft(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) const {
  return {};
}
EngineResult<std::vector<FaceBox>> Host::detect_faces_claimed(std::span<const std::uint8_t>, std::uint32_t,
                                                              std::uint32_t, const PublicationClaim&) const {
  return unsupported("slim.modelUnavailable");
}
EngineResult<std::vector<FaceBox>> Host::detect_faces_for_face_skin(std::span<const std::uint8_t>, std::uint32_t,
                                                                    std::uint32_t, const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("localAdjust.faceSkinUnavailable");
}
EngineResult<LocalMask> Host::local_adjust_ai_mask(std::span<const std::uint8_t>, ImageSize, const LocalMaskRequest&,
                                                   const LocalMaskCancel&) const {
  return unsupported("localAdjust.modelMissing");
}
TextResult<std::vector<float>> Host::dense_face_landmarks(std::span<const float>) const {
  return unavailable<std::vector<float>>("dense face landmarks");
}
EngineResult<SubjectEvidence> Host::subject_evidence_budgeted(std::span<const std::uint8_t>, ImageSize,
                                                              const PublicationClaim& claim,
                                                              AtomicBudget& budget) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  auto reservation = budget.try_reserve(kSubjectEvidenceBytes);
  if (!reservation) return std::unexpected(std::move(reservation.error()));
  // The reservation is handed back when it goes out of scope here.
  return unsupported("Source-stamped subject evidence is unavailable");
}
EngineResult<SubjectEvidence> Host::subject_evidence(std::span<const std::uint8_t>, ImageSize,
                                                     const PublicationClaim&) const {
  return unsupported("Source-stamped subject evidence is unavailable");
}
EngineResult<LineBackgroundSource> Host::line_background_source(const LineBackgroundRequest&,
                                                                const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("line_background_source_unavailable");
}
EngineResult<LineBackgroundSource> Host::line_background_source_checked(const LineBackgroundRequest&,
                                                                        const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("line_background_source_unavailable");
}
EngineResult<std::optional<LineBackgroundSource>> Host::line_background_source_from_pixels(
    std::span<const float>, const LineBackgroundRequest&, const PublicationClaim&) const {
  return unsupported("line_background_source_unavailable");
}
EngineResult<SubjectEvidence> Host::slim_subject_evidence(std::span<const std::uint8_t>, ImageSize,
                                                          const PublicationClaim&) const {
  return unsupported("slim.modelUnavailable");
}

TextResult<std::vector<std::uint8_t>> Host::encode_jpeg_rgb16(std::span<const std::uint16_t>, std::uint32_t,
                                                              std::uint32_t, std::int32_t) const {
  return unavailable<std::vector<std::uint8_t>>("JPEG encode");
}
TextResult<native::Lut3d> Host::load_lut(const fs::path&) const { return unavailable<native::Lut3d>("LUT file load"); }
std::optional<NativeModelState> Host::native_model_state() const { return std::nullopt; }
TextResult<std::vector<fs::path>> Host::system_font_files() const {
  return unavailable<std::vector<fs::path>>("system fonts");
}
std::vector<std::string> Host::font_fallback_families(std::string_view) const { return {}; }
TextResult<std::shared_ptr<PyramidSource>> Host::open_pyramid(const fs::path&, std::uint32_t) const {
  return unavailable<std::shared_ptr<PyramidSource>>("pyramid open");
}

}  // namespace orvo::app_core
