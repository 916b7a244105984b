#pragma once
// The flat stream decode: a PSD's layer records turned into decoded flat
// layers by the engine's own streaming reader. The inspection refuses what
// cannot be rendered faithfully; the folder tree is rebuilt from the section
// markers; layers are decoded one after another on the calling thread or
// channel by channel on "psd-decode" workers; supported curves layers become
// adjustment layers; a file without layer records (or a merged-only open)
// gives its merged image as one "Background" layer.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/unique_fd.h"
#include "engine/codecs/psd_stream_flat.h"
#include "engine/codecs/psd_stream_inspect.h"

namespace orvo::engine::codecs {

// The layers that the flat open accepts at most, in decoded bytes.
inline constexpr std::uint64_t kPsdImportLimitBytes = 2'147'483'648;
// Below this many decoded bytes, layers are decoded on the calling thread.
inline constexpr std::uint64_t kPsdParallelThresholdBytes = 1'048'576;
inline constexpr std::size_t kMaxPsdDecodeWorkers = 8;

// One plain-layer record to decode: its index in the inspection's records
// (file order, folder markers counted) and the record.
struct DecodeJob {
  std::size_t record_index = 0;
  const PsdLayerRecord* record = nullptr;
};

// The folders rebuilt from the section markers: the group entries and, per
// record, the path of group numbers (outermost first).
struct PsdFolderTree {
  std::vector<GroupEntry> groups;
  std::vector<std::vector<std::size_t>> paths;
};

// One canvas per job: the pixel bytes, their size, and whether the job's
// channels are decoded at all.
struct LayerCanvas {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool decoded = false;
};

// One channel of one job for the workers, and the outcome of each channel.
struct ChannelWork {
  std::size_t job = 0;
  std::size_t channel = 0;
  std::uint64_t length = 0;
};
struct ChannelPending {};
struct ChannelDone {
  std::optional<std::vector<std::uint8_t>> mask;
};
struct ChannelFailed {
  std::string text;
};
using ChannelSlot = std::variant<ChannelPending, ChannelDone, ChannelFailed>;

namespace psd_stream {

PsdResult<PsdFolderTree> build_folder_tree(const std::vector<PsdLayerRecord>& records);

// One job per plain-layer record, in file order.
std::vector<DecodeJob> make_decode_jobs(const std::vector<PsdLayerRecord>& records);

// Decodes the job's layer on the calling thread over the shared reader; `i`
// is the layer's position among the decoded layers.
PsdResult<FlatLayer> decode_layer(PsdReader& reader, const DecodeJob& job, std::size_t i,
                                  std::uint16_t depth, const PsdFolderTree& tree);

// The per-channel job of a worker, over the worker's own reader.
ChannelSlot decode_channel_work(const ChannelWork& work, PsdReader& reader,
                                const std::vector<DecodeJob>& jobs,
                                std::vector<LayerCanvas>& canvases, std::uint16_t depth);

// How many workers decode `work_items` channels on `processors` processors.
std::size_t decode_worker_count(std::size_t work_items, std::size_t processors);

// The processors the system reports, unless a scope below overrides it.
std::size_t decode_processor_count();

// Decodes every job's channels on worker threads and assembles the layers in
// job order. `processors` replaces the system's count when given.
PsdResult<std::vector<FlatLayer>> decode_layers_parallel(
    const std::shared_ptr<const core::UniqueFd>& file, const std::vector<DecodeJob>& jobs,
    const PsdFolderTree& tree, std::uint16_t depth,
    std::optional<std::size_t> processors = std::nullopt);

// The decode of the flat open over the buffered reader of `file`.
PsdResult<FlatPsd> decode_layers(CursorReader& reader, const std::array<std::uint8_t, 26>& header,
                                 bool merged_only,
                                 const std::shared_ptr<const core::UniqueFd>& file);

// The same decode for an inspection the caller holds, over captured bytes:
// always serial, no merged-image branch.
PsdResult<FlatPsd> decode_inspected_layers(CapturedPsdReader& reader,
                                           PsdStreamInspection inspection);

// The merged image as one "Background" layer.
PsdResult<FlatPsd> decode_merged_image(PsdReader& reader, const PsdStreamInspection& inspection);

}  // namespace psd_stream

// Replaces the processor count the decode sees, for the length of the scope
// (tests and benchmarks compare worker counts on one machine).
class PsdDecodeProcessorsScope {
 public:
  explicit PsdDecodeProcessorsScope(std::size_t processors);
  ~PsdDecodeProcessorsScope();
  PsdDecodeProcessorsScope(const PsdDecodeProcessorsScope&) = delete;
  PsdDecodeProcessorsScope& operator=(const PsdDecodeProcessorsScope&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace orvo::engine::codecs
