#include "engine/layers/layered/sidecar/hdr.h"

#include <algorithm>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "engine/layers/layered/sidecar/messages.h"
#include "engine/layers/layered/sidecar/probes.h"
#include "engine/records/sidecar_probe.h"

namespace orvo::engine::layers::sidecar {

namespace {

std::unexpected<EngineError> refuse(std::string_view text) {
  return std::unexpected(EngineError::invalid_parameter(std::string(text)));
}

constexpr std::string_view mismatched = "HDR PSD/sidecar pair is missing or mismatched";

}  // namespace

std::optional<std::string> HdrMergeProvenanceV1::validate() const {
  if (schema_version != 1) return std::string("hdr.newer_settings");
  return std::nullopt;
}

bool guard_has_local_mask_composite(const core::json::Array& guard) {
  return std::any_of(guard.begin(), guard.end(), [](const core::json::Value& v) {
    const std::string* s = v.as_string();
    return s != nullptr && *s == "local_mask_composite_v1";
  });
}

std::expected<HdrUnwrap, EngineError> unwrap_hdr_sidecar(std::string_view text, bool v8_marker,
                                                         std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const auto versions = json_top_level_integer_texts(text, "version");
  const bool has_hdr_member = json_has_top_level_key(text, "hdr_merge");
  const bool version_8 =
      std::any_of(versions.begin(), versions.end(), [](const auto& v) { return v && *v == "8"; });
  if (!version_8) {
    if (!v8_marker && !has_hdr_member) return HdrUnwrap{std::string(text), std::nullopt, 0};
    return refuse(mismatched);
  }
  if (!v8_marker || versions.size() != 1) return refuse(mismatched);

  if (auto probe = records::probe_sidecar_state_keys(text, records::ProbeMode::whole_document, "opening"); !probe) {
    return std::unexpected(internal_from_json(probe.error()));
  }
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(internal_from_json(parsed.error()));
  core::json::Object* object = parsed->as_object();
  if (object == nullptr) return refuse("missing HDR source information");
  const auto hdr = object->find("hdr_merge");
  if (hdr == object->end()) return refuse("missing HDR source information");

  auto size = core::json::count_size(hdr->second);
  if (!size) return std::unexpected(internal_from_json(size.error()));
  if (*size > hdr_provenance_size_limit) return refuse("HDR source information exceeds size limit");

  auto provenance = core::json::read_value<HdrMergeProvenanceV1>(hdr->second);
  if (!provenance) return std::unexpected(internal_from_json(provenance.error()));
  if (auto refusal = provenance->validate()) return refuse(*refusal);
  if (provenance->size[0] != canvas_width || provenance->size[1] != canvas_height) {
    return refuse("HDR source dimensions differ from PSD canvas");
  }

  std::uint32_t version = 5;
  if (object->contains("transform_originals")) {
    version = 6;
  } else if (const auto geometry = object->find("geometry");
             geometry != object->end() && geometry->second.is_object()) {
    const auto& g = *geometry->second.as_object();
    const auto guard = g.find("native_render_features");
    if (guard != g.end() && guard->second.is_array() && guard_has_local_mask_composite(*guard->second.as_array())) {
      version = 7;
    }
  }
  (*object)["version"] = core::json::Value(static_cast<std::uint64_t>(version));
  return HdrUnwrap{core::json::write(*parsed), std::move(*provenance), version};
}

}  // namespace orvo::engine::layers::sidecar
