#pragma once
// The JSON records of a layer: the engine's full `Layer`, the companion
// sidecar's row `SidecarLayer`, the saved opening's `SavedOpeningLayer`, and
// what they nest: display effects (drop shadow, outline), the text-layer
// specification, the stored layer transform and the PSD curves taken over
// from an opened PSD file.
//
// Tolerance is part of the format: `TextSpec`, `TextExt`, `SidecarLayer`,
// `SavedOpeningLayer` and `Layer` skip keys they do not know; the effects, the
// transform and the PSD curves refuse them. The readers test JSON types,
// ranges of integers and array lengths; the layer transform is checked with
// the shared limit check; nothing else is judged here (the document and text
// validations do that).
//
// Two layer forms stay apart: a sidecar row writes `tone_scope` only as
// "below", `lock_alpha` only when true and `text` as null when there is none;
// the full layer always writes `tone_scope`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/layers/blend.h"
#include "engine/limits/layer_transform.h"
#include "engine/records/element_forms.h"
#include "engine/records/layer_vocabulary.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

namespace json = core::json;
using records::OutlineAlignment;
using records::TextAlign;
using records::TextCase;
using records::ToneScope;
using render_contract::RenderContractParams;

// --- Display effects -----------------------------------------------------------------

struct RasterShadow {
  std::array<float, 4> color_rgba{};
  float blur_sigma = 0;
  float offset_x = 0;
  float offset_y = 0;
  bool operator==(const RasterShadow&) const = default;
};

struct RasterOutline {
  std::array<float, 4> color_rgba{};
  float width = 0;
  bool operator==(const RasterOutline&) const = default;
};

struct RasterDisplayEffects {
  std::optional<RasterShadow> shadow;
  std::optional<RasterOutline> outline;
  bool empty() const { return !shadow && !outline; }
  bool operator==(const RasterDisplayEffects&) const = default;
};

// --- Text layers ---------------------------------------------------------------------------

using Rgba8 = std::array<std::uint8_t, 4>;

struct TextExt {
  OutlineAlignment outline_alignment = OutlineAlignment::center;
  float tracking = 0;
  float leading = 1.2f;
  bool strike = false;
  TextCase text_case = TextCase::normal;  // written as "case"
  float outline_width = 0;
  Rgba8 outline_color{0, 0, 0, 255};
  bool operator==(const TextExt&) const = default;
};

struct TextSpec {
  std::string text;
  std::string family;
  float size = 0;
  std::uint16_t weight = 400;
  bool italic = false;
  bool underline = false;
  TextAlign align = TextAlign::left;
  Rgba8 color{};
  std::optional<float> max_width;
  float x = 0;
  float y = 0;
  TextExt ext;
  bool operator==(const TextSpec&) const = default;
};

// --- Layer transform and PSD curves ---------------------------------------------------

// The stored form of limits::LayerTransform.
struct LayerTransformWire {
  std::array<float, 2> scale{1, 1};
  float rotation_degrees = 0;
  std::array<float, 2> translation{0, 0};
  bool operator==(const LayerTransformWire&) const = default;
};

// The layer-mask facts that came with curves taken over from a PSD file.
struct CurvesImportMaskWire {
  std::array<std::int32_t, 4> bounds{};  // top, left, bottom, right
  std::uint8_t default_colour = 0;       // written as "default"
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> encoded_plane;
  std::vector<std::uint8_t> padding;
  bool operator==(const CurvesImportMaskWire&) const = default;
};

inline constexpr std::string_view psd_curves_algorithm = "psd-curves-natural-u8-v1";
inline constexpr std::string_view psd_curves_unsupported =
    "unsupported operation: files.psd.curves_case_unsupported";

// The stored PSD curves of a layer. Reading hands it to
// `check_psd_curves_wire`, the conversion hook of the PSD-curves stage; here
// it refuses an algorithm other than "psd-curves-natural-u8-v1", and the
// stage that builds curve tables from the tagged block extends it.
struct PsdCurvesWire {
  std::string algorithm;
  records::Digest profile_sha256{};
  std::vector<std::uint8_t> tagged;
  records::PsdCurvesDispositionWire disposition =
      records::PsdCurvesDispositionWire::applied_read_only;
  std::optional<CurvesImportMaskWire> mask;
  std::uint64_t source_index = 0;
  bool operator==(const PsdCurvesWire&) const = default;
};

std::expected<PsdCurvesWire, std::string> check_psd_curves_wire(const PsdCurvesWire& wire);

// --- Layer records -----------------------------------------------------------------------

