#pragma once
// Local adjustment masks and the local-source records they bind to, as JSON
// records (core/json/record.h). A mask limits a few tone adjustments to an
// area: a linear, radial or graduated ramp, a stored mask raster, a prepared
// local-source raster, or a composite of components combined in list order.
//
// Two shape enumerations exist, both tagged by `kind` (which may stand
// anywhere in the object, or first in the positional form):
// `LocalMaskShape` (six kinds, with "composite") and
// `LocalMaskComponentShape` (five; "composite" is an unknown variant there,
// and the tag may also be a variant index).
//
// The readers check JSON types, presence and spellings only. They check no
// geometry: points may be infinite, component lists unbounded, ids repeated.
// The local-mask renderer and the parameter validation must refuse such
// masks before use.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "engine/records/element_forms.h"

namespace orvo::engine::render_contract {

namespace json = core::json;
using records::Digest;

// x then y, in the mask's authoring coordinates (also a radial shape's radii).
using Point = std::array<float, 2>;
// Width then height.
using SizePair = std::array<std::uint32_t, 2>;

enum class RasterMaskOrigin : std::uint8_t { paint, ai_subject };
enum class LocalMaskOperation : std::uint8_t { add, subtract, intersect };
enum class LocalSourceKind : std::uint8_t { subject, background, brush, face_skin };
enum class LocalSourceProvider : std::uint8_t { birefnet_lite_fp32, conditional_skin_r6 };
enum class LocalSourceTarget : std::uint8_t { document, layer };
enum class LocalSourceColour : std::uint8_t { srgb_encoded_u8, srgb_encoded_u16 };
enum class LocalSourceColourReceipt : std::uint8_t { managed_encoded_srgb };

// --- Local-source records ------------------------------------------------------------

struct FaceSkinBinding {
  std::uint32_t support_revision = 0;
  Digest detector_sha256{};
  std::uint32_t landmark_constants_revision = 0;
  Digest faces_sha256{};
  std::uint8_t included_faces = 0;
  std::uint8_t refused_faces = 0;
  bool operator==(const FaceSkinBinding&) const = default;
};

struct LocalSourceAnalysisBinding {
  LocalSourceProvider provider = LocalSourceProvider::birefnet_lite_fp32;
  Digest model_sha256{};
  std::uint32_t preprocess_revision = 0;
  std::uint32_t refinement_revision = 0;
  LocalSourceTarget target = LocalSourceTarget::document;
  SizePair output_size{};
  LocalSourceColour colour = LocalSourceColour::srgb_encoded_u8;
  bool opaque = false;
  Digest analysis_sha256{};
  Digest upstream_sha256{};
  std::uint64_t document_revision = 0;
  LocalSourceColourReceipt colour_receipt = LocalSourceColourReceipt::managed_encoded_srgb;
  Digest colour_transform_sha256{};
  std::uint64_t document_id = 0;
  std::uint64_t target_id = 0;
  std::uint64_t source_generation = 0;
  Digest sources_sha256{};
  std::uint64_t provider_run = 0;
  std::optional<FaceSkinBinding> face_skin;
  bool operator==(const LocalSourceAnalysisBinding&) const = default;
};

struct LocalSourceV1Ref {
  std::uint64_t resource_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  LocalSourceKind kind = LocalSourceKind::subject;
  Digest raw_sha256{};
  Digest coverage_sha256{};
  std::optional<LocalSourceAnalysisBinding> analysis;
  bool operator==(const LocalSourceV1Ref&) const = default;
};

// The original raster an analysis was made on, and its colour.
enum class SourceDepth : std::uint8_t { u8, u16, f32 };
enum class SourceColour : std::uint8_t { encoded_srgb, linear_srgb, unknown };

struct SkinAreaBinding {
  std::uint64_t original_generation = 0;
  Digest rgba_sha256{};
  SizePair size{};
  SourceDepth depth = SourceDepth::u8;
  std::uint8_t orientation = 0;
  bool operator==(const SkinAreaBinding&) const = default;
};

struct SourceBinding {
  SkinAreaBinding original;
  SourceColour colour = SourceColour::encoded_srgb;
  Digest colour_transform_sha256{};  // written as 32 integers, not hex text
  bool operator==(const SourceBinding&) const = default;
};

// --- Mask records ------------------------------------------------------------------------

struct RasterMaskRef {
  std::uint64_t source_asset_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RasterMaskOrigin origin = RasterMaskOrigin::paint;
  bool operator==(const RasterMaskRef&) const = default;
};

struct AiMaskProvenance {
  std::string algorithm;
  std::optional<std::string> model_id;  // written as null when absent
  bool operator==(const AiMaskProvenance&) const = default;
};

struct LocalAdjustments {
  float exposure = 0;
  float temperature = 0;
  float tint = 0;
  float contrast = 0;
  float saturation = 0;
  bool operator==(const LocalAdjustments&) const = default;
};

struct LocalAdjustV1Settings {
  std::uint32_t version = 1;
  float amount = 0;
  float highlights = 0;
  float shadows = 0;
  float clarity = 0;
  float texture = 0;
  bool operator==(const LocalAdjustV1Settings&) const = default;
};

// Shape variants, one set per shape enumeration (their messages name it).
struct MaskFamily {};
struct ComponentFamily {};

template <class F>
struct LinearShape {
  Point start{};
  Point end{};
  bool operator==(const LinearShape&) const = default;
};
template <class F>
struct RadialShape {
  Point center{};
  Point radius{};
  bool operator==(const RadialShape&) const = default;
};
template <class F>
struct RasterShape {
  RasterMaskRef raster;
  bool operator==(const RasterShape&) const = default;
};
template <class F>
struct GraduatedShape {
  Point start{};
  Point end{};
  bool operator==(const GraduatedShape&) const = default;
};
template <class F>
struct LocalSourceShape {
  LocalSourceV1Ref source;
  bool operator==(const LocalSourceShape&) const = default;
};

// "linear", "radial", "raster", "graduated", "local_source_v1".
using LocalMaskComponentShape =
    std::variant<LinearShape<ComponentFamily>, RadialShape<ComponentFamily>,
                 RasterShape<ComponentFamily>, GraduatedShape<ComponentFamily>,
                 LocalSourceShape<ComponentFamily>>;

struct LocalMaskComponent {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  bool enabled = true;
  bool invert = false;
  LocalMaskOperation operation = LocalMaskOperation::add;
  float feather = 0;
  std::uint16_t raster_feather_px = 0;
  LocalMaskComponentShape shape;
  std::optional<AiMaskProvenance> ai_provenance;
  bool operator==(const LocalMaskComponent&) const = default;
};

struct CompositeShape {
  std::uint32_t version = 1;
  SizePair reference_size{};
  std::uint16_t feather_px = 0;
  std::vector<LocalMaskComponent> components;
  bool operator==(const CompositeShape&) const = default;
};

// "linear", "radial", "raster", "graduated", "composite", "local_source_v1".
using LocalMaskShape =
    std::variant<LinearShape<MaskFamily>, RadialShape<MaskFamily>, RasterShape<MaskFamily>,
                 GraduatedShape<MaskFamily>, CompositeShape, LocalSourceShape<MaskFamily>>;

struct LocalMask {
  std::uint64_t id = 0;
  bool enabled = true;
  bool invert = false;
  float feather = 0;
  LocalMaskShape shape;
  LocalAdjustments adjustments;
  std::optional<LocalAdjustV1Settings> local_adjust_v1;
  std::optional<AiMaskProvenance> ai_provenance;
  std::optional<std::string> name;
  std::uint16_t raster_feather_px = 0;
  bool operator==(const LocalMask&) const = default;
};

}  // namespace orvo::engine::render_contract

