#include "engine/codecs/psd_stream_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "core/thread.h"
#include "engine/codecs/psd_open_file.h"
#include "engine/codecs/psd_stream_channels.h"
#include "engine/codecs/psd_stream_keys.h"
#include "engine/codecs/psd_stream_try.h"

namespace orvo::engine::codecs {

namespace {

constexpr std::string_view kAdjustmentPrefix = "Adjustment from Photoshop: ";
constexpr std::string_view kWorkerFailed = "PSD decode worker failed";

std::atomic<std::size_t> g_processors_override{0};

enum class ChannelClass { Colour, Alpha, Mask, SkippedMask };

PsdResult<ChannelClass> classify(const PsdLayerRecord& record, const PsdChannelInfo& channel) {
  switch (channel.id) {
    case 0:
    case 1:
    case 2:
      return ChannelClass::Colour;
    case -1:
      return ChannelClass::Alpha;
    case -2:
      if (record.mask_state == 0) return ChannelClass::Mask;
      if (record.mask_state == 1) return ChannelClass::SkippedMask;
      return psd_fail("PSD mask channel has no mask bounds");
    default:
      return std::unexpected(fmt::format(
          "PSD layer channel {} is not supported; open the merged image instead", channel.id));
  }
}

std::uint32_t component_of(std::int16_t id) { return id < 0 ? 3u : static_cast<std::uint32_t>(id); }

bool has_area(const LayerRect& rect) { return rect.width != 0 && rect.height != 0; }

bool is_placeholder(const PsdLayerRecord& record) {
  return !record.adjustment_names.empty() || !has_area(record.rect);
}

bool has_all_colours(const PsdLayerRecord& record) {
  bool seen[3] = {};
  for (const auto& c : record.channels)
    if (c.id >= 0 && c.id <= 2) seen[c.id] = true;
  return seen[0] && seen[1] && seen[2];
}

std::string missing_rgb(const PsdLayerRecord& record) {
  return fmt::format("PSD layer '{}' is missing RGB channels", record.name);
}

// Decodes a user mask channel into a new plane of the layer's size.
PsdResult<std::vector<std::uint8_t>> decode_mask_plane(PsdReader& reader,
                                                       const PsdLayerRecord& record,
                                                       const PsdChannelInfo& channel,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::uint16_t depth) {
  std::vector<std::uint8_t> plane(std::size_t{width} * height, record.mask_default_colour);
  if (!has_area(record.mask_rect)) return plane;
  const MaskRowTarget target{record.mask_rect, record.rect, depth, plane};
  ORVO_PSD_CHECK(decode_channel_rows(reader, channel, record.mask_rect.width,
                                     record.mask_rect.height, depth,
                                     [&](std::uint32_t r, std::span<const std::uint8_t> row) {
                                       return store_mask_row(target, r, row);
                                     }));
  return plane;
}

// The fields every reader of the stream decode fills the same way.
PsdResult<FlatLayer> layer_shell(const DecodeJob& job, std::size_t i, const PsdFolderTree& tree) {
  const PsdLayerRecord& r = *job.record;
  FlatLayer layer;
  layer.id = fmt::format("L{}", i);
  if (!r.adjustment_names.empty()) {
    layer.name = fmt::format("{}{}", kAdjustmentPrefix, r.name);
    layer.blend = "Normal";
    layer.hidden = true;
  } else {
    ORVO_PSD_TRY(blend, psd_blend_mode_name(r.blend_key));
    layer.name = r.name;
    layer.blend = std::string(*blend);
    layer.hidden = (r.flags & 2) != 0;
  }
  if (job.record_index < tree.paths.size())
    for (std::size_t g : tree.paths[job.record_index]) layer.groups.push_back(tree.groups[g]);
  layer.left = r.rect.left;
  layer.top = r.rect.top;
  layer.opacity = static_cast<float>(r.opacity) / 255.0f;
  layer.transparency_locked = (r.flags & 1) != 0;
  return layer;
}

bool duplicate_component(const PsdLayerRecord& record) {
  bool seen[4] = {};
  for (const auto& c : record.channels) {
    if (c.id < -1 || c.id > 2) continue;
    const auto k = component_of(c.id);
    if (seen[k]) return true;
    seen[k] = true;
  }
  return false;
}

PsdResult<void> apply_curves(std::vector<FlatLayer>& layers, const std::vector<DecodeJob>& jobs,
                             const std::vector<PsdCurvesLayer>& curves) {
  for (std::size_t k = 0; k < layers.size() && k < jobs.size(); ++k) {
    const auto found = std::find_if(curves.begin(), curves.end(), [&](const PsdCurvesLayer& c) {
      return c.source_index == jobs[k].record_index;
    });
    if (found == curves.end()) continue;
    auto stage = build_curves_stage(found->record,
                                    found->disposition == PsdCurvesDisposition::PreservedHidden,
                                    found->mask, found->source_index);
    if (!stage) return std::unexpected(stage.error().text());
    FlatLayer& layer = layers[k];
    layer.curves = std::move(*stage);
    layer.name = found->name;
    layer.hidden = !found->visible;
    layer.left = layer.top = 0;
    layer.width = layer.height = 0;
    layer.pixels.clear();
    layer.mask.reset();
    layer.transparency_locked = false;
  }
  return {};
}

// Steps shared by both stream decodes once the inspection is known: the
// import limit, the reasons, the folder tree, the layers and the curves.
template <typename DecodeAll>
PsdResult<FlatPsd> decode_inspected(const PsdStreamInspection& inspection, DecodeAll&& decode_all) {
  if (inspection.decoded_bytes > kPsdImportLimitBytes) {
    const std::uint64_t mib = (inspection.decoded_bytes + 1'048'575) / 1'048'576;
    return std::unexpected(fmt::format(
        "PSD layers need {} MiB, above the 2048 MiB import limit; open the merged image instead",
        mib));
  }
  if (!inspection.reasons.empty())
    return std::unexpected(
        fmt::format("PSD layers cannot be rendered faithfully: {}; open the merged image instead",
                    fmt::join(inspection.reasons, ", ")));
  ORVO_PSD_TRY(tree, psd_stream::build_folder_tree(inspection.records));
  const std::vector<DecodeJob> jobs = psd_stream::make_decode_jobs(inspection.records);
  ORVO_PSD_TRY(layers, decode_all(jobs, *tree));
  ORVO_PSD_CHECK(apply_curves(*layers, jobs, inspection.curves_layers));
  FlatPsd out;
  out.width = inspection.width;
  out.height = inspection.height;
  out.layers = std::move(*layers);
  return out;
}

PsdResult<std::vector<FlatLayer>> decode_serial(PsdReader& reader,
                                                const std::vector<DecodeJob>& jobs,
                                                const PsdFolderTree& tree, std::uint16_t depth) {
  std::vector<FlatLayer> layers;
  layers.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ORVO_PSD_TRY(layer, psd_stream::decode_layer(reader, jobs[i], i, depth, tree));
    layers.push_back(std::move(*layer));
  }
  return layers;
}

// The size of a decoded job's canvas and whether it starts opaque.
struct CanvasPlan {
  std::size_t bytes = 0;
  bool opaque = false;
};

// The state the workers share.
struct WorkerShared {
  const std::vector<CanvasPlan>* plans = nullptr;
  std::atomic<std::size_t> next_canvas{0};
  std::atomic<bool> canvas_failed{false};
  std::latch* canvases_ready = nullptr;
  std::shared_ptr<const core::UniqueFd> file;
  const std::vector<ChannelWork>* work = nullptr;
  const std::vector<DecodeJob>* jobs = nullptr;
  std::vector<LayerCanvas>* canvases = nullptr;
  std::vector<std::size_t> slot_base;  // first slot of each job
  std::atomic<std::size_t> next{0};
  std::mutex slots_mutex;
  std::vector<ChannelSlot> slots;
  bool poisoned = false;  // a store threw while the mutex was held
  std::uint16_t depth = 8;
};

// The body of one worker: nothing when the work list is used up, or the text
// that ended it.
std::optional<std::string> channel_worker(WorkerShared& shared) {
  // First every worker takes canvases to allocate; decoding starts when all
  // are there.
  try {
    for (;;) {
      const std::size_t j = shared.next_canvas.fetch_add(1);
      if (j >= shared.plans->size()) break;
      const CanvasPlan& plan = (*shared.plans)[j];
      LayerCanvas& canvas = (*shared.canvases)[j];
      if (!canvas.decoded) continue;
      if (plan.opaque) {
        auto bytes = psd_stream::opaque_canvas(canvas.width, canvas.height, shared.depth);
        if (!bytes) throw std::length_error(bytes.error());
        canvas.bytes = std::move(*bytes);
      } else {
        canvas.bytes.assign(plan.bytes, 0);
      }
    }
  } catch (...) {
    shared.canvas_failed.store(true);
  }
  shared.canvases_ready->arrive_and_wait();
  if (shared.canvas_failed.load()) return std::string(kWorkerFailed);
  FileCursor probe(shared.file);
  auto length = probe.file_length();
  if (!length) return psd_io_error_text(std::move(length.error()));
  CursorReader reader(FileCursor(shared.file, 0));
  for (;;) {
    const std::size_t w = shared.next.fetch_add(1);
    if (w >= shared.work->size()) return std::nullopt;
    const ChannelWork& item = (*shared.work)[w];
    ChannelSlot outcome =
        psd_stream::decode_channel_work(item, reader, *shared.jobs, *shared.canvases, shared.depth);
    std::lock_guard lock(shared.slots_mutex);
    if (shared.poisoned) return std::string(kWorkerFailed);
    try {
      shared.slots[shared.slot_base[item.job] + item.channel] = std::move(outcome);
    } catch (...) {
      shared.poisoned = true;
      return std::string(kWorkerFailed);
    }
  }
}

}  // namespace