struct Layer {
  std::uint64_t id = 0;
  std::uint64_t source_asset_id = 0;
  std::string name;
  bool visible = true;
  bool locked = false;
  bool lock_alpha = false;
  float opacity = 1;
  BlendMode blend = BlendMode::Normal;
  std::optional<std::vector<std::uint8_t>> mask;
  std::array<std::uint32_t, 2> size{};
  std::array<std::int32_t, 2> offset{};
  RenderContractParams tone;
  ToneScope tone_scope = ToneScope::layer;
  RasterDisplayEffects display_effects;
  limits::LayerTransform transform;
  std::optional<TextSpec> text;
  std::optional<PsdCurvesWire> psd_curves;
  bool operator==(const Layer&) const = default;
};

struct SidecarLayer {
  std::uint64_t index = 0;
  std::string name;
  RenderContractParams tone;
  ToneScope tone_scope = ToneScope::layer;
  RasterDisplayEffects display_effects;
  float opacity = 1;
  BlendMode blend = BlendMode::Normal;
  bool visible = true;
  std::optional<TextSpec> text;
  bool locked = false;
  bool lock_alpha = false;
  bool operator==(const SidecarLayer&) const = default;
};

struct SavedOpeningLayer {
  std::uint64_t index = 0;
  std::string name;
  RenderContractParams tone;
  bool operator==(const SavedOpeningLayer&) const = default;
};

// --- Descriptions ----------------------------------------------------------------------------

inline constexpr auto rgba_f32 = json::array_of<4>(records::any_f32);

constexpr auto describe_json(std::type_identity<RasterShadow>) {
  using T = RasterShadow;
  return json::record<T>("RasterShadow", json::field("color_rgba", &T::color_rgba, rgba_f32),
                         json::field("blur_sigma", &T::blur_sigma, records::any_f32),
                         json::field("offset_x", &T::offset_x, records::any_f32),
                         json::field("offset_y", &T::offset_y, records::any_f32))
      .strict();
}

constexpr auto describe_json(std::type_identity<RasterOutline>) {
  using T = RasterOutline;
  return json::record<T>("RasterOutline", json::field("color_rgba", &T::color_rgba, rgba_f32),
                         json::field("width", &T::width, records::any_f32))
      .strict();
}

constexpr auto describe_json(std::type_identity<RasterDisplayEffects>) {
  using T = RasterDisplayEffects;
  return json::record<T>("RasterDisplayEffects",
                         json::field("shadow", &T::shadow).defaulted().skip_if_none(),
                         json::field("outline", &T::outline).defaulted().skip_if_none())
      .strict();
}

constexpr auto describe_json(std::type_identity<TextExt>) {
  using T = TextExt;
  return json::record<T>(
             "TextExt",
             json::field("outline_alignment", &T::outline_alignment)
                 .defaulted([] { return OutlineAlignment::center; })
                 .skip_if_default(),
             json::field("tracking", &T::tracking, records::any_f32).defaulted(),
             json::field("leading", &T::leading, records::any_f32).defaulted([] { return 1.2f; }),
             json::field("strike", &T::strike).defaulted(),
             json::field("case", &T::text_case).defaulted(),
             json::field("outline_width", &T::outline_width, records::any_f32).defaulted(),
             json::field("outline_color", &T::outline_color).defaulted([] {
               return Rgba8{0, 0, 0, 255};
             }))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<TextSpec>) {
  using T = TextSpec;
  return json::record<T>(
             "TextSpec", json::field("text", &T::text), json::field("family", &T::family),
             json::field("size", &T::size, records::any_f32),
             json::field("weight", &T::weight).defaulted([] { return std::uint16_t{400}; }),
             json::field("italic", &T::italic).defaulted(),
             json::field("underline", &T::underline).defaulted(),
             json::field("align", &T::align).defaulted(), json::field("color", &T::color),
             json::field("max_width", &T::max_width, json::optional_of(records::any_f32))
                 .defaulted(),
             json::field("x", &T::x, records::any_f32), json::field("y", &T::y, records::any_f32),
             json::field("ext", &T::ext).defaulted().skip_if_default())
      .tolerant();
}

constexpr auto describe_json(std::type_identity<LayerTransformWire>) {
  using T = LayerTransformWire;
  return json::record<T>(
             "LayerTransformWire",
             json::field("scale", &T::scale, json::array_of<2>(records::any_f32)),
             json::field("rotation_degrees", &T::rotation_degrees, records::any_f32),
             json::field("translation", &T::translation, json::array_of<2>(records::any_f32)))
      .strict();
}

