#pragma once
// The companion sidecar of a layered PSD: `photo.psd` is accompanied by
// `photo.psd.qor.json`, a JSON object carrying what a PSD cannot hold. This
// file holds the record of its core members; the folder, state and HDR
// sections are read separately from the same object and the reader below
// skips them, as it skips any member it does not know.
//
// Reading: `version`, `psd_sha256`, `document_tone` and `layers` are required
// and, when several are missing, the first of them in that order is named.
// An absent `geometry` is the identity geometry, absent `vectors` the empty
// schema-1 snapshot in "fabric_host_v1" space, absent resource lists empty.
// The record also reads from an array holding its members in order (at least
// the first six). A layer row without `tone_scope` reads as "layer". Nothing
// here checks the version, the digest text or the layer count; the pair
// reader does.
//
// Writing (`json::write_text`): members in the order above.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "engine/document/document_state.h"
#include "engine/document/geometry_record.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/layer_record.h"
#include "engine/render_contract/local_mask_rasters.h"
#include "engine/render_contract/params.h"

namespace orvo::engine {

constexpr auto describe_json(std::type_identity<VectorSnapshot>) {
  namespace json = core::json;
  using T = VectorSnapshot;
  return json::record<T>("VectorSnapshot", json::field("schema_version", &T::schema_version),
                         json::field("coordinate_space", &T::coordinate_space),
                         json::field("objects", &T::objects));
}

}  // namespace orvo::engine

namespace orvo::engine::layers::sidecar {

// Appended to the PSD's full path to name its sidecar.
inline constexpr std::string_view sidecar_suffix = ".qor.json";

std::filesystem::path sidecar_path_for(const std::filesystem::path& psd_path);

struct Sidecar {
  std::uint32_t version = 0;
  std::string psd_sha256;
  render_contract::RenderContractParams document_tone;
  geometry::DevelopGeometry geometry;
  VectorSnapshot vectors;
  std::vector<SidecarLayer> layers;
  std::vector<render_contract::SidecarMaskRaster> local_mask_rasters;
  std::vector<render_contract::SidecarLocalSource> local_source_v1_resources;
  bool operator==(const Sidecar&) const = default;

  // Reads the record from a parsed JSON value; errors are the JSON reader's.
  static std::expected<Sidecar, core::json::Error> deserialize(const core::json::Value& value);
};

constexpr auto describe_json(std::type_identity<Sidecar>) {
  namespace json = core::json;
  using T = Sidecar;
  return json::record<T>("Sidecar", json::field("version", &T::version),
                         json::field("psd_sha256", &T::psd_sha256),
                         json::field("document_tone", &T::document_tone),
                         json::field("geometry", &T::geometry).defaulted(),
                         json::field("vectors", &T::vectors).defaulted(),
                         json::field("layers", &T::layers),
                         json::field("local_mask_rasters", &T::local_mask_rasters).defaulted(),
                         json::field("local_source_v1_resources", &T::local_source_v1_resources)
                             .defaulted())
      .tolerant();
}

// The 64-character lowercase hexadecimal SHA-256 of `bytes`: the form of
// `psd_sha256` and of the envelopes' PSD digests.
std::string sha256_lower_hex(std::string_view bytes);

}  // namespace orvo::engine::layers::sidecar