namespace psd_stream {

PsdResult<PsdFolderTree> build_folder_tree(const std::vector<PsdLayerRecord>& records) {
  PsdFolderTree tree;
  tree.paths.resize(records.size());
  std::vector<std::size_t> open;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const PsdLayerRecord& rec = records[k];
    if (rec.section_type == 3) {
      if (open.size() >= kMaxFolderNesting) return psd_fail("PSD folder nesting exceeds 32");
      open.push_back(k);
    } else if (rec.section_type == 1 || rec.section_type == 2) {
      if (open.empty()) return psd_fail("PSD folder header has no matching divider");
      const std::size_t divider = open.back();
      open.pop_back();
      if (rec.blend_key == psd_key("norm")) {
        for (std::size_t j = divider + 1; j < k; ++j) {
          const PsdLayerRecord& inner = records[j];
          if (inner.section_type == 0 && inner.adjustment_names.empty() &&
              inner.blend_key != psd_key("norm"))
            return psd_fail(
                "PSD isolated folder with non-Normal children is not supported; open the merged "
                "image instead");
        }
      }
      const std::size_t n = tree.groups.size();
      tree.groups.push_back(GroupEntry{rec.name, n, (rec.flags & 2) != 0});
      for (std::size_t j = divider + 1; j < k; ++j) tree.paths[j].insert(tree.paths[j].begin(), n);
    } else if (rec.section_type != 0) {
      return psd_fail("PSD folder type is not supported");
    }
  }
  if (!open.empty()) return psd_fail("PSD folder divider has no matching header");
  std::vector<bool> met(tree.groups.size(), false);
  std::uint64_t count = 0;
  for (const auto& path : tree.paths)
    for (std::size_t g : path)
      if (!met[g]) {
        met[g] = true;
        tree.groups[g].index = count++;
      }
  return tree;
}

