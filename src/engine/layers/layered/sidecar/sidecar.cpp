#include "engine/layers/layered/sidecar/sidecar.h"

#include "core/sha256.h"

namespace orvo::engine::layers::sidecar {

std::filesystem::path sidecar_path_for(const std::filesystem::path& psd_path) {
  std::filesystem::path out = psd_path;
  out += std::string(sidecar_suffix);
  return out;
}

std::expected<Sidecar, core::json::Error> Sidecar::deserialize(const core::json::Value& value) {
  return core::json::read_value<Sidecar>(value);
}

std::string sha256_lower_hex(std::string_view bytes) { return core::sha256_hex(bytes); }

}  // namespace orvo::engine::layers::sidecar
