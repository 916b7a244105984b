#pragma once
// The read-only record of one layer that a document snapshot lists: what the
// layers panel and the runtime read of a layer without its pixels or mask.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/layers/layer_record.h"

namespace orvo::engine::document {

struct LayerSnapshot {
  std::uint64_t id = 0;
  std::uint64_t source_asset_id = 0;
  std::string name;
  bool visible = true;
  bool locked = false;
  bool lock_alpha = false;
  bool has_mask = false;
  float opacity = 1;
  layers::BlendMode blend = layers::BlendMode::Normal;
  layers::RenderContractParams tone;
  layers::ToneScope tone_scope = layers::ToneScope::layer;
  limits::LayerTransform transform;
  std::optional<layers::TextSpec> text;
  // The disposition byte of PSD curves kept from an opened file.
  std::optional<std::uint8_t> psd_curves;
  // 32-bit FNV-1a of the layer's identity text "<id>:<source asset id>".
  std::uint32_t identity_hash = 0;
  // The group the layer belongs to, filled from the document's groups.
  std::optional<std::uint64_t> group_id;

  static LayerSnapshot from_layer(const layers::Layer& layer);
  bool operator==(const LayerSnapshot&) const = default;
};

}  // namespace orvo::engine::document