std::vector<DecodeJob> make_decode_jobs(const std::vector<PsdLayerRecord>& records) {
  std::vector<DecodeJob> jobs;
  for (std::size_t k = 0; k < records.size(); ++k)
    if (records[k].section_type == 0) jobs.push_back(DecodeJob{k, &records[k]});
  return jobs;
}

PsdResult<FlatLayer> decode_layer(PsdReader& reader, const DecodeJob& job, std::size_t i,
                                  std::uint16_t depth, const PsdFolderTree& tree) {
  const PsdLayerRecord& r = *job.record;
  const bool decoded = !is_placeholder(r);
  const std::uint32_t w = decoded ? r.rect.width : 1;
  const std::uint32_t h = decoded ? r.rect.height : 1;
  ORVO_PSD_TRY(canvas, opaque_canvas(w, h, depth));
  std::optional<std::vector<std::uint8_t>> mask;
  if (!decoded) {
    std::fill(canvas->begin(), canvas->end(), std::uint8_t{0});
  } else {
    for (const PsdChannelInfo& channel : r.channels) {
      ORVO_PSD_TRY(kind, classify(r, channel));
      if (*kind == ChannelClass::SkippedMask) continue;
      if (*kind == ChannelClass::Mask) {
        ORVO_PSD_TRY(plane, decode_mask_plane(reader, r, channel, w, h, depth));
        mask = std::move(*plane);
        continue;
      }
      const std::uint32_t component = component_of(channel.id);
      ORVO_PSD_CHECK(
          decode_channel_rows(reader, channel, w, h, depth,
                              [&](std::uint32_t row, std::span<const std::uint8_t> bytes) {
                                return store_channel_row(*canvas, w, row, component, depth, bytes);
                              }));
    }
    if (!has_all_colours(r)) return std::unexpected(missing_rgb(r));
  }
  ORVO_PSD_TRY(layer, layer_shell(job, i, tree));
  layer->pixels = std::move(*canvas);
  layer->width = w;
  layer->height = h;
  layer->mask = std::move(mask);
  return std::move(*layer);
}

