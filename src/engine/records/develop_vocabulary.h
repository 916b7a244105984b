#pragma once
// Wire names of the enumerations that the develop records, the plug-in
// operation records and the RAW records store. Each table is closed: a name is
// recognised only when it equals an entry exactly (case-sensitive, whole
// text), and an enumerator's position in its table is its index. Lookups
// compare views and allocate nothing; only a failed read builds its message,
// which lists every name of the table in index order.
//
// `BasicFilterParam` is read inside a tagged plug-in effect, from buffered
// content, where a one-key object whose value is an empty object also names a
// variant; every other enumeration here takes a string or a one-key object
// with a null value only. The record layer's sources make that difference.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/record.h"

namespace orvo::engine::records {

// A group of develop settings (the `groups` of a selection of settings). The
// names are camelCase, unlike the snake_case keys of the parameter record.
enum class DevelopGroup : std::uint8_t {
  exposure,
  levels,
  hsl,
  shadow_highlight,
  develop,
  layer_filters,
  colour_grading,
  lighting,
  mono_mix,
  lens_blur,
};

// The basic filter parameter a plug-in parameter is bound to.
enum class BasicFilterParam : std::uint8_t {
  brightness,
  contrast,
  saturation,
  blur,
  grayscale,
  sepia,
  invert
};

// The scope of a plug-in operation; there is one.
enum class PluginScope : std::uint8_t { per_layer };

// How a quick edit combines its polygon.
enum class QuickEditMode : std::uint8_t { add, remove, replace };

// Where the ISO value used by RAW noise reduction came from.
enum class IsoSource : std::uint8_t { exif, fallback400 };

// The kind of a light of the lighting adjustment.
enum class LightKind : std::uint8_t { point, spot };

// Why the camera-matched RAW opening fell back to the default rendering.
enum class FallbackReason : std::uint8_t {
  no_preview,
  preview_too_small,
  unsupported_colour,
  unsupported_hdr,
  monochrome,
  geometry_mismatch,
  insufficient_evidence,
  no_validation_gain,
  invalid_data,
  budget_exceeded,
  cancelled,
  guard_unsupported,
};

// The render features a stored develop state may depend on.
enum class NativeRenderFeature : std::uint8_t {
  raster_local_masks,
  below_scope,
  curve_points_v1,
  straighten_v1,
  vector_blend_v2,
  raster_display_effects_v1,
  colour_grading_v1,
  perspective_v1,
  local_mask_composite_v1,
  lighting_v1,
  mono_mix_v1,
  dehaze_clarity_v1,
  lens_blur_v1,
  psd_curves_v1,
  original_rgb_encoding_v1,
  psd_flat_managed_open_v1,
  local_adjust_v1,
  lens_correction_v1,
  lens_correction_v2,
  lens_geometry_v1,
  colour_mixer_v2,
};

// The interpolation of a point-curves block; it has one name.
enum class CurveInterpolation : std::uint8_t { legacy_monotone_hermite_u8_v1 };

namespace json = core::json;

constexpr auto describe_json(std::type_identity<DevelopGroup>) {
  using E = DevelopGroup;
  return json::enumeration<E>("DevelopGroup", {{E::exposure, "exposure"},
                                               {E::levels, "levels"},
                                               {E::hsl, "hsl"},
                                               {E::shadow_highlight, "shadowHighlight"},
                                               {E::develop, "develop"},
                                               {E::layer_filters, "layerFilters"},
                                               {E::colour_grading, "colourGrading"},
                                               {E::lighting, "lighting"},
                                               {E::mono_mix, "monoMix"},
                                               {E::lens_blur, "lensBlur"}});
}

constexpr auto describe_json(std::type_identity<BasicFilterParam>) {
  using E = BasicFilterParam;
  return json::enumeration<E>("BasicFilterParam", {{E::brightness, "brightness"},
                                                   {E::contrast, "contrast"},
                                                   {E::saturation, "saturation"},
                                                   {E::blur, "blur"},
                                                   {E::grayscale, "grayscale"},
                                                   {E::sepia, "sepia"},
                                                   {E::invert, "invert"}});
}

constexpr auto describe_json(std::type_identity<PluginScope>) {
  return json::enumeration<PluginScope>("PluginScope", {{PluginScope::per_layer, "per-layer"}});
}

constexpr auto describe_json(std::type_identity<QuickEditMode>) {
  using E = QuickEditMode;
  return json::enumeration<E>("QuickEditMode",
                              {{E::add, "add"}, {E::remove, "remove"}, {E::replace, "replace"}});
}

constexpr auto describe_json(std::type_identity<IsoSource>) {
  return json::enumeration<IsoSource>(
      "IsoSource", {{IsoSource::exif, "exif"}, {IsoSource::fallback400, "fallback400"}});
}

constexpr auto describe_json(std::type_identity<LightKind>) {
  return json::enumeration<LightKind>("LightKind",
                                      {{LightKind::point, "point"}, {LightKind::spot, "spot"}});
}

constexpr auto describe_json(std::type_identity<FallbackReason>) {
  using E = FallbackReason;
  return json::enumeration<E>("FallbackReason", {{E::no_preview, "NoPreview"},
                                                 {E::preview_too_small, "PreviewTooSmall"},
                                                 {E::unsupported_colour, "UnsupportedColour"},
                                                 {E::unsupported_hdr, "UnsupportedHdr"},
                                                 {E::monochrome, "Monochrome"},
                                                 {E::geometry_mismatch, "GeometryMismatch"},
                                                 {E::insufficient_evidence, "InsufficientEvidence"},
                                                 {E::no_validation_gain, "NoValidationGain"},
                                                 {E::invalid_data, "InvalidData"},
                                                 {E::budget_exceeded, "BudgetExceeded"},
                                                 {E::cancelled, "Cancelled"},
                                                 {E::guard_unsupported, "GuardUnsupported"}});
}

constexpr auto describe_json(std::type_identity<NativeRenderFeature>) {
  using E = NativeRenderFeature;
  return json::enumeration<E>("NativeRenderFeature",
                              {{E::raster_local_masks, "raster_local_masks"},
                               {E::below_scope, "below_scope"},
                               {E::curve_points_v1, "curve_points_v1"},
                               {E::straighten_v1, "straighten_v1"},
                               {E::vector_blend_v2, "vector_blend_v2"},
                               {E::raster_display_effects_v1, "raster_display_effects_v1"},
                               {E::colour_grading_v1, "colour_grading_v1"},
                               {E::perspective_v1, "perspective_v1"},
                               {E::local_mask_composite_v1, "local_mask_composite_v1"},
                               {E::lighting_v1, "lighting_v1"},
                               {E::mono_mix_v1, "mono_mix_v1"},
                               {E::dehaze_clarity_v1, "dehaze_clarity_v1"},
                               {E::lens_blur_v1, "lens_blur_v1"},
                               {E::psd_curves_v1, "psd_curves_v1"},
                               {E::original_rgb_encoding_v1, "original_rgb_encoding_v1"},
                               {E::psd_flat_managed_open_v1, "psd_flat_managed_open_v1"},
                               {E::local_adjust_v1, "local_adjust_v1"},
                               {E::lens_correction_v1, "lens_correction_v1"},
                               {E::lens_correction_v2, "lens_correction_v2"},
                               {E::lens_geometry_v1, "lens_geometry_v1"},
                               {E::colour_mixer_v2, "colour_mixer_v2"}});
}

constexpr auto describe_json(std::type_identity<CurveInterpolation>) {
  return json::enumeration<CurveInterpolation>(
      "CurveInterpolation",
      {{CurveInterpolation::legacy_monotone_hermite_u8_v1, "legacy_monotone_hermite_u8_v1"}});
}

// Name lookup of any enumeration described above: the enumerator named by
// `text`, or nothing. Allocates nothing.
template <class E>
constexpr std::optional<E> identify(std::string_view text) {
  constexpr auto d = describe_json(std::type_identity<E>{});
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    if (d.names[i] == text) return d.values[i];
  }
  return std::nullopt;
}

// The wire name of an enumerator.
template <class E>
constexpr std::string_view wire_name(E value) {
  constexpr auto d = describe_json(std::type_identity<E>{});
  return d.wire_name(value);
}

}  // namespace orvo::engine::records
