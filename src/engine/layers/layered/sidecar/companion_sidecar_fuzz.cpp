// Fuzzes the companion sidecar's readers: the raw-text probes on any bytes,
// and the HDR unwrap, then, where the bytes parse as strict JSON, the probes against the parsed
// object and the sidecar record read from it. A record that reads is written
// and read again and must give the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "engine/layers/layered/sidecar/hdr.h"
#include "engine/layers/layered/sidecar/probes.h"
#include "engine/layers/layered/sidecar/sidecar.h"

namespace {

namespace json = orvo::core::json;
namespace sc = orvo::engine::layers::sidecar;

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view keys[] = {"version", "layers", "groups", "opening", "geometry"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto key : keys) {
    const bool present = sc::json_has_top_level_key(text, key);
    const auto entries = sc::json_top_level_integer_texts(text, key);
    (void)present;
    (void)entries;
  }
  (void)sc::sidecar_needs_staged_pair(text);
  for (bool marker : {false, true}) {
    auto unwrapped = sc::unwrap_hdr_sidecar(text, marker, 40, 30);
    // A rewritten sidecar carries its effective version once at the top level.
    if (unwrapped && unwrapped->provenance) {
      const auto versions = sc::json_top_level_integer_texts(unwrapped->text, "version");
      require(versions.size() == 1 && versions[0] == std::to_string(unwrapped->version));
    }
  }

  auto parsed = json::parse_strict(text);
  if (!parsed) return 0;
  if (const json::Object* object = parsed->as_object()) {
    for (auto key : keys) {
      const auto found = object->find(key);
      require(sc::json_has_top_level_key(text, key) == (found != object->end()));
      const auto entries = sc::json_top_level_integer_texts(text, key);
      require(entries.empty() == (found == object->end()));
      if (entries.empty()) continue;
      const json::Value& held = found->second;
      if (!held.is_number()) require(!entries.back().has_value());
      if (entries.back() && held.is_u64()) require(*entries.back() == std::to_string(*held.as_u64()));
    }
  }

  auto sidecar = sc::Sidecar::deserialize(*parsed);
  if (!sidecar) return 0;
  const std::string written = json::write_text(*sidecar);
  auto again = json::parse_strict(written);
  require(again.has_value());
  auto reread = sc::Sidecar::deserialize(*again);
  require(reread.has_value());
  require(json::write_text(*reread) == written);
  return 0;
}