ChannelSlot decode_channel_work(const ChannelWork& work, PsdReader& reader,
                                const std::vector<DecodeJob>& jobs,
                                std::vector<LayerCanvas>& canvases, std::uint16_t depth) {
  const PsdLayerRecord& r = *jobs[work.job].record;
  const PsdChannelInfo& channel = r.channels[work.channel];
  LayerCanvas& canvas = canvases[work.job];
  auto kind = classify(r, channel);
  if (!kind) return ChannelFailed{std::move(kind.error())};
  if (*kind == ChannelClass::SkippedMask) return ChannelDone{};
  if (*kind == ChannelClass::Mask) {
    auto plane = decode_mask_plane(reader, r, channel, canvas.width, canvas.height, depth);
    if (!plane) return ChannelFailed{std::move(plane.error())};
    return ChannelDone{std::move(*plane)};
  }
  if (canvas.width == 0 || canvas.height == 0) return ChannelDone{};
  const CanvasRowTarget target{canvas.bytes, canvas.width, component_of(channel.id), depth};
  auto rows = decode_channel_rows(reader, channel, canvas.width, canvas.height, depth,
                                  [&](std::uint32_t row, std::span<const std::uint8_t> bytes) {
                                    return store_canvas_row(target, row, bytes);
                                  });
  if (!rows) return ChannelFailed{std::move(rows.error())};
  return ChannelDone{};
}

std::size_t decode_worker_count(std::size_t work_items, std::size_t processors) {
  return std::min({std::max<std::size_t>(work_items, 1), std::max<std::size_t>(processors, 1),
                   kMaxPsdDecodeWorkers});
}

std::size_t decode_processor_count() {
  if (const std::size_t forced = g_processors_override.load(); forced != 0) return forced;
  return std::thread::hardware_concurrency();
}

