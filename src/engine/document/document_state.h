#pragma once
// What the engine publishes about one open document for the user interface:
// the document state summary that a document tab shows, the presented view,
// and the vector snapshot. The document session fills these in when it
// publishes; the interface only reads them.
//
// Only the fields the interface reads are here; the document session adds
// the rest of its record (develop parameters, per-layer parameters) beside
// them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"

namespace orvo::engine {

// A document's view as the presenter reports it: zoom and pan in points.
struct DocumentView {
  double zoom = 1.0;
  double pan_x = 0.0;
  double pan_y = 0.0;
  bool operator==(const DocumentView&) const = default;
};

// One layer of the published state.
struct LayerState {
  std::uint64_t id = 0;
  std::uint64_t source_asset_id = 0;
  std::string name;
  bool visible = true;
  bool locked = false;
  std::optional<std::uint64_t> locked_by_group;
  bool lock_transparency = false;
  bool operator==(const LayerState&) const = default;
};

// The document's source record; its first field is the source's name.
struct SourceRecord {
  std::string name;
  bool operator==(const SourceRecord&) const = default;
};

// The work-status group: what the engine is still doing for the document.
// The first set describes a mode with five counters, the second set is the
// queued and running work of the document's runtime.
struct WorkStatus {
  std::uint8_t mode = 0;
  bool flag = false;
  std::uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  std::array<std::uint32_t, 9> queued{};
  std::uint16_t pending = 0;
  bool busy = false;
  bool rendering = false;
  bool operator==(const WorkStatus&) const = default;
};

struct DocumentState {
  std::uint64_t document_id = 0;
  std::uint64_t revision = 0;
  bool can_undo = false;
  bool can_redo = false;
  std::string source_path;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::shared_ptr<const SourceRecord> source;
  std::vector<LayerState> layers;
  WorkStatus work;
  bool dirty = false;  // unsaved changes

  bool operator==(const DocumentState& other) const {
    const bool same_source = (source == nullptr) == (other.source == nullptr) &&
                             (source == nullptr || *source == *other.source);
    return same_source && document_id == other.document_id && revision == other.revision &&
           can_undo == other.can_undo && can_redo == other.can_redo &&
           source_path == other.source_path && source_width == other.source_width &&
           source_height == other.source_height && layers == other.layers && work == other.work &&
           dirty == other.dirty;
  }
};

// The committed vector annotations of a document.
struct VectorSnapshot {
  std::uint32_t schema_version = 1;
  std::string coordinate_space = "fabric_host_v1";
  std::vector<core::json::Value> objects;
  bool operator==(const VectorSnapshot&) const = default;
};

}  // namespace orvo::engine
