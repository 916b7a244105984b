#include "app_core/host/app_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <new>

#include "app_core/host/jpeg_rgb16.h"
#include "app_core/host/machine.h"
#include "app_core/host/outline_store.h"
#include "app_core/host/protected_metadata.h"
#include "app_core/i18n/text.h"
#include "core/utf8.h"
#include "platform/file_ops.h"

namespace orvo::app_core {

namespace {

constexpr std::uint64_t kResolutionReadLimit = 1'048'576;

std::unexpected<std::string> text(std::string_view t) { return std::unexpected(std::string(t)); }
std::unexpected<EngineError> unsupported(std::string_view key) {
  return std::unexpected(EngineError::unsupported_operation(std::string(key)));
}

// Resolves the path of a native RAW call; the resolved path must be UTF-8.
TextResult<fs::path> raw_path(const Host& host, const fs::path& path) {
  auto resolved = host.resolve_input_path(path);
  if (!resolved) return resolved;
  if (!core::valid_utf8(resolved->native())) return text("RAW path is not valid UTF-8");
  return resolved;
}

// The bytes of a regular file, read up to the size it had when opened: a
// device, a FIFO or a file that keeps growing cannot make the read endless.
TextResult<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
  auto fd = platform::open_read_no_follow(path);
  if (!fd) return std::unexpected(i18n::error_text(fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(i18n::error_text(platform::last_error()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(i18n::error_text(i18n::errno_error(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(i18n::error_text(i18n::errno_error(EINVAL)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > SIZE_MAX / 2) return std::unexpected(i18n::error_text(i18n::errno_error(EFBIG)));
  try {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(i18n::error_text(platform::last_error()));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(i18n::error_text(i18n::errno_error(ENOMEM)));
  }
}

class NativePyramidSource final : public PyramidSource {
 public:
  explicit NativePyramidSource(native::NativePyramid pyramid) : pyramid_(std::move(pyramid)) {}
  const native::NativePyramid& pyramid() const { return pyramid_; }

 private:
  native::NativePyramid pyramid_;
};

}  // namespace

void install_app_host(std::shared_ptr<const native::NativeCodecs> native) {
  install_host(std::make_shared<AppHost>(std::move(native)));
}

FileResolution checked_resolution(FileResolution read, bool apply_orientation, std::uint16_t orientation) {
  auto usable = [](double v) { return std::isnormal(v) && v > 0; };
  if (read.unit > 3 || !usable(read.x) || !usable(read.y)) return FileResolution::unknown();
  if (!apply_orientation) return read;
  if (orientation >= 5 && orientation <= 8) return FileResolution{read.unit, read.y, read.x};
  if (orientation >= 1 && orientation <= 4) return read;
  return FileResolution::unknown();
}

EngineError local_mask_failure_error(const LocalMaskFailure& failure) {
  switch (failure.kind) {
    case LocalMaskFailure::Kind::OutOfMemory: return EngineError::unsupported_operation("localAdjust.notEnoughMemory");
    case LocalMaskFailure::Kind::ModelMissing: return EngineError::unsupported_operation("localAdjust.modelMissing");
    case LocalMaskFailure::Kind::Text: return EngineError::unsupported_operation(failure.text);
    case LocalMaskFailure::Kind::Cancelled: return EngineError::unsupported_operation("local_mask.cancelled");
  }
  return EngineError::unsupported_operation("localAdjust.modelMissing");
}

bool acceptable_subject_evidence(const SubjectEvidence& e, ImageSize size) {
  bool placement_zero = true;
  for (auto v : e.placement) placement_zero = placement_zero && v == 0;
  return e.model == "u2netp" && e.width == size.width && e.height == size.height &&
         e.pixel_count == std::uint64_t{size.width} * size.height && !e.foreground.empty() &&
         !e.confidence.empty() && placement_zero && e.kind == 1 && e.byte_size == kSubjectEvidenceBytes;
}

std::uint64_t AppHost::outline_generation() const { return app_core::outline_generation(); }
TextResult<void> AppHost::store_outline_sample(std::uint64_t expected_generation, const OutlineSample& sample) const {
  return app_core::store_outline_sample(expected_generation, sample);
}
TextResult<void> AppHost::delete_saved_outlines() const { return app_core::delete_saved_outlines(); }
TextResult<std::vector<DriveRoot>> AppHost::drive_roots(const CancelFlag& cancel, Deadline deadline) const {
  return app_core::drive_roots(cancel, deadline);
}
TextResult<std::uint64_t> AppHost::wall_clock_millis() const { return app_core::wall_clock_millis(); }

TextResult<FileResolution> AppHost::read_file_resolution(const fs::path& path, const CancelCallback& cancelled,
                                                         bool apply_orientation, std::uint16_t orientation) const {
  if (cancelled && cancelled()) return text("metadata read cancelled");
  auto resolved = resolve_input_path(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto fd = platform::open_read_no_follow(*resolved);
  if (!fd) return std::unexpected(i18n::error_text(fd.error()));
  auto head = platform::read_up_to(fd->get(), kResolutionReadLimit);
  if (!head) return std::unexpected(i18n::error_text(head.error()));
  if (cancelled && cancelled()) return text("metadata read cancelled");
  // The header resolution reader comes with the document records; until it
  // is there every file reports an unknown resolution.
  return checked_resolution(FileResolution::unknown(), apply_orientation, orientation);
}

TextResult<native::RawCaptureMetadata> AppHost::raw_identify(const fs::path& path) const {
  auto resolved = raw_path(*this, path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!native_) return text("RAW metadata codec unavailable");
  return native_->raw_metadata(resolved->native());
}

std::expected<std::vector<std::uint8_t>, CullFailure> AppHost::raw_embedded_jpeg(const fs::path& path) const {
  if (!raw_path(*this, path)) return std::unexpected(kCullBadPath);
  // Not declared by NativeCodecs yet: the unavailable code either way.
  return std::unexpected(kCullUnavailable);
}

TextResult<RawThumbnail> AppHost::raw_thumbnail(const fs::path& path, std::uint32_t) const {
  auto resolved = raw_path(*this, path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return text("RAW thumbnail codec unavailable");
}

TextResult<ExifCapture> AppHost::raw_export_exif(const fs::path& path, const ExifCaptureOptions&) const {
  auto resolved = raw_path(*this, path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return text("RAW export EXIF read not implemented yet");
}

TextResult<bool> AppHost::publish_protected_metadata(const fs::path& path, std::optional<std::string_view> expected,
                                                     std::optional<std::string_view> replacement) const {
  return app_core::publish_protected_metadata(path, expected, replacement);
}
TextResult<fs::path> AppHost::no_clobber_preflight(const fs::path& output, std::span<const fs::path> inputs) const {
  return app_core::no_clobber_preflight(output, inputs);
}
TextResult<void> AppHost::publish_no_clobber(const fs::path& target, std::string_view bytes) const {
  return app_core::publish_no_clobber(target, bytes);
}
TextResult<fs::path> AppHost::layered_copy_location_cancellable(const LayeredCopyRequest&,
                                                                const CancelCallback&) const {
  return text("files.psd.layered_copy_location");
}
TextResult<void> AppHost::rename_no_replace(const fs::path& temporary, const fs::path& output) const {
  return app_core::rename_no_replace(temporary, output);
}
TextResult<void> AppHost::publish_no_clobber_cancellable(const fs::path& target, std::string_view bytes,
                                                         const CancelCallback& cancelled) const {
  return app_core::publish_no_clobber_cancellable(target, bytes, cancelled);
}
std::expected<void, i18n::WriteFailure> AppHost::publish_no_clobber_raw(const fs::path& target, std::string_view bytes,
                                                                        const CancelCallback& cancelled) const {
  return app_core::publish_no_clobber_raw(target, bytes, cancelled);
}

TextResult<native::Rgb16Image> AppHost::decode_raw(const fs::path& path, const RawDecodeOptions&) const {
  if (!native_) return text("RAW decode unavailable (native codecs not built)");
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return native_->decode_raw_rgb16(*bytes);
}
TextResult<std::optional<native::Rgb16Frame>> AppHost::decode_raw_tagged(const fs::path& path,
                                                                         const RawDecodeOptions&) const {
  if (!native_) return text("RAW decode unavailable (native codecs not built)");
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto frame = native_->decode_raw_rgb16_tagged(*bytes);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return std::optional<native::Rgb16Frame>(std::move(*frame));
}
TextResult<native::Rgb16Image> AppHost::decode_raw_linear(const fs::path& path, const RawDecodeOptions&) const {
  if (!native_) return text("RAW decode unavailable (native codecs not built)");
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return native_->decode_raw_rgb16_linear(*bytes);
}
std::optional<native::RawInfo> AppHost::raw_info(const fs::path& path) const {
  if (!native_) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto info = native_->raw_info(*bytes);
  if (!info) return std::nullopt;
  return std::move(*info);
}

EngineResult<std::vector<FaceBox>> AppHost::detect_faces_claimed(std::span<const std::uint8_t>, std::uint32_t,
                                                                 std::uint32_t, const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("slim.modelUnavailable");
}
EngineResult<std::vector<FaceBox>> AppHost::detect_faces_for_face_skin(std::span<const std::uint8_t>, std::uint32_t,
                                                                       std::uint32_t,
                                                                       const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("localAdjust.faceSkinUnavailable");
}
TextResult<std::vector<float>> AppHost::dense_face_landmarks(std::span<const float>) const {
  return text("dense face landmarks unavailable");
}
EngineResult<SubjectEvidence> AppHost::subject_evidence_budgeted(std::span<const std::uint8_t>, ImageSize,
                                                                 const PublicationClaim& claim,
                                                                 AtomicBudget& budget) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  auto reservation = budget.try_reserve(kSubjectEvidenceBytes);
  if (!reservation) return std::unexpected(std::move(reservation.error()));
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  // No native subject evidence yet; the reservation is handed back here.
  return unsupported("Source-stamped subject evidence is unavailable");
}
EngineResult<SubjectEvidence> AppHost::subject_evidence(std::span<const std::uint8_t>, ImageSize,
                                                        const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("Source-stamped subject evidence is unavailable");
}
EngineResult<LineBackgroundSource> AppHost::line_background_source(const LineBackgroundRequest&,
                                                                   const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("line_background_source_unavailable");
}
EngineResult<LineBackgroundSource> AppHost::line_background_source_checked(const LineBackgroundRequest&,
                                                                           const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("line_background_source_unavailable");
}
EngineResult<std::optional<LineBackgroundSource>> AppHost::line_background_source_from_pixels(
    std::span<const float>, const LineBackgroundRequest&, const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("line_background_source_unavailable");
}
EngineResult<SubjectEvidence> AppHost::slim_subject_evidence(std::span<const std::uint8_t>, ImageSize,
                                                             const PublicationClaim& claim) const {
  if (auto refusal = claim_refusal(claim)) return std::unexpected(std::move(*refusal));
  return unsupported("slim.modelUnavailable");
}

TextResult<std::vector<std::uint8_t>> AppHost::encode_jpeg_rgb16(std::span<const std::uint16_t> samples,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::int32_t quality) const {
  if (native_) {
    auto encoded = native_->encode_jpeg_rgb16(samples, width, height, quality);
    if (encoded) return encoded;
    // The native failure is dropped; the built-in encoder decides.
  }
  return encode_jpeg_rgb16_builtin(samples, width, height, quality);
}

TextResult<native::Lut3d> AppHost::load_lut(const fs::path& path) const {
  if (!native_) return text("this LUT format needs the native loader");
  return native_->load_lut(path.native());
}

TextResult<std::vector<fs::path>> AppHost::system_font_files() const { return app_core::system_font_files(); }
std::vector<std::string> AppHost::font_fallback_families(std::string_view tag) const {
  return app_core::font_fallback_families(tag);
}

TextResult<std::shared_ptr<PyramidSource>> AppHost::open_pyramid(const fs::path& path, std::uint32_t tile_size) const {
  // The engine's own pyramid source opener is tried first once the engine
  // provides it; the native pyramid stands in until then.
  if (!native_) return text("unsupported");
  auto pyramid = native_->open_pyramid(path.native(), tile_size);
  if (!pyramid) return std::unexpected(std::move(pyramid.error()));
  return std::shared_ptr<PyramidSource>(std::make_shared<NativePyramidSource>(std::move(*pyramid)));
}

}  // namespace orvo::app_core
