#pragma once
// Looking into a PSD on disk without decoding pixels (PsdFile::open and
// PsdFile::open_header), and the per-thread open context through which a caller
// tells an open what to expect: the merged-only switch, the skip-curves switch
// and the expected source identity. The context is changed only inside scopes,
// which nest and restore the enclosing values when they end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/codecs/psd_stream_inspect.h"
#include "engine/image_open/file_identity.h"

namespace orvo::engine::codecs {

using image_open::FileIdentity;

// ---- the per-thread open context ----

bool psd_merged_only();
bool psd_skip_curves();
std::optional<FileIdentity> psd_expected_identity();

// Puts a value saved from the identity slot back.
void restore_psd_open_context(std::optional<FileIdentity> saved);

// Sets the merged-only switch for the scope's length.
class PsdMergedOnlyScope {
 public:
  explicit PsdMergedOnlyScope(bool merged_only);
  ~PsdMergedOnlyScope();
  PsdMergedOnlyScope(const PsdMergedOnlyScope&) = delete;
  PsdMergedOnlyScope& operator=(const PsdMergedOnlyScope&) = delete;

 private:
  bool saved_;
};

// Installs an identity (when given) and a skip-curves value (when given).
class PsdExpectedIdentityScope {
 public:
  PsdExpectedIdentityScope(std::optional<FileIdentity> identity, std::optional<bool> skip_curves);
  ~PsdExpectedIdentityScope();
  PsdExpectedIdentityScope(const PsdExpectedIdentityScope&) = delete;
  PsdExpectedIdentityScope& operator=(const PsdExpectedIdentityScope&) = delete;

 private:
  bool set_identity_;
  std::optional<FileIdentity> saved_identity_;
  std::optional<bool> saved_skip_;
};

// Runs `operation` with the identity and switch installed on this thread.
template <typename Operation>
auto with_expected_identity(std::optional<FileIdentity> identity, std::optional<bool> skip_curves,
                            Operation&& operation) {
  PsdExpectedIdentityScope scope(std::move(identity), skip_curves);
  return std::forward<Operation>(operation)();
}

// ---- the PSD file open ----

// The inspection without its records and file positions.
struct PsdFileSummary {
  std::optional<std::uint64_t> layer_record_count;
  std::vector<std::string> adjustment_summary;
  std::vector<std::string> reasons;
  std::vector<std::string> unsupported_notes;
  std::vector<std::string> smart_object_layers;
  std::vector<PsdCurvesLayer> curves_layers;
  std::uint64_t plain_layer_count = 0;
  std::uint64_t decoded_bytes = 0;
  std::uint64_t smart_object_blocks = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 0;
  bool unqualified_global_block = false;

  static PsdFileSummary from(PsdStreamInspection inspection);
};

class PsdFile {
 public:
  // Resolves the path through the installed host, opens it, checks the
  // expected identity, reads the header and inspects the layer records;
  // curves layers are collected unless the skip-curves switch is on.
  static PsdResult<PsdFileSummary> open(const std::filesystem::path& path);
  // The same, stopping after the header and the section bounds.
  static PsdResult<PsdFileSummary> open_header(const std::filesystem::path& path);
};

PsdResult<PsdFileSummary> open_psd_with_identity(const std::filesystem::path& path,
                                                 std::optional<FileIdentity> identity,
                                                 bool skip_curves);
PsdResult<PsdFileSummary> open_psd_header_with_identity(const std::filesystem::path& path,
                                                        std::optional<FileIdentity> identity);
// Records only: curves are never collected.
PsdResult<PsdFileSummary> open_psd_records_with_identity(const std::filesystem::path& path,
                                                         FileIdentity identity);

}  // namespace orvo::engine::codecs
