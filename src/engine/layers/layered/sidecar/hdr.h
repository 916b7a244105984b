#pragma once
// The HDR merge provenance of a version-8 sidecar and the unwrap that turns
// such a sidecar into the ordinary one it wraps. A version-8 sidecar is an
// ordinary sidecar of version 5, 6 or 7 plus its `hdr_merge` member; its PSD
// carries the version-8 marker.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "engine/error/engine_error.h"

namespace orvo::engine::layers::sidecar {

// What an HDR merge records about its sources, stored with the merged
// document.
struct HdrMergeProvenanceV1 {
  std::uint32_t schema_version = 1;
  std::string algorithm;
  std::string alignment;
  std::string working_space;
  std::uint32_t reference_index = 0;
  std::array<std::uint32_t, 2> size{};  // merged width, height
  std::vector<core::json::Value> sources;
  std::vector<std::uint32_t> sorted_indices;
  std::uint64_t unreliable_pixels = 0;
  bool alignment_limit = false;
  bool operator==(const HdrMergeProvenanceV1&) const = default;

  // The refusal text of a record this program cannot use, or none.
  std::optional<std::string> validate() const;
};

constexpr auto describe_json(std::type_identity<HdrMergeProvenanceV1>) {
  namespace json = core::json;
  using T = HdrMergeProvenanceV1;
  return json::record<T>("HdrMergeProvenanceV1", json::field("schema_version", &T::schema_version),
                         json::field("algorithm", &T::algorithm), json::field("alignment", &T::alignment),
                         json::field("working_space", &T::working_space),
                         json::field("reference_index", &T::reference_index), json::field("size", &T::size),
                         json::field("sources", &T::sources), json::field("sorted_indices", &T::sorted_indices),
                         json::field("unreliable_pixels", &T::unreliable_pixels),
                         json::field("alignment_limit", &T::alignment_limit));
}

// Compact JSON bytes an `hdr_merge` member may take.
inline constexpr std::uint64_t hdr_provenance_size_limit = 65536;

struct HdrUnwrap {
  std::string text;                                // the sidecar text to read on
  std::optional<HdrMergeProvenanceV1> provenance;  // present for an HDR pair
  std::uint32_t version = 0;                       // 5, 6 or 7 for an HDR pair, else 0
};

// Checks that the PSD's version-8 marker and the sidecar agree on being an
// HDR pair, reads and checks the provenance against the canvas, and rewrites
// the top-level `version` to the one the sidecar has without it.
std::expected<HdrUnwrap, EngineError> unwrap_hdr_sidecar(std::string_view text, bool v8_marker,
                                                         std::uint32_t canvas_width, std::uint32_t canvas_height);

// True when one element of `guard` is the string "local_mask_composite_v1".
bool guard_has_local_mask_composite(const core::json::Array& guard);

}  // namespace orvo::engine::layers::sidecar
