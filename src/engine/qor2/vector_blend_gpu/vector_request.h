#pragma once
// A vector composition request: the rendered surfaces of a tile's vector
// layers as a tree, and the checks every GPU composition runs on it first.
//
// This is the part of the vector request model that the GPU composition
// needs: the tile's size, the node tree and the working bytes it was admitted
// for. The full tile request (output and plan sizes, scales, host context,
// request identity) and its ledger of retained bytes join here when the
// vector layer model lands; the checks below keep their texts and order.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::engine::qor2 {

// Associated (premultiplied) RGBA 32-bit floats, rows of the tile top to bottom.
using VectorSamples = std::shared_ptr<const std::vector<float>>;

struct VectorNode;

struct VectorLeaf {
  VectorSamples samples;
  float opacity = 1.0f;
  std::uint8_t blend = 0;  // `BlendMode` code
};

struct VectorGroup {
  std::vector<VectorNode> children;  // bottom first
  VectorSamples underlay;            // optional
  float opacity = 1.0f;
  std::uint8_t blend = 0;
};

struct VectorNode {
  std::variant<VectorLeaf, VectorGroup> value;
  const VectorLeaf* leaf() const { return std::get_if<VectorLeaf>(&value); }
  const VectorGroup* group() const { return std::get_if<VectorGroup>(&value); }
};

struct VectorCompositionRequest {
  std::uint32_t width = 0;   // the tile, 1 to 2048 pixels a side
  std::uint32_t height = 0;
  std::vector<VectorNode> nodes;  // bottom first
  std::uint64_t declared_work_bytes = 0;
};

inline constexpr std::uint32_t kVectorTileSideLimit = 2048;
inline constexpr std::uint32_t kVectorNodeLimit = 4096;
inline constexpr std::uint32_t kVectorGroupDepthLimit = 16;
inline constexpr std::uint64_t kVectorWorkCeiling = 1'200'000'000;

// The tile's geometry: sides of 1 to 2048 pixels.
std::expected<void, EngineError> validate_vector_tile_request(const VectorCompositionRequest& request);

// One surface: exactly `expected_floats` floats; every pixel finite,
// associated (colour at most alpha) and within 0..1.
std::expected<void, EngineError> validate_vector_surface(std::span<const float> samples, std::uint64_t expected_floats);

// The whole request: tile, node and depth limits, opacities, surface lengths
// and samples, and the admitted working bytes (at least what the tree needs,
// at most the ceiling). Returns the admitted bytes.
std::expected<std::uint64_t, EngineError> validate_vector_surface_request(const VectorCompositionRequest& request);

// The working bytes a composition of the request needs: a tile surface per
// surface of the tree and one more for the blend output, plus 256 bytes of
// bookkeeping per node and 256 for the tree.
std::uint64_t vector_request_work_bytes(const VectorCompositionRequest& request);

}  // namespace orvo::engine::qor2
