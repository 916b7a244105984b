#include "engine/document/layer_snapshot.h"

#include <fmt/format.h>

namespace orvo::engine::document {

namespace {

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 0x811c9dc5u;
  for (const char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

}  // namespace

LayerSnapshot LayerSnapshot::from_layer(const layers::Layer& layer) {
  LayerSnapshot s;
  s.id = layer.id;
  s.source_asset_id = layer.source_asset_id;
  s.name = layer.name;
  s.visible = layer.visible;
  s.locked = layer.locked;
  s.lock_alpha = layer.lock_alpha;
  s.has_mask = layer.mask.has_value();
  s.opacity = layer.opacity;
  s.blend = layer.blend;
  s.tone = layer.tone;
  s.tone_scope = layer.tone_scope;
  s.transform = layer.transform;
  s.text = layer.text;
  if (layer.psd_curves) s.psd_curves = static_cast<std::uint8_t>(layer.psd_curves->disposition);
  s.identity_hash = fnv1a32(fmt::format("{}:{}", layer.id, layer.source_asset_id));
  return s;
}

}  // namespace orvo::engine::document
