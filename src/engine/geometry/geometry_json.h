#pragma once
// JSON forms of the geometry values that records store on their own: the
// crop rectangle (`Rect`, unknown keys skipped) and the perspective
// correction (`PerspectiveParams`, every key optional and written only when
// not 0, unknown keys refused). The develop geometry record that holds them
// is described with the document's lens record (engine/document/geometry_record.h).
//
// The readers check no geometry: a crop outside the image, an empty crop or
// an out-of-range perspective read without error; the geometry validation of
// the image open and of the document refuses them.

#include "core/json/record.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/geometry/homography.h"

namespace orvo::engine::geometry {

constexpr auto describe_json(std::type_identity<PixelWindow>) {
  namespace json = core::json;
  using T = PixelWindow;
  return json::record<T>("Rect", json::field("x", &T::x), json::field("y", &T::y),
                         json::field("width", &T::width), json::field("height", &T::height))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<PerspectiveParams>) {
  namespace json = core::json;
  using T = PerspectiveParams;
  return json::record<T>(
             "PerspectiveParams",
             json::field("vertical_milli", &T::vertical_milli).defaulted().skip_if_default(),
             json::field("horizontal_milli", &T::horizontal_milli).defaulted().skip_if_default(),
             json::field("rotate_millidegrees", &T::rotate_millidegrees)
                 .defaulted()
                 .skip_if_default(),
             json::field("aspect_milli", &T::aspect_milli).defaulted().skip_if_default(),
             json::field("scale_milli", &T::scale_milli).defaulted().skip_if_default(),
             json::field("offset_x_milli", &T::offset_x_milli).defaulted().skip_if_default(),
             json::field("offset_y_milli", &T::offset_y_milli).defaulted().skip_if_default())
      .strict();
}

}  // namespace orvo::engine::geometry