template <>
struct orvo::core::json::Describe<orvo::engine::render_contract::LocalMaskComponentShape> {
  static constexpr auto tagged =
      json::tagged<orvo::engine::render_contract::LocalMaskComponentShape>(
          "LocalMaskComponentShape", "kind",
          {"linear", "radial", "raster", "graduated", "local_source_v1"})
          .with_index_tags();
};
template <>
struct orvo::core::json::Describe<orvo::engine::render_contract::LocalMaskShape> {
  static constexpr auto tagged = json::tagged<orvo::engine::render_contract::LocalMaskShape>(
      "LocalMaskShape", "kind",
      {"linear", "radial", "raster", "graduated", "composite", "local_source_v1"});
};

namespace orvo::engine::render_contract {

// --- Descriptions ---------------------------------------------------------------------------

constexpr auto describe_json(std::type_identity<RasterMaskOrigin>) {
  return json::enumeration<RasterMaskOrigin>(
      "RasterMaskOrigin",
      {{RasterMaskOrigin::paint, "paint"}, {RasterMaskOrigin::ai_subject, "ai_subject"}});
}
constexpr auto describe_json(std::type_identity<LocalMaskOperation>) {
  using E = LocalMaskOperation;
  return json::enumeration<E>(
      "LocalMaskOperation",
      {{E::add, "add"}, {E::subtract, "subtract"}, {E::intersect, "intersect"}});
}
constexpr auto describe_json(std::type_identity<LocalSourceKind>) {
  using E = LocalSourceKind;
  return json::enumeration<E>("LocalSourceKind", {{E::subject, "subject"},
                                                  {E::background, "background"},
                                                  {E::brush, "brush"},
                                                  {E::face_skin, "face_skin"}});
}
constexpr auto describe_json(std::type_identity<LocalSourceProvider>) {
  using E = LocalSourceProvider;
  return json::enumeration<E>("LocalSourceProvider",
                              {{E::birefnet_lite_fp32, "birefnet_lite_fp32"},
                               {E::conditional_skin_r6, "conditional_skin_r6"}});
}
constexpr auto describe_json(std::type_identity<LocalSourceTarget>) {
  using E = LocalSourceTarget;
  return json::enumeration<E>("LocalSourceTarget",
                              {{E::document, "document"}, {E::layer, "layer"}});
}
constexpr auto describe_json(std::type_identity<LocalSourceColour>) {
  using E = LocalSourceColour;
  return json::enumeration<E>("LocalSourceColour", {{E::srgb_encoded_u8, "srgb_encoded_u8"},
                                                    {E::srgb_encoded_u16, "srgb_encoded_u16"}});
}
constexpr auto describe_json(std::type_identity<LocalSourceColourReceipt>) {
  using E = LocalSourceColourReceipt;
  return json::enumeration<E>("LocalSourceColourReceipt",
                              {{E::managed_encoded_srgb, "managed_encoded_srgb"}});
}
constexpr auto describe_json(std::type_identity<SourceColour>) {
  using E = SourceColour;
  return json::enumeration<E>(
      "SourceColour",
      {{E::encoded_srgb, "EncodedSrgb"}, {E::linear_srgb, "LinearSrgb"}, {E::unknown, "Unknown"}});
}

inline constexpr std::string_view source_depth_error = "Unsupported retouch source depth";
std::expected<SourceDepth, std::string> parse_source_depth(const std::string& text);
std::string source_depth_text(const SourceDepth& depth);

constexpr auto describe_json(std::type_identity<FaceSkinBinding>) {
  using T = FaceSkinBinding;
  return json::record<T>(
             "FaceSkinBinding", json::field("support_revision", &T::support_revision),
             json::field("detector_sha256", &T::detector_sha256, records::sha256_text),
             json::field("landmark_constants_revision", &T::landmark_constants_revision),
             json::field("faces_sha256", &T::faces_sha256, records::sha256_text),
             json::field("included_faces", &T::included_faces),
             json::field("refused_faces", &T::refused_faces))
      .strict();
}

constexpr auto describe_json(std::type_identity<LocalSourceAnalysisBinding>) {
  using T = LocalSourceAnalysisBinding;
  return json::record<T>(
             "LocalSourceAnalysisBinding", json::field("provider", &T::provider),
             json::field("model_sha256", &T::model_sha256, records::sha256_text),
             json::field("preprocess_revision", &T::preprocess_revision),
             json::field("refinement_revision", &T::refinement_revision),
             json::field("target", &T::target), json::field("output_size", &T::output_size),
             json::field("colour", &T::colour), json::field("opaque", &T::opaque),
             json::field("analysis_sha256", &T::analysis_sha256, records::sha256_text),
             json::field("upstream_sha256", &T::upstream_sha256, records::sha256_text),
             json::field("document_revision", &T::document_revision),
             json::field("colour_receipt", &T::colour_receipt),
             json::field("colour_transform_sha256", &T::colour_transform_sha256,
                         records::sha256_text),
             json::field("document_id", &T::document_id), json::field("target_id", &T::target_id),
             json::field("source_generation", &T::source_generation),
             json::field("sources_sha256", &T::sources_sha256, records::sha256_text),
             json::field("provider_run", &T::provider_run),
             json::field("face_skin", &T::face_skin).defaulted().skip_if_none())
      .strict();
}

constexpr auto describe_json(std::type_identity<LocalSourceV1Ref>) {
  using T = LocalSourceV1Ref;
  return json::record<T>("LocalSourceV1Ref", json::field("resource_id", &T::resource_id),
                         json::field("width", &T::width), json::field("height", &T::height),
                         json::field("kind", &T::kind),
                         json::field("raw_sha256", &T::raw_sha256, records::sha256_text),
                         json::field("coverage_sha256", &T::coverage_sha256, records::sha256_text),
                         json::field("analysis", &T::analysis).defaulted().skip_if_none())
      .strict();
}

constexpr auto describe_json(std::type_identity<SkinAreaBinding>) {
  using T = SkinAreaBinding;
  return json::record<T>("SkinAreaBinding",
                         json::field("original_generation", &T::original_generation),
                         json::field("rgba_sha256", &T::rgba_sha256, records::digest_array),
                         json::field("size", &T::size),
                         json::field("depth", &T::depth,
                                     json::checked(&parse_source_depth, &source_depth_text)),
                         json::field("orientation", &T::orientation))
      .strict();
}

constexpr auto describe_json(std::type_identity<SourceBinding>) {
  using T = SourceBinding;
  return json::record<T>("SourceBinding", json::field("original", &T::original),
                         json::field("colour", &T::colour),
                         json::field("colour_transform_sha256", &T::colour_transform_sha256,
                                     records::digest_array))
      .strict();
}

constexpr auto describe_json(std::type_identity<RasterMaskRef>) {
  using T = RasterMaskRef;
  return json::record<T>("RasterMaskRef", json::field("source_asset_id", &T::source_asset_id),
                         json::field("width", &T::width), json::field("height", &T::height),
                         json::field("origin", &T::origin))
      .strict();
}

constexpr auto describe_json(std::type_identity<AiMaskProvenance>) {
  using T = AiMaskProvenance;
  return json::record<T>("AiMaskProvenance", json::field("algorithm", &T::algorithm),
                         json::field("model_id", &T::model_id).defaulted())
      .strict();
}

constexpr auto describe_json(std::type_identity<LocalAdjustments>) {
  using T = LocalAdjustments;
  return json::record<T>("LocalAdjustments",
                         json::field("exposure", &T::exposure, records::any_f32),
                         json::field("temperature", &T::temperature, records::any_f32),
                         json::field("tint", &T::tint, records::any_f32),
                         json::field("contrast", &T::contrast, records::any_f32),
                         json::field("saturation", &T::saturation, records::any_f32))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<LocalAdjustV1Settings>) {
  using T = LocalAdjustV1Settings;
  return json::record<T>("LocalAdjustV1Settings", json::field("version", &T::version),
                         json::field("amount", &T::amount, records::any_f32),
                         json::field("highlights", &T::highlights, records::any_f32),
                         json::field("shadows", &T::shadows, records::any_f32),
                         json::field("clarity", &T::clarity, records::any_f32),
                         json::field("texture", &T::texture, records::any_f32))
      .strict();
}

inline constexpr auto point_codec = json::array_of<2>(records::any_f32);

template <class F>
constexpr auto describe_json(std::type_identity<LinearShape<F>>) {
  using T = LinearShape<F>;
  constexpr std::string_view name =
      std::is_same_v<F, MaskFamily> ? "LocalMaskShape::Linear" : "LocalMaskComponentShape::Linear";
  return json::variant_record<T>(name, json::field("start", &T::start, point_codec),
                                 json::field("end", &T::end, point_codec))
      .strict();
}
template <class F>
constexpr auto describe_json(std::type_identity<RadialShape<F>>) {
  using T = RadialShape<F>;
  constexpr std::string_view name =
      std::is_same_v<F, MaskFamily> ? "LocalMaskShape::Radial" : "LocalMaskComponentShape::Radial";
  return json::variant_record<T>(name, json::field("center", &T::center, point_codec),
                                 json::field("radius", &T::radius, point_codec))
      .strict();
}
template <class F>
constexpr auto describe_json(std::type_identity<RasterShape<F>>) {
  using T = RasterShape<F>;
  constexpr std::string_view name =
      std::is_same_v<F, MaskFamily> ? "LocalMaskShape::Raster" : "LocalMaskComponentShape::Raster";
  return json::variant_record<T>(name, json::field("raster", &T::raster)).strict();
}
template <class F>
constexpr auto describe_json(std::type_identity<GraduatedShape<F>>) {
  using T = GraduatedShape<F>;
  constexpr std::string_view name = std::is_same_v<F, MaskFamily>
                                        ? "LocalMaskShape::Graduated"
                                        : "LocalMaskComponentShape::Graduated";
  return json::variant_record<T>(name, json::field("start", &T::start, point_codec),
                                 json::field("end", &T::end, point_codec))
      .strict();
}
template <class F>
constexpr auto describe_json(std::type_identity<LocalSourceShape<F>>) {
  using T = LocalSourceShape<F>;
  constexpr std::string_view name = std::is_same_v<F, MaskFamily>
                                        ? "LocalMaskShape::LocalSourceV1"
                                        : "LocalMaskComponentShape::LocalSourceV1";
  return json::variant_record<T>(name, json::field("source", &T::source)).strict();
}

constexpr auto describe_json(std::type_identity<LocalMaskComponent>) {
  using T = LocalMaskComponent;
  return json::record<T>(
             "LocalMaskComponent", json::field("id", &T::id),
             json::field("name", &T::name).defaulted().skip_if_none(),
             json::field("enabled", &T::enabled).defaulted([] { return true; }),
             json::field("invert", &T::invert).defaulted(), json::field("operation", &T::operation),
             json::field("feather", &T::feather, records::any_f32),
             json::field("raster_feather_px", &T::raster_feather_px).defaulted().skip_if_default(),
             json::field("shape", &T::shape),
             json::field("ai_provenance", &T::ai_provenance).defaulted().skip_if_none())
      .strict();
}

constexpr auto describe_json(std::type_identity<CompositeShape>) {
  using T = CompositeShape;
  return json::variant_record<T>("LocalMaskShape::Composite", json::field("version", &T::version),
                                 json::field("reference_size", &T::reference_size),
                                 json::field("feather_px", &T::feather_px),
                                 json::field("components", &T::components))
      .strict();
}

constexpr auto describe_json(std::type_identity<LocalMask>) {
  using T = LocalMask;
  return json::record<T>(
             "LocalMask", json::field("id", &T::id), json::field("enabled", &T::enabled),
             json::field("invert", &T::invert),
             json::field("feather", &T::feather, records::any_f32), json::field("shape", &T::shape),
             json::field("adjustments", &T::adjustments),
             json::field("local_adjust_v1", &T::local_adjust_v1).defaulted().skip_if_none(),
             json::field("ai_provenance", &T::ai_provenance).defaulted().skip_if_none(),
             json::field("name", &T::name).defaulted().skip_if_none(),
             json::field("raster_feather_px", &T::raster_feather_px).defaulted().skip_if_default())
      .strict();
}

// True when some object inside `value`, at any depth and inside arrays too,
// has a member named `key` (a string value equal to `key` does not count).
bool mentions_member(const json::Value& value, std::string_view key);

}  // namespace orvo::engine::render_contract
