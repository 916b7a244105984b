#include "engine/codecs/psd_open_file.h"

#include "app_core/host/host.h"
#include "engine/codecs/psd_stream_try.h"
#include "platform/file_ops.h"

namespace orvo::engine::codecs {

namespace {

struct OpenContext {
  bool merged_only = false;
  bool skip_curves = false;
  std::optional<FileIdentity> expected_identity;
};

thread_local OpenContext t_context;

PsdResult<PsdFileSummary> open_file(const std::filesystem::path& path, bool read_layers) {
  auto host = app_core::installed_host();
  if (!host) return std::unexpected(std::move(host.error()));
  auto resolved = (*host)->resolve_input_path(path);
  host->reset();
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  // Non-blocking, so that a FIFO cannot hold the open.
  auto fd = platform::open_read_no_follow(*resolved);
  if (!fd) return std::unexpected(psd_io_error_text(os_error(fd.error().value())));
  if (const auto& expected = t_context.expected_identity) {
    if (auto same = expected->check_unchanged(fd->get()); !same)
      return std::unexpected(psd_io_error_text(IoError{std::move(same.error())}));
  }
  PsdFileReader reader(fd->get());
  ORVO_PSD_TRY(header, read_file_header_bytes(reader));
  const bool read_curves = read_layers ? !t_context.skip_curves : true;
  ORVO_PSD_TRY(inspection, psd_stream::inspect(reader, *header, read_layers, read_curves));
  return PsdFileSummary::from(std::move(*inspection));
}

}  // namespace

bool psd_merged_only() { return t_context.merged_only; }
bool psd_skip_curves() { return t_context.skip_curves; }
std::optional<FileIdentity> psd_expected_identity() { return t_context.expected_identity; }

void restore_psd_open_context(std::optional<FileIdentity> saved) {
  t_context.expected_identity = std::move(saved);
}

PsdMergedOnlyScope::PsdMergedOnlyScope(bool merged_only) : saved_(t_context.merged_only) {
  t_context.merged_only = merged_only;
}
PsdMergedOnlyScope::~PsdMergedOnlyScope() { t_context.merged_only = saved_; }

PsdExpectedIdentityScope::PsdExpectedIdentityScope(std::optional<FileIdentity> identity,
                                                   std::optional<bool> skip_curves)
    : set_identity_(identity.has_value()) {
  if (set_identity_) {
    saved_identity_ = t_context.expected_identity;
    t_context.expected_identity = std::move(identity);
  }
  if (skip_curves) {
    saved_skip_ = t_context.skip_curves;
    t_context.skip_curves = *skip_curves;
  }
}

PsdExpectedIdentityScope::~PsdExpectedIdentityScope() {
  if (saved_skip_) t_context.skip_curves = *saved_skip_;
  if (set_identity_) restore_psd_open_context(std::move(saved_identity_));
}

PsdFileSummary PsdFileSummary::from(PsdStreamInspection inspection) {
  PsdFileSummary s;
  s.layer_record_count = inspection.layer_record_count;
  s.adjustment_summary = std::move(inspection.adjustment_summary);
  s.reasons = std::move(inspection.reasons);
  s.unsupported_notes = std::move(inspection.unsupported_notes);
  s.smart_object_layers = std::move(inspection.smart_object_layers);
  s.curves_layers = std::move(inspection.curves_layers);
  s.plain_layer_count = inspection.plain_layer_count;
  s.decoded_bytes = inspection.decoded_bytes;
  s.smart_object_blocks = inspection.smart_object_blocks;
  s.width = inspection.width;
  s.height = inspection.height;
  s.depth = inspection.depth;
  s.unqualified_global_block = inspection.unqualified_global_block;
  return s;
}

PsdResult<PsdFileSummary> PsdFile::open(const std::filesystem::path& path) {
  return open_file(path, true);
}

PsdResult<PsdFileSummary> PsdFile::open_header(const std::filesystem::path& path) {
  return open_file(path, false);
}

PsdResult<PsdFileSummary> open_psd_with_identity(const std::filesystem::path& path,
                                                 std::optional<FileIdentity> identity,
                                                 bool skip_curves) {
  return with_expected_identity(std::move(identity), skip_curves,
                                [&] { return PsdFile::open(path); });
}

PsdResult<PsdFileSummary> open_psd_header_with_identity(const std::filesystem::path& path,
                                                        std::optional<FileIdentity> identity) {
  return with_expected_identity(std::move(identity), std::nullopt,
                                [&] { return PsdFile::open_header(path); });
}

PsdResult<PsdFileSummary> open_psd_records_with_identity(const std::filesystem::path& path,
                                                         FileIdentity identity) {
  return with_expected_identity(std::move(identity), true, [&] { return PsdFile::open(path); });
}

}  // namespace orvo::engine::codecs
