#pragma once
// A small layered document for session tests: a 10 x 10 canvas with three
// full-canvas layers, ids 1..3, each on its own pixel source.

#include <string>

#include "engine/document/session.h"

namespace orvo::engine::document::testing {

inline layers::Layer test_layer(std::uint64_t id, std::uint32_t w = 10, std::uint32_t h = 10) {
  layers::Layer l;
  l.id = id;
  l.source_asset_id = 100 + id;
  l.name = "Layer " + std::to_string(id);
  l.size = {w, h};
  return l;
}

inline layers::LayerStack three_layers() {
  layers::LayerStack s;
  s.width = 10;
  s.height = 10;
  for (std::uint64_t id = 1; id <= 3; ++id) s.layers.push_back(test_layer(id));
  return s;
}

inline DocumentSession new_session(WallClock clock = {}) {
  auto s = DocumentSession::new_layered(DocumentSource{"/photos/a.psd", {}, 10, 10}, 42, {},
                                        three_layers(), std::move(clock));
  if (!s) std::abort();
  return std::move(*s);
}

}  // namespace orvo::engine::document::testing
