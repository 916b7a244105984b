#pragma once
// The stored develop geometry of a document (record `Fields`): crop,
// rotation, flips, straightening, perspective, the native render features the
// edit relies on, and the lens correction. It lives beside the lens record,
// which it nests; the crop and perspective forms are in
// engine/geometry/geometry_json.h.
//
// Reading: every key is optional and unknown keys are refused; `crop` and
// `lens_correction` take null as none, `perspective` refuses null (an absent
// perspective is all zero). `rotation` reads any u16 and the crop is not
// checked against the image: the geometry checks of the image open and of the
// document validation own that. A lens-correction record is turned into its
// runtime settings as it is read; a record this program cannot use refuses
// the geometry with the lens record's own error.
//
// Writing: `crop` (null when none), `rotation`, `flip_h`, `flip_v` always;
// `straighten_millidegrees`, `perspective`, `native_render_features` and
// `lens_correction` only when set.

#include <expected>
#include <string>

#include "core/json/record.h"
#include "engine/document/lens_record.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/geometry/geometry_json.h"

namespace orvo::engine::document {

std::expected<geometry::LensCorrectionSettings, std::string> lens_settings_from_stored(
    const LensCorrectionRecordV1& record);
LensCorrectionRecordV1 lens_record_to_store(const geometry::LensCorrectionSettings& settings);

namespace geometry_record_detail {
inline bool perspective_zero(const geometry::PerspectiveParams& p) { return p.is_zero(); }
}  // namespace geometry_record_detail

}  // namespace orvo::engine::document

namespace orvo::engine::geometry {

constexpr auto describe_json(std::type_identity<DevelopGeometry>) {
  namespace json = core::json;
  namespace doc = document;
  using T = DevelopGeometry;
  return json::record<T>(
             "Fields", json::field("crop", &T::crop).defaulted(),
             json::field("rotation", &T::rotation).defaulted(),
             json::field("flip_h", &T::flip_h).defaulted(),
             json::field("flip_v", &T::flip_v).defaulted(),
             json::field("straighten_millidegrees", &T::straighten_millidegrees)
                 .defaulted()
                 .skip_if_default(),
             json::field("perspective", &T::perspective)
                 .defaulted()
                 .skip_if(&doc::geometry_record_detail::perspective_zero),
             json::field("native_render_features", &T::native_render_features)
                 .defaulted()
                 .skip_if_default(),
             json::field("lens_correction", &T::lens_correction,
                         json::optional_of(json::checked(&doc::lens_settings_from_stored,
                                                         &doc::lens_record_to_store)))
                 .defaulted()
                 .skip_if_none())
      .strict();
}

}  // namespace orvo::engine::geometry
