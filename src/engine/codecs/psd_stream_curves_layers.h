#pragma once
// Which layers of an opened PSD are curves adjustment layers of the measured
// family: their curves block parses, their mask is the plain one and the case
// check accepts them. Layers that do not qualify are left out silently.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/codecs/psd_stream_curves.h"
#include "engine/codecs/psd_stream_records.h"

namespace orvo::engine::codecs {

struct PsdCurvesLayer {
  std::string name;
  PsdCurvesRecord record;
  std::optional<CurvesImportMask> mask;
  std::uint64_t source_index = 0;  // index in the layer list, group markers included
  bool visible = true;
  PsdCurvesDisposition disposition = PsdCurvesDisposition::AppliedReadOnly;
  std::uint8_t opacity = 255;
  bool operator==(const PsdCurvesLayer&) const = default;
};

inline constexpr std::uint64_t kMaxCurvesMetadataBytes = 33'554'432;

// The image resources [resources_start, resources_end) give the document's
// profile digest; the records are those of read_layer_records, in file order.
PsdResult<std::vector<PsdCurvesLayer>> collect_curves_layers(
    PsdReader& reader, std::uint64_t resources_start, std::uint64_t resources_end,
    std::uint16_t depth, const std::vector<PsdLayerRecord>& records);

}  // namespace orvo::engine::codecs
