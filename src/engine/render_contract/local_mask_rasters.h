#pragma once
// The pixel resources that local masks need beside a parameter record: the
// stored mask rasters (`local_mask_rasters`) and the prepared local-source
// rasters (`local_source_v1_resources`) of a companion sidecar or a photo
// recipe. The PNG images travel as Base64 text, carried unchanged: whoever
// decodes them must bound the decoded size first.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/records/element_forms.h"

namespace orvo::engine::render_contract {

namespace json = core::json;

struct SidecarMaskRaster {
  std::uint64_t resource_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string png_base64;
  bool operator==(const SidecarMaskRaster&) const = default;
};

struct SidecarFace {
  std::uint8_t number = 0;
  std::string status;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  bool operator==(const SidecarFace&) const = default;
};

struct SidecarLocalSource {
  std::uint64_t resource_id = 0;
  std::string encoding;
  std::uint32_t depth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  records::Digest raw_sha256{};
  records::Digest coverage_sha256{};
  std::string raw_png_base64;       // left out when empty
  std::string coverage_png_base64;  // always written
  std::vector<SidecarFace> faces;   // left out when empty
  bool operator==(const SidecarLocalSource&) const = default;
};

constexpr auto describe_json(std::type_identity<SidecarMaskRaster>) {
  using T = SidecarMaskRaster;
  return json::record<T>("SidecarMaskRaster", json::field("resource_id", &T::resource_id),
                         json::field("width", &T::width), json::field("height", &T::height),
                         json::field("png_base64", &T::png_base64))
      .strict();
}

constexpr auto describe_json(std::type_identity<SidecarFace>) {
  using T = SidecarFace;
  return json::record<T>("SidecarFace", json::field("number", &T::number),
                         json::field("status", &T::status), json::field("x0", &T::x0),
                         json::field("y0", &T::y0), json::field("x1", &T::x1),
                         json::field("y1", &T::y1))
      .strict();
}

constexpr auto describe_json(std::type_identity<SidecarLocalSource>) {
  using T = SidecarLocalSource;
  return json::record<T>(
             "SidecarLocalSource", json::field("resource_id", &T::resource_id),
             json::field("encoding", &T::encoding), json::field("depth", &T::depth),
             json::field("width", &T::width), json::field("height", &T::height),
             json::field("raw_sha256", &T::raw_sha256, records::sha256_text),
             json::field("coverage_sha256", &T::coverage_sha256, records::sha256_text),
             json::field("raw_png_base64", &T::raw_png_base64).defaulted().skip_if_default(),
             json::field("coverage_png_base64", &T::coverage_png_base64),
             json::field("faces", &T::faces).defaulted().skip_if_default())
      .strict();
}

}  // namespace orvo::engine::render_contract