PsdResult<std::vector<FlatLayer>> decode_layers_parallel(
    const std::shared_ptr<const core::UniqueFd>& file, const std::vector<DecodeJob>& jobs,
    const PsdFolderTree& tree, std::uint16_t depth, std::optional<std::size_t> processors) {
  // Canvas sizes are checked here; the workers allocate the canvases before
  // any of them decodes, so that the pages are first touched in parallel.
  std::vector<LayerCanvas> canvases(jobs.size());
  std::vector<CanvasPlan> plans(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const PsdLayerRecord& r = *jobs[j].record;
    LayerCanvas& c = canvases[j];
    if (is_placeholder(r)) {
      c.width = c.height = 1;
      ORVO_PSD_TRY(len, psd_layer_byte_len(1, 1, depth));
      c.bytes.assign(static_cast<std::size_t>(*len), 0);
      continue;
    }
    c.width = r.rect.width;
    c.height = r.rect.height;
    c.decoded = true;
    ORVO_PSD_TRY(len, psd_layer_byte_len(c.width, c.height, depth));
    plans[j].bytes = static_cast<std::size_t>(*len);
    // Without a transparency channel the canvas starts opaque.
    plans[j].opaque = std::none_of(r.channels.begin(), r.channels.end(),
                                   [](const PsdChannelInfo& ch) { return ch.id == -1; });
  }

  std::vector<ChannelWork> work;
  WorkerShared shared;
  shared.slot_base.resize(jobs.size());
  std::size_t slot_count = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    shared.slot_base[j] = slot_count;
    const auto& channels = jobs[j].record->channels;
    slot_count += channels.size();
    if (!canvases[j].decoded) continue;
    for (std::size_t c = 0; c < channels.size(); ++c)
      work.push_back(ChannelWork{j, c, channels[c].length});
  }
  std::stable_sort(work.begin(), work.end(), [](const ChannelWork& a, const ChannelWork& b) {
    if (a.length != b.length) return a.length > b.length;
    if (a.job != b.job) return a.job < b.job;
    return a.channel < b.channel;
  });
  shared.file = file;
  shared.work = &work;
  shared.jobs = &jobs;
  shared.canvases = &canvases;
  shared.slots.assign(slot_count, ChannelPending{});
  shared.depth = depth;
  shared.plans = &plans;

  const std::size_t workers =
      decode_worker_count(work.size(), processors.value_or(decode_processor_count()));
  std::latch canvases_ready(static_cast<std::ptrdiff_t>(workers));
  shared.canvases_ready = &canvases_ready;
  std::vector<core::JoinHandle<std::optional<std::string>>> handles;
  std::optional<std::string> start_failure;
  for (std::size_t k = 0; k < workers; ++k) {
    auto handle = core::spawn_thread("psd-decode", [&shared] { return channel_worker(shared); });
    if (!handle) {
      start_failure = fmt::format("Cannot start PSD decode worker: {}", handle.error().message());
      // The workers that did start allocate the canvases themselves.
      canvases_ready.count_down(static_cast<std::ptrdiff_t>(workers - k));
      break;
    }
    handles.push_back(std::move(*handle));
  }
  std::optional<std::string> worker_failure;
  for (auto& handle : handles) {
    auto result = handle.join();
    if (worker_failure) continue;
    if (!result) {
      worker_failure = std::string(kWorkerFailed);
    } else if (*result) {
      worker_failure = std::move(**result);
    }
  }
  if (start_failure) return std::unexpected(std::move(*start_failure));
  if (worker_failure) return std::unexpected(std::move(*worker_failure));
  if (shared.poisoned) return psd_fail(kWorkerFailed);

  std::vector<FlatLayer> layers;
  layers.reserve(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const PsdLayerRecord& r = *jobs[j].record;
    std::optional<std::vector<std::uint8_t>> mask;
    if (canvases[j].decoded) {
      for (std::size_t c = 0; c < r.channels.size(); ++c) {
        ChannelSlot& slot = shared.slots[shared.slot_base[j] + c];
        if (std::holds_alternative<ChannelPending>(slot))
          return psd_fail("PSD decode worker returned no channel");
        if (auto* failed = std::get_if<ChannelFailed>(&slot))
          return std::unexpected(std::move(failed->text));
        if (auto& done = std::get<ChannelDone>(slot); done.mask) mask = std::move(done.mask);
      }
      if (!has_all_colours(r)) return std::unexpected(missing_rgb(r));
    }
    ORVO_PSD_TRY(layer, layer_shell(jobs[j], j, tree));
    layer->pixels = std::move(canvases[j].bytes);
    layer->width = canvases[j].width;
    layer->height = canvases[j].height;
    layer->mask = std::move(mask);
    layers.push_back(std::move(*layer));
  }
  return layers;
}

