#pragma once
// A command on one layer of a document, as the user interface posts it to
// the engine (the transparency lock for now; the layer jobs add the rest).

#include <cstdint>

namespace orvo::engine {

struct LayerCommand {
  enum class Kind : std::uint8_t { SetLockTransparency };
  Kind kind = Kind::SetLockTransparency;
  std::uint64_t layer_id = 0;
  bool value = false;
  bool operator==(const LayerCommand&) const = default;
};

}  // namespace orvo::engine
