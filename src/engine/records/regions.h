#pragma once
// Small geometry records that larger records embed: an outline as a list of
// points (`Polygon`, the portrait authorities), an integer pixel rectangle
// (`Region`, the retouch rows of a layered save), and a red-eye patch
// (`Patch` with its `RedEyeRect`). All refuse unknown keys. No reader judges
// the values: empty rectangles, polygons of fewer than three points and
// undecoded patch texts read as they are.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvo::engine::records {

struct Polygon {
  std::vector<std::array<double, 2>> points;  // x then y
  bool operator==(const Polygon&) const = default;
};

struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Region&) const = default;
};

struct RedEyeRect {
  std::array<std::uint32_t, 2> origin{};
  std::array<std::uint32_t, 2> size{};
  bool operator==(const RedEyeRect&) const = default;
};

struct Patch {
  RedEyeRect rect;
  std::string hash;
  std::string bytes;
  bool operator==(const Patch&) const = default;
};

constexpr auto describe_json(std::type_identity<Polygon>) {
  return core::json::record<Polygon>("Polygon", core::json::field("points", &Polygon::points))
      .strict();
}

constexpr auto describe_json(std::type_identity<Region>) {
  namespace json = core::json;
  using T = Region;
  return json::record<T>("Region", json::field("x", &T::x), json::field("y", &T::y),
                         json::field("width", &T::width), json::field("height", &T::height))
      .strict();
}

constexpr auto describe_json(std::type_identity<RedEyeRect>) {
  namespace json = core::json;
  using T = RedEyeRect;
  return json::record<T>("RedEyeRect", json::field("origin", &T::origin),
                         json::field("size", &T::size))
      .strict();
}

constexpr auto describe_json(std::type_identity<Patch>) {
  namespace json = core::json;
  using T = Patch;
  return json::record<T>("Patch", json::field("rect", &T::rect), json::field("hash", &T::hash),
                         json::field("bytes", &T::bytes))
      .strict();
}

}  // namespace orvo::engine::records
