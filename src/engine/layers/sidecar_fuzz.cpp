// Fuzzes the reading of a sidecar-shaped document: the duplicate-key probe in
// both modes, then the layer rows and mask rasters on the text and the value
// routes, and the develop geometry. What reads is written back and must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/geometry_record.h"
#include "engine/layers/layer_record.h"
#include "engine/records/sidecar_probe.h"
#include "engine/render_contract/local_mask_rasters.h"

namespace {

namespace json = orvo::core::json;
namespace layers = orvo::engine::layers;
namespace records = orvo::engine::records;
namespace rc = orvo::engine::render_contract;

struct Doc {
  std::vector<layers::SidecarLayer> layers;
  std::vector<rc::SidecarMaskRaster> local_mask_rasters;
  orvo::engine::geometry::DevelopGeometry geometry;
  bool operator==(const Doc&) const = default;
};
constexpr auto describe_json(std::type_identity<Doc>) {
  return json::record<Doc>("Sidecar", json::field("layers", &Doc::layers),
                           json::field("local_mask_rasters", &Doc::local_mask_rasters).defaulted(),
                           json::field("geometry", &Doc::geometry).defaulted())
      .tolerant();
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole =
      records::probe_sidecar_state_keys(text, records::ProbeMode::whole_document, "opening");
  auto parsed = json::parse(text);
  // The probe and the reader agree on malformed text.
  if (!whole && whole.error().message != records::duplicate_state_key) check(!parsed.has_value());
  if (parsed) check(whole.has_value() || whole.error().message == records::duplicate_state_key);
  for (std::string_view key : {"opening", "retouch", "redEye"}) {
    (void)records::probe_sidecar_state_keys(text, records::ProbeMode::state_section, key);
  }
  if (!whole) return 0;

  auto from_text = json::read_text<Doc>(text);
  if (parsed) {
    auto from_value = json::read_value<Doc>(*parsed);
    if (from_value) (void)json::write_value(*from_value);
  }
  if (!from_text) return 0;
  const std::string pretty = json::write_text(*from_text, {.pretty = true});
  check(json::count_size(*from_text).value() == json::write_text(*from_text).size());
  auto again = json::read_text<Doc>(pretty);
  if (!again) {
    // Only a number beyond the float range, read as an infinity and written
    // as null, may fail to read back.
    check(pretty.find("null") != std::string::npos);
    return 0;
  }
  check(json::write_text(*again, {.pretty = true}) == pretty);
  return 0;
}