constexpr auto describe_json(std::type_identity<CurvesImportMaskWire>) {
  using T = CurvesImportMaskWire;
  return json::record<T>(
             "CurvesImportMask", json::field("bounds", &T::bounds),
             json::field("default", &T::default_colour), json::field("flags", &T::flags),
             json::field("encoded_plane", &T::encoded_plane), json::field("padding", &T::padding))
      .tolerant();
}

namespace detail {

std::expected<PsdCurvesWire, std::string> psd_curves_from_wire(const PsdCurvesWire& wire);
PsdCurvesWire psd_curves_to_wire(const PsdCurvesWire& wire);
std::expected<limits::LayerTransform, std::string> transform_from_wire(
    const LayerTransformWire& wire);
LayerTransformWire transform_to_wire(const limits::LayerTransform& transform);
inline bool is_identity(const limits::LayerTransform& t) { return t.is_identity(); }
inline bool no_effects(const RasterDisplayEffects& e) { return e.empty(); }

}  // namespace detail

constexpr auto describe_json(std::type_identity<PsdCurvesWire>) {
  using T = PsdCurvesWire;
  return json::record<T>("Wire", json::field("algorithm", &T::algorithm),
                         json::field("profile_sha256", &T::profile_sha256),
                         json::field("tagged", &T::tagged),
                         json::field("disposition", &T::disposition), json::field("mask", &T::mask),
                         json::field("source_index", &T::source_index))
      .strict();
}

// Two integers written as an array and read as a pair ("a tuple of size 2").
template <class X>
struct PairTuple {
  template <class S>
  json::Status read(S& s, std::array<X, 2>& out) const {
    std::tuple<X, X> t;
    if (auto st = json::DefaultCodec<std::tuple<X, X>>{}.read(s, t); !st) return st;
    out = {std::get<0>(t), std::get<1>(t)};
    return {};
  }
  template <class W>
  void write(W& w, const std::array<X, 2>& v) const {
    json::DefaultCodec<std::array<X, 2>>{}.write(w, v);
  }
};
template <class X>
inline constexpr PairTuple<X> pair_tuple{};

inline constexpr auto layer_transform_codec =
    json::checked(&detail::transform_from_wire, &detail::transform_to_wire);
inline constexpr auto psd_curves_codec =
    json::optional_of(json::checked(&detail::psd_curves_from_wire, &detail::psd_curves_to_wire));

constexpr auto describe_json(std::type_identity<Layer>) {
  using T = Layer;
  return json::record<T>(
             "Layer", json::field("id", &T::id),
             json::field("source_asset_id", &T::source_asset_id), json::field("name", &T::name),
             json::field("visible", &T::visible), json::field("locked", &T::locked),
             json::field("lock_alpha", &T::lock_alpha).defaulted(),
             json::field("opacity", &T::opacity, records::any_f32), json::field("blend", &T::blend),
             json::field("mask", &T::mask).skip_if_none(),
             json::field("size", &T::size, pair_tuple<std::uint32_t>),
             json::field("offset", &T::offset, pair_tuple<std::int32_t>),
             json::field("tone", &T::tone), json::field("tone_scope", &T::tone_scope).defaulted(),
             json::field("display_effects", &T::display_effects)
                 .defaulted()
                 .skip_if(&detail::no_effects),
             json::field("transform", &T::transform, layer_transform_codec)
                 .defaulted()
                 .skip_if(&detail::is_identity),
             json::field("text", &T::text).defaulted().skip_if_none(),
             json::field("psd_curves", &T::psd_curves, psd_curves_codec).defaulted().skip_if_none())
      .tolerant();
}

constexpr auto describe_json(std::type_identity<SidecarLayer>) {
  using T = SidecarLayer;
  return json::record<T>("SidecarLayer", json::field("index", &T::index),
                         json::field("name", &T::name), json::field("tone", &T::tone),
                         json::field("tone_scope", &T::tone_scope).defaulted().skip_if_default(),
                         json::field("display_effects", &T::display_effects)
                             .defaulted()
                             .skip_if(&detail::no_effects),
                         json::field("opacity", &T::opacity, records::any_f32),
                         json::field("blend", &T::blend), json::field("visible", &T::visible),
                         json::field("text", &T::text).defaulted(),
                         json::field("locked", &T::locked).defaulted(),
                         json::field("lock_alpha", &T::lock_alpha).defaulted().skip_if_default())
      .tolerant();
}

constexpr auto describe_json(std::type_identity<SavedOpeningLayer>) {
  using T = SavedOpeningLayer;
  return json::record<T>("SavedOpeningLayer", json::field("index", &T::index),
                         json::field("name", &T::name), json::field("tone", &T::tone))
      .tolerant();
}

}  // namespace orvo::engine::layers
