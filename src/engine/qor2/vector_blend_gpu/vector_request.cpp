#include "engine/qor2/vector_blend_gpu/vector_request.h"

#include <cmath>

namespace orvo::engine::qor2 {

namespace {

struct Tally {
  std::uint64_t nodes = 0;
  std::uint64_t surfaces = 0;
};

bool valid_opacity(float o) { return std::isfinite(o) && o >= 0.0f && o <= 1.0f; }

std::expected<void, EngineError> walk(const std::vector<VectorNode>& list, std::uint32_t level, std::uint64_t floats,
                                      Tally& tally) {
  if (list.size() > kVectorNodeLimit) return std::unexpected(EngineError::invalid_parameter("vector node limit"));
  for (const VectorNode& node : list) {
    if (tally.nodes++ >= kVectorNodeLimit) return std::unexpected(EngineError::invalid_parameter("vector node limit"));
    if (const VectorLeaf* leaf = node.leaf()) {
      if (!valid_opacity(leaf->opacity)) return std::unexpected(EngineError::invalid_parameter("invalid vector opacity"));
      if (!leaf->samples || leaf->samples->size() != floats) {
        return std::unexpected(EngineError::invalid_parameter("vector associated surface length differs"));
      }
      ++tally.surfaces;
      continue;
    }
    const VectorGroup& group = *node.group();
    if (level > kVectorGroupDepthLimit) {
      return std::unexpected(EngineError::invalid_parameter("vector group depth limit"));
    }
    if (auto r = walk(group.children, level + 1, floats, tally); !r) return r;
    if (!valid_opacity(group.opacity)) return std::unexpected(EngineError::invalid_parameter("invalid vector opacity"));
    if (group.underlay) {
      if (group.underlay->size() != floats) {
        return std::unexpected(EngineError::invalid_parameter("vector associated surface length differs"));
      }
      ++tally.surfaces;
    }
  }
  return {};
}

std::expected<void, EngineError> check_surfaces(const std::vector<VectorNode>& list, std::uint64_t floats) {
  for (const VectorNode& node : list) {
    if (const VectorLeaf* leaf = node.leaf()) {
      if (auto r = validate_vector_surface(*leaf->samples, floats); !r) return r;
      continue;
    }
    const VectorGroup& group = *node.group();
    if (auto r = check_surfaces(group.children, floats); !r) return r;
    if (group.underlay) {
      if (auto r = validate_vector_surface(*group.underlay, floats); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> validate_vector_tile_request(const VectorCompositionRequest& request) {
  if (request.width < 1 || request.width > kVectorTileSideLimit || request.height < 1 ||
      request.height > kVectorTileSideLimit) {
    return std::unexpected(EngineError::invalid_parameter("vector tile outside output or tile bound"));
  }
  return {};
}

std::expected<void, EngineError> validate_vector_surface(std::span<const float> samples, std::uint64_t expected_floats) {
  if (samples.size() != expected_floats) {
    return std::unexpected(EngineError::invalid_parameter("vector associated surface length differs"));
  }
  for (std::size_t i = 0; i + 4 <= samples.size(); i += 4) {
    const float a = samples[i + 3];
    bool ok = std::isfinite(a) && a >= 0.0f && a <= 1.0f;
    for (int c = 0; c < 3 && ok; ++c) {
      const float v = samples[i + c];
      ok = std::isfinite(v) && v >= 0.0f && v <= 1.0f && v <= a;
    }
    if (!ok) return std::unexpected(EngineError::invalid_parameter("vector samples are not finite associated 0..1 RGBA"));
  }
  return {};
}

std::uint64_t vector_request_work_bytes(const VectorCompositionRequest& request) {
  Tally tally;
  (void)walk(request.nodes, 1, std::uint64_t{request.width} * request.height * 4, tally);
  if (tally.nodes == 0) return 0;
  const std::uint64_t tile = std::uint64_t{request.width} * request.height * 16;
  return tile * (tally.surfaces + 1) + 256 * tally.nodes + 256;
}

std::expected<std::uint64_t, EngineError> validate_vector_surface_request(const VectorCompositionRequest& request) {
  if (auto r = validate_vector_tile_request(request); !r) return std::unexpected(r.error());
  const std::uint64_t floats = std::uint64_t{request.width} * request.height * 4;
  Tally tally;
  if (auto r = walk(request.nodes, 1, floats, tally); !r) return std::unexpected(r.error());
  if (request.declared_work_bytes < vector_request_work_bytes(request)) {
    return std::unexpected(EngineError::invalid_parameter("vector prepared composition ledger differs"));
  }
  if (request.declared_work_bytes > kVectorWorkCeiling) {
    return std::unexpected(EngineError::unsupported_operation("vector work exceeds allocation ceiling"));
  }
  if (auto r = check_surfaces(request.nodes, floats); !r) return std::unexpected(r.error());
  return request.declared_work_bytes;
}

}  // namespace orvo::engine::qor2