PsdResult<FlatPsd> decode_merged_image(PsdReader& reader, const PsdStreamInspection& inspection) {
  const std::uint32_t width = inspection.width;
  const std::uint32_t height = inspection.height;
  const std::uint16_t depth = inspection.depth;
  ORVO_PSD_TRY(canvas, opaque_canvas(width, height, depth));
  ORVO_PSD_CHECK(seek_to(reader, inspection.image_data_offset));
  ORVO_PSD_TRY(code, read_be_u16(reader));
  const std::size_t channels = inspection.channel_count;
  auto stored = [&](std::size_t c) { return c < 3 || (channels == 4 && c == 3); };
  std::vector<std::uint8_t> row(std::size_t{width} * (depth / 8u), 0);
  auto store = [&](std::size_t c, std::uint32_t r) -> PsdResult<void> {
    if (!stored(c)) return {};
    return store_channel_row(*canvas, width, r, static_cast<std::uint32_t>(c), depth, row);
  };
  if (*code == 0) {
    for (std::size_t c = 0; c < channels; ++c)
      for (std::uint32_t r = 0; r < height; ++r) {
        if (auto got = reader.read_exact(row); !got)
          return std::unexpected(psd_io_error_text(std::move(got.error())));
        ORVO_PSD_CHECK(store(c, r));
      }
  } else if (*code == 1) {
    std::vector<std::uint16_t> counts(channels * height);
    for (auto& count : counts) {
      ORVO_PSD_TRY(v, read_be_u16(reader));
      count = *v;
    }
    std::vector<std::uint8_t> packed;
    for (std::size_t c = 0; c < channels; ++c)
      for (std::uint32_t r = 0; r < height; ++r) {
        packed.resize(counts[c * height + r]);
        if (auto got = reader.read_exact(packed); !got)
          return std::unexpected(psd_io_error_text(std::move(got.error())));
        ORVO_PSD_CHECK(unpack_bits_row(packed, row));
        ORVO_PSD_CHECK(store(c, r));
      }
  } else {
    return std::unexpected(fmt::format(
        "PSD merged-image compression {} is not supported (raw and RLE are supported)", *code));
  }
  ORVO_PSD_TRY(end, position_of(reader));
  if (*end > inspection.file_length) return psd_fail("PSD merged image is truncated");
  FlatLayer layer;
  layer.id = "L0";
  layer.name = "Background";
  layer.blend = "Normal";
  layer.pixels = std::move(*canvas);
  layer.width = width;
  layer.height = height;
  FlatPsd out;
  out.width = width;
  out.height = height;
  out.layers.push_back(std::move(layer));
  return out;
}

PsdResult<FlatPsd> decode_layers(CursorReader& reader, const std::array<std::uint8_t, 26>& header,
                                 bool merged_only,
                                 const std::shared_ptr<const core::UniqueFd>& file) {
  ORVO_PSD_TRY(inspection, inspect(reader, header, !merged_only, !psd_skip_curves()));
  if (merged_only || inspection->records.empty()) return decode_merged_image(reader, *inspection);
  const std::uint16_t depth = inspection->depth;
  const bool parallel = inspection->decoded_bytes >= kPsdParallelThresholdBytes &&
                        std::none_of(inspection->records.begin(), inspection->records.end(),
                                     [](const PsdLayerRecord& r) {
                                       return r.section_type == 0 && duplicate_component(r);
                                     });
  return decode_inspected(*inspection,
                          [&](const std::vector<DecodeJob>& jobs, const PsdFolderTree& tree) {
                            if (parallel) return decode_layers_parallel(file, jobs, tree, depth);
                            return decode_serial(reader, jobs, tree, depth);
                          });
}

PsdResult<FlatPsd> decode_inspected_layers(CapturedPsdReader& reader,
                                           PsdStreamInspection inspection) {
  const std::uint16_t depth = inspection.depth;
  return decode_inspected(inspection,
                          [&](const std::vector<DecodeJob>& jobs, const PsdFolderTree& tree) {
                            return decode_serial(reader, jobs, tree, depth);
                          });
}

}  // namespace psd_stream

PsdDecodeProcessorsScope::PsdDecodeProcessorsScope(std::size_t processors)
    : saved_(g_processors_override.exchange(processors)) {}
PsdDecodeProcessorsScope::~PsdDecodeProcessorsScope() { g_processors_override.store(saved_); }

}  // namespace orvo::engine::codecs
