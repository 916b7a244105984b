#include "app_core/host/app_host.h"
#include "engine/codecs/psd_stream_flat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace orvo::app_core {
namespace {

std::string err_text(const EngineError& e) { return e.display(); }

TEST(AppHost, NativeSlotsGiveTheirFallbacksWithoutCodecs) {
  const AppHost host;
  ASSERT_FALSE(host.has_native());
  std::string templ = (fs::temp_directory_path() / "orvo-app-host-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  const fs::path raw = dir / "a.dng";
  std::ofstream(raw) << "not really raw";

  CancelFlag cancel{false};
  EXPECT_EQ(host.cull_embedded_preview({raw, 256}, {1 << 20}, cancel).error(), kCullUnavailable);
  EXPECT_EQ(host.cull_preview_region({1}, {0, 0, 8, 8}, {1 << 20}, cancel).error(), kCullUnavailable);
  EXPECT_EQ(host.cull_decode_preview({1}, {8, 8}, {1 << 20}, cancel).error(), kCullUnavailable);
  EXPECT_EQ(host.native_token(), nullptr);
  EXPECT_EQ(host.raw_identify(raw).error(), "RAW metadata codec unavailable");
  EXPECT_EQ(host.raw_embedded_jpeg(raw).error(), kCullUnavailable);
  EXPECT_EQ(host.raw_embedded_jpeg(dir / "missing.dng").error(), kCullBadPath);
  EXPECT_EQ(host.raw_thumbnail(raw, 512).error(), "RAW thumbnail codec unavailable");
  EXPECT_EQ(host.raw_export_exif(raw, {}).error(), "RAW export EXIF read not implemented yet");
  EXPECT_EQ(host.raw_identify(dir / "missing.dng").error(), "Open file failed: " + (dir / "missing.dng").string());
  EXPECT_EQ(host.decode_raw(raw, {}).error(), "RAW decode unavailable (native codecs not built)");
  EXPECT_EQ(host.decode_raw_tagged(raw, {}).error(), "RAW decode unavailable (native codecs not built)");
  EXPECT_EQ(host.decode_raw_linear(raw, {}).error(), "RAW decode unavailable (native codecs not built)");
  EXPECT_FALSE(host.raw_info(raw));
  EXPECT_EQ(host.decode_raw_frame(raw, {}).error(), "RAW frame decode not implemented yet");
  EXPECT_TRUE(host.subject_segmentation({}, 0, 0).alpha.empty());
  EXPECT_TRUE(host.subject_segmentation_soft({}, 0, 0).alpha.empty());
  PublicationClaim open;
  EXPECT_EQ(err_text(host.detect_faces_claimed({}, 1, 1, open).error()), "unsupported operation: slim.modelUnavailable");
  EXPECT_EQ(host.detect_faces_for_face_skin({}, 1, 1, open).error(),
            EngineError::unsupported_operation("localAdjust.faceSkinUnavailable"));
  LocalMaskCancel mask_cancel{false};
  EXPECT_EQ(host.local_adjust_ai_mask({}, {1, 1}, {}, mask_cancel).error(),
            EngineError::unsupported_operation("localAdjust.modelMissing"));
  EXPECT_EQ(host.dense_face_landmarks({}).error(), "dense face landmarks unavailable");
  AtomicBudget budget(kSubjectEvidenceBytes);
  EXPECT_EQ(host.subject_evidence_budgeted({}, {1, 1}, open, budget).error(),
            EngineError::unsupported_operation("Source-stamped subject evidence is unavailable"));
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(host.subject_evidence({}, {1, 1}, open).error(),
            EngineError::unsupported_operation("Source-stamped subject evidence is unavailable"));
  const auto lb = EngineError::unsupported_operation("line_background_source_unavailable");
  EXPECT_EQ(host.line_background_source({}, open).error(), lb);
  EXPECT_EQ(host.line_background_source_checked({}, open).error(), lb);
  EXPECT_EQ(host.line_background_source_from_pixels({}, {}, open).error(), lb);
  EXPECT_EQ(host.slim_subject_evidence({}, {1, 1}, open).error(),
            EngineError::unsupported_operation("slim.modelUnavailable"));
  EXPECT_EQ(host.load_lut(dir / "x.cube").error(), "this LUT format needs the native loader");
  EXPECT_FALSE(host.native_model_state());
  EXPECT_EQ(host.reassemble_pyramid({}).error(), "Host service unavailable: pyramid reassembly");
  EXPECT_EQ(host.open_pyramid(raw, 256).error(), "unsupported");
  EXPECT_EQ(host.psd_flat_save_location({}).error(), "psdFlat.saveLocationUnsupported");
  EXPECT_EQ(host.psd_flat_save_location_optional({}).error(), "psdFlat.saveLocationUnsupported");
  EXPECT_EQ(host.layered_copy_location({}).error(), EngineError::invalid_parameter("files.psd.layered_copy_location"));
  EXPECT_EQ(host.layered_copy_location_cancellable({}, [] { return true; }).error(), "files.psd.layered_copy_location");
  EXPECT_EQ(host.open_psd_flat(dir / "x.psd").error(), "Host service unavailable: flat PSD open");
  fs::remove_all(dir);
}

TEST(AppHost, ClaimGuardRefusesBeforeAnythingElse) {
  const AppHost host;
  PublicationClaim cancelled;
  cancelled.cancel();
  PublicationClaim claimed;
  ASSERT_TRUE(claimed.claim());
  const auto cancel_err = EngineError::invalid_parameter("Magic edit cancelled before publication");
  const auto claim_err = EngineError::invalid_parameter("Magic edit publication has already been claimed");
  AtomicBudget budget(kSubjectEvidenceBytes);
  for (const Host* h : {static_cast<const Host*>(&host)}) {
    EXPECT_EQ(h->detect_faces_claimed({}, 1, 1, cancelled).error(), cancel_err);
    EXPECT_EQ(h->detect_faces_for_face_skin({}, 1, 1, claimed).error(), claim_err);
    EXPECT_EQ(h->subject_evidence({}, {1, 1}, claimed).error(), claim_err);
    EXPECT_EQ(h->subject_evidence_budgeted({}, {1, 1}, cancelled, budget).error(), cancel_err);
    EXPECT_EQ(h->line_background_source({}, cancelled).error(), cancel_err);
    EXPECT_EQ(h->line_background_source_checked({}, claimed).error(), claim_err);
    EXPECT_EQ(h->line_background_source_from_pixels({}, {}, cancelled).error(), cancel_err);
    EXPECT_EQ(h->slim_subject_evidence({}, {1, 1}, claimed).error(), claim_err);
  }
  EXPECT_EQ(budget.used(), 0u);
  // A budget that cannot hold the reservation refuses with its own error.
  AtomicBudget small(1024);
  PublicationClaim open;
  auto refused = host.subject_evidence_budgeted({}, {1, 1}, open, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::OriginalRgbBudgetRejected);
}

TEST(HostDefaults, ServicesAHostDoesNotOffer) {
  const Host host;
  CancelFlag cancel{false};
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_EQ(host.outline_generation(), 0u);
  EXPECT_EQ(host.store_outline_sample(1, {}).error(), "Host service unavailable: local outline storage");
  EXPECT_EQ(host.delete_saved_outlines().error(), "Host service unavailable: local outline deletion");
  EXPECT_EQ(host.drive_roots(cancel, far).error(), "Host service unavailable: browse drive roots");
  EXPECT_EQ(host.wall_clock_millis().error(), "Host service unavailable: wall clock");
  EXPECT_EQ(host.read_file_resolution("/x", {}, false, 1), FileResolution::unknown());
  EXPECT_EQ(host.raw_identify("/x").error(), "raw_exif not implemented yet");
  EXPECT_EQ(host.raw_thumbnail("/x", 1).error(), "raw_thumbnail not implemented yet");
  EXPECT_EQ(host.publish_protected_metadata("/x", std::nullopt, std::nullopt).error(),
            "Host service unavailable: exclusive conditional metadata publication");
  EXPECT_EQ(host.no_clobber_preflight("/x", {}).error(), "Host service unavailable: no-clobber preflight");
  EXPECT_EQ(host.publish_no_clobber("/x", "").error(), "Host service unavailable: no-clobber publication");
  EXPECT_EQ(host.rename_no_replace("/x", "/y").error(), "Host service unavailable: no-replace rename");
  EXPECT_EQ(host.publish_no_clobber_cancellable("/x", "", {}).error(),
            "Host service unavailable: cancellable no-clobber publication");
  EXPECT_EQ(host.publish_no_clobber_raw("/x", "", {}).error().text,
            "Host service unavailable: cancellable no-clobber publication");
  EXPECT_EQ(host.layered_copy_location_cancellable({}, [] { return true; }).error(), "files.psd.layered_copy_cancelled");
  EXPECT_EQ(host.layered_copy_location_cancellable({}, [] { return false; }).error(), "files.psd.layered_copy_location");
  EXPECT_EQ(host.decode_raw("/x", {}).error(), "Host service unavailable: RAW decode");
  EXPECT_EQ(host.decode_raw_tagged("/x", {}).error(), "Host service unavailable: RAW decode");
  EXPECT_EQ(host.dense_face_landmarks({}).error(), "Host service unavailable: dense face landmarks");
  EXPECT_EQ(host.encode_jpeg_rgb16({}, 1, 1, 90).error(), "Host service unavailable: JPEG encode");
  EXPECT_EQ(host.load_lut("/x").error(), "Host service unavailable: LUT file load");
  EXPECT_EQ(host.system_font_files().error(), "Host service unavailable: system fonts");
  EXPECT_TRUE(host.font_fallback_families("en").empty());
  EXPECT_EQ(host.open_pyramid("/x", 256).error(), "Host service unavailable: pyramid open");
  PublicationClaim cancelled;
  cancelled.cancel();
  EXPECT_EQ(host.detect_faces_for_face_skin({}, 1, 1, cancelled).error(),
            EngineError::invalid_parameter("Magic edit cancelled before publication"));
  // The subject-evidence default reserves, then refuses and hands it back.
  AtomicBudget budget(kSubjectEvidenceBytes);
  PublicationClaim open;
  EXPECT_EQ(host.subject_evidence_budgeted({}, {1, 1}, open, budget).error(),
            EngineError::unsupported_operation("Source-stamped subject evidence is unavailable"));
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(host.is_raw_path("/photos/IMG_1.CR3"));
}

// A native codec object that records what reaches it.
class RecordingNative final : public native::NativeCodecs {
 public:
  std::expected<native::RawCaptureMetadata, std::string> raw_metadata(std::string_view) const override {
    return std::unexpected(std::string("native metadata"));
  }
  std::expected<native::Rgb16Image, std::string> decode_raw_rgb16(std::span<const uint8_t> bytes) const override {
    seen.assign(bytes.begin(), bytes.end());
    return native::Rgb16Image{1, 1, {1, 2, 3}};
  }
  std::expected<native::Rgb16Frame, std::string> decode_raw_rgb16_tagged(std::span<const uint8_t>) const override {
    return std::unexpected(std::string("native tagged"));
  }
  std::expected<native::Rgb16Image, std::string> decode_raw_rgb16_linear(std::span<const uint8_t>) const override {
    return std::unexpected(std::string("native linear"));
  }
  std::expected<native::RawInfo, native::RawInfoFailure> raw_info(std::span<const uint8_t>) const override {
    return std::unexpected(native::RawInfoFailure{});
  }
  std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgb16(std::span<const uint16_t>, uint32_t, uint32_t,
                                                                     int32_t) const override {
    ++jpeg_calls;
    if (jpeg_fails) return std::unexpected(std::string("native jpeg failed"));
    return std::vector<uint8_t>{'n', 'a', 't'};
  }
  std::expected<native::Lut3d, std::string> load_lut(std::string_view) const override {
    return std::unexpected(std::string("native lut"));
  }
  std::expected<native::NativePyramid, std::string> open_pyramid(std::string_view, uint32_t) const override {
    return std::unexpected(std::string("native pyramid"));
  }
  mutable std::vector<uint8_t> seen;
  mutable int jpeg_calls = 0;
  bool jpeg_fails = false;
};

// RAW decodes hand the native side the file's bytes; what is not a regular
// file (a folder, a FIFO with no writer) is refused instead of read without
// end.
TEST(AppHost, RawDecodeForwardsTheBytesOfRegularFilesOnly) {
  auto native = std::make_shared<RecordingNative>();
  const AppHost host(native);
  std::string templ = (fs::temp_directory_path() / "orvo-app-host-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  std::ofstream(dir / "a.dng", std::ios::binary) << "raw bytes";
  auto image = host.decode_raw(dir / "a.dng", {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(std::string(native->seen.begin(), native->seen.end()), "raw bytes");
  EXPECT_EQ(host.decode_raw_tagged(dir / "a.dng", {}).error(), "native tagged");
  EXPECT_EQ(host.decode_raw_linear(dir / "a.dng", {}).error(), "native linear");
  EXPECT_EQ(host.load_lut(dir / "x.cube").error(), "native lut");

  fs::create_directory(dir / "folder.dng");
  EXPECT_EQ(host.decode_raw(dir / "folder.dng", {}).error(), "Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((dir / "pipe.dng").c_str(), 0600), 0);
  EXPECT_EQ(host.decode_raw(dir / "pipe.dng", {}).error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(host.raw_info(dir / "pipe.dng"));
  fs::remove_all(dir);
}

TEST(AppHost, NativeJpegEncodeIsUsedAndItsFailureDiscarded) {
  auto native = std::make_shared<RecordingNative>();
  const AppHost host(native);
  std::vector<std::uint16_t> samples(2 * 2 * 3, 1000);
  EXPECT_EQ(host.encode_jpeg_rgb16(samples, 2, 2, 80), (std::vector<std::uint8_t>{'n', 'a', 't'}));
  native->jpeg_fails = true;
  auto built_in = host.encode_jpeg_rgb16(samples, 2, 2, 80);
  ASSERT_TRUE(built_in);
  EXPECT_EQ((*built_in)[0], 0xFF);
  samples.pop_back();
  EXPECT_EQ(host.encode_jpeg_rgb16(samples, 2, 2, 80).error(), "RGB16 buffer size mismatch");
  EXPECT_EQ(native->jpeg_calls, 3);
}

TEST(AppHost, JpegEncodeFallsBackToTheBuiltInEncoder) {
  const AppHost host;
  std::vector<std::uint16_t> samples(4 * 3 * 3, 40000);
  auto jpeg = host.encode_jpeg_rgb16(samples, 4, 3, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  samples.pop_back();
  EXPECT_EQ(host.encode_jpeg_rgb16(samples, 4, 3, 90).error(), "RGB16 buffer size mismatch");
  EXPECT_EQ(host.encode_jpeg_rgb16({}, 0, 3, 90).error(), "RGB16 buffer size mismatch");
  // Quality outside 1..100 is clamped, not refused.
  std::vector<std::uint16_t> one(3, 65535);
  EXPECT_TRUE(host.encode_jpeg_rgb16(one, 1, 1, 0));
  EXPECT_TRUE(host.encode_jpeg_rgb16(one, 1, 1, 1000));
}

TEST(AppHost, ResolutionRules) {
  struct Case {
    FileResolution read;
    bool apply;
    std::uint16_t orientation;
    FileResolution expected;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{2, 300, 200}, true, 6, {2, 200, 300}},
      {{2, 300, 200}, true, 8, {2, 200, 300}},
      {{2, 300, 200}, true, 1, {2, 300, 200}},
      {{2, 300, 200}, true, 4, {2, 300, 200}},
      {{2, 300, 200}, true, 9, FileResolution::unknown()},
      {{2, 300, 200}, true, 0, FileResolution::unknown()},
      {{2, 300, 200}, false, 9, {2, 300, 200}},
      {{2, 0, 200}, false, 1, FileResolution::unknown()},
      {{2, nan, 200}, false, 1, FileResolution::unknown()},
      {{2, -72, 72}, false, 1, FileResolution::unknown()},
      {{2, 1e-320, 72}, false, 1, FileResolution::unknown()},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_resolution(c.read, c.apply, c.orientation), c.expected);

  const AppHost host;
  EXPECT_EQ(host.read_file_resolution("/etc/hostname", [] { return true; }, false, 1).error(), "metadata read cancelled");
  EXPECT_EQ(host.read_file_resolution(" ", {}, false, 1).error(), "empty path");
}

TEST(AppHost, LocalMaskFailuresBecomeKeys) {
  using K = LocalMaskFailure::Kind;
  EXPECT_EQ(local_mask_failure_error({K::OutOfMemory, ""}).text(), "localAdjust.notEnoughMemory");
  EXPECT_EQ(local_mask_failure_error({K::ModelMissing, ""}).text(), "localAdjust.modelMissing");
  EXPECT_EQ(local_mask_failure_error({K::Text, "model file damaged"}).text(), "model file damaged");
  EXPECT_EQ(local_mask_failure_error({K::Cancelled, ""}).text(), "local_mask.cancelled");
}

TEST(AppHost, SubjectEvidenceAcceptance) {
  SubjectEvidence e;
  e.model = "u2netp";
  e.width = 4;
  e.height = 2;
  e.pixel_count = 8;
  e.foreground.assign(8, 1.f);
  e.confidence.assign(8, 1.f);
  e.kind = 1;
  e.byte_size = kSubjectEvidenceBytes;
  EXPECT_TRUE(acceptable_subject_evidence(e, {4, 2}));
  EXPECT_FALSE(acceptable_subject_evidence(e, {2, 4}));
  e.placement[3] = 1;
  EXPECT_FALSE(acceptable_subject_evidence(e, {4, 2}));
  e.placement[3] = 0;
  e.model = "modnet";
  EXPECT_FALSE(acceptable_subject_evidence(e, {4, 2}));
}

TEST(InstalledHost, InstallAndReplace) {
  install_host(nullptr);
  EXPECT_EQ(installed_host().error(), "Host service unavailable: no host installed");
  install_app_host(nullptr);
  auto host = installed_host();
  ASSERT_TRUE(host);
  EXPECT_TRUE((*host)->wall_clock_millis());
  auto replacement = std::make_shared<const Host>();
  install_host(replacement);
  EXPECT_EQ(installed_host().value(), replacement);
  install_host(nullptr);
}

}  // namespace
}  // namespace orvo::app_core
