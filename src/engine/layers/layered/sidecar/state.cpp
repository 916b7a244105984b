#include "engine/layers/layered/sidecar/state.h"

#include "engine/records/sidecar_probe.h"

namespace orvo::engine::layers::sidecar {

namespace {

core::json::Value keep_section(std::string_view text, std::string_view name, core::json::Value section) {
  auto clean = records::probe_sidecar_state_keys(text, records::ProbeMode::state_section, name);
  if (!clean || !*clean) return core::json::Value();
  return section;
}

}  // namespace

std::optional<core::json::Error> check_sidecar_state_keys(std::string_view text) {
  auto clean = records::probe_sidecar_state_keys(text, records::ProbeMode::state_section, "opening");
  if (!clean) return clean.error();
  return std::nullopt;
}

core::json::Value keep_red_eye_section(std::string_view text, core::json::Value section) {
  return keep_section(text, "redEye", std::move(section));
}

core::json::Value keep_retouch_section(std::string_view text, core::json::Value section) {
  return keep_section(text, "retouch", std::move(section));
}

}  // namespace orvo::engine::layers::sidecar
