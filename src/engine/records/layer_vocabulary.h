#pragma once
// Wire names of the small enumerations of layer and text records. Closed
// tables, exact case; an enumerator's position is its code.

#include <cstdint>

#include "core/json/record.h"

namespace orvo::engine::records {

// What a layer's develop parameters apply to: its own pixels, or the
// composite beneath it.
enum class ToneScope : std::uint8_t { layer, below };

enum class TextAlign : std::uint8_t { left, center, right, justify };
enum class TextCase : std::uint8_t { normal, upper, lower, title };
// Where a text outline lies relative to the glyph edge.
enum class OutlineAlignment : std::uint8_t { inside, center, outside };

// How curves taken over from a PSD file are treated (mixed-case names).
enum class PsdCurvesDispositionWire : std::uint8_t { applied_read_only, preserved_hidden };

constexpr auto describe_json(std::type_identity<ToneScope>) {
  return core::json::enumeration<ToneScope>(
      "ToneScope", {{ToneScope::layer, "layer"}, {ToneScope::below, "below"}});
}
constexpr auto describe_json(std::type_identity<TextAlign>) {
  using E = TextAlign;
  return core::json::enumeration<E>(
      "TextAlign",
      {{E::left, "left"}, {E::center, "center"}, {E::right, "right"}, {E::justify, "justify"}});
}
constexpr auto describe_json(std::type_identity<TextCase>) {
  using E = TextCase;
  return core::json::enumeration<E>(
      "TextCase",
      {{E::normal, "normal"}, {E::upper, "upper"}, {E::lower, "lower"}, {E::title, "title"}});
}
constexpr auto describe_json(std::type_identity<OutlineAlignment>) {
  using E = OutlineAlignment;
  return core::json::enumeration<E>(
      "OutlineAlignment", {{E::inside, "inside"}, {E::center, "center"}, {E::outside, "outside"}});
}
constexpr auto describe_json(std::type_identity<PsdCurvesDispositionWire>) {
  using E = PsdCurvesDispositionWire;
  return core::json::enumeration<E>(
      "PsdCurvesDisposition",
      {{E::applied_read_only, "AppliedReadOnly"}, {E::preserved_hidden, "PreservedHidden"}});
}

}  // namespace orvo::engine::records
