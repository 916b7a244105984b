#pragma once
// The single-number develop adjustments, by name: `Field` is what a slider
// row, the command search and plug-in requests address. For each it knows
// the translation key of its label, where it lives in a
// `RenderContractParams`, its range, slider step, neutral value and how its
// value is shown; it reads a value out of a record and writes a clamped one
// in (creating an absent optional block with its defaults).
//
//   Field f = Field::hsl(4, HslComponent::Saturation);
//   f.id_text();              // "hsl.aqua.saturation"
//   f.write(params, 150);     // stores 100, sets colour_mixer_v2 on a first HSL edit
//   f.value_text(f.read(params));   // "+100"
//
// Its JSON form is serde's externally tagged enumeration: "Exposure",
// {"Hsl":[0,"Hue"]}, {"BwMix":3}, {"MixerCoefficient":[1,2]}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.h"
#include "engine/render_contract/params.h"

namespace orvo::ui::adjust {

using engine::render_contract::RenderContractParams;

enum class FieldKind : std::uint8_t {
  Exposure, Brightness, Contrast, Saturation, Blur, Temperature, Tint, InBlack, Gamma, InWhite,
  OutBlack, OutWhite, ShadowAmount, ShadowWidth, HighlightAmount, HighlightWidth, Distortion,
  ChromaticAberration, Sharpen, NoiseReduction, Vignette, Grain, Hsl, LutStrength, Dehaze, Clarity,
  Texture, LightingAmbient, LightingRelief, LightingSmoothness, LightingProtect, BwMix,
  MixerCoefficient, LensBlurAmount, LensBlurHighlights, LensBlurGrain,
};
inline constexpr std::size_t kFieldKindCount = 36;

// The kind's name, as the JSON form spells it ("Exposure", "Hsl" ...).
std::string_view field_kind_name(FieldKind kind);

enum class HslComponent : std::uint8_t { Hue = 0, Saturation = 1, Luminance = 2 };

constexpr auto describe_json(std::type_identity<HslComponent>) {
  return core::json::enumeration<HslComponent>("HslComponent", {{HslComponent::Hue, "Hue"},
                                                                {HslComponent::Saturation, "Saturation"},
                                                                {HslComponent::Luminance, "Luminance"}});
}

struct Field {
  FieldKind kind = FieldKind::Exposure;
  // Hsl: colour 0..7 (red, orange, yellow, green, aqua, blue, purple,
  // magenta); BwMix: the same colours; MixerCoefficient: output 0..2 (red,
  // green, blue). Unused by the other kinds.
  std::uint64_t index = 0;
  // MixerCoefficient: input 0..3 (red, green, blue, constant).
  std::uint64_t input = 0;
  HslComponent component = HslComponent::Hue;  // Hsl only

  constexpr Field() = default;
  constexpr Field(FieldKind k) : kind(k) {}  // NOLINT: a kind without data is a Field
  static constexpr Field hsl(std::uint64_t colour, HslComponent c) {
    Field f(FieldKind::Hsl);
    f.index = colour;
    f.component = c;
    return f;
  }
  static constexpr Field bw_mix(std::uint64_t colour) {
    Field f(FieldKind::BwMix);
    f.index = colour;
    return f;
  }
  static constexpr Field mixer(std::uint64_t output, std::uint64_t in) {
    Field f(FieldKind::MixerCoefficient);
    f.index = output;
    f.input = in;
    return f;
  }

  // Equal kinds and, for the kinds with data, equal data.
  bool operator==(const Field& o) const;

  // The label's translation key; Hsl gives its component's key, BwMix its
  // colour's, MixerCoefficient its input's (fallback keys out of range).
  std::string_view label_key() const;
  // (min, max) and the slider step.
  std::pair<float, float> range() const;
  double step() const;
  // The value in the neutral record.
  float neutral_value() const;

  float read(const RenderContractParams& params) const;
  // Stores x clamped to the range (a value that is not finite unclamped, for
  // the record's validation to refuse), keeping input black below input
  // white and creating an absent lighting, mono-mix or lens-blur block with
  // its defaults.
  void write(RenderContractParams& params, float x) const;

  // The value as the row shows it: "-1.3 EV", "0.35", "+12", "128", "75%".
  std::string value_text(float x) const;
  // A stable identifier: "develop.grain", "hsl.aqua.saturation", "monoMix.matrix.0.3".
  std::string id_text() const;
  // The label in the current interface language: "Exposure", "Red · Hue",
  // "Output Blue · Constant".
  std::string display_label() const;
};

// Whether a field's value field edits in percent (only LutStrength does).
bool percent_probe_field(const Field& field);

// The 36 kinds with their first data (colour 0, component Hue; output 0, input 0).
Field field_of_kind(FieldKind kind);

// One requested change of a field.
enum class ValueMode : std::uint8_t { Absolute = 0, Relative, KelvinAbsolute, KelvinRelative, Reset };

struct Value {
  Field field;
  float value = 0;
  ValueMode mode = ValueMode::Absolute;
  // The number the change asks for, given the field's current value:
  // clamped to the range (a NaN stays NaN), except Reset, which gives the
  // neutral value as it is.
  float resolve(float current) const;
};

// ---- the skin brush in the command search -------------------------------------
enum class SkinBrushSetting : std::uint8_t { Size, Softness };
enum class SkinBrushMode : std::uint8_t { Absolute, Relative, Reset };
struct SkinBrushQuery {
  SkinBrushSetting setting = SkinBrushSetting::Size;
  SkinBrushMode mode = SkinBrushMode::Absolute;
  float number = 0;
  bool operator==(const SkinBrushQuery&) const = default;
};
// Reads "skin brush size 40px", "skin brush softness 50%", "... +5",
// "... reset" (the labels and the reset word in any of the five interface
// languages, any case); nothing for a text it cannot read.
std::optional<SkinBrushQuery> parse_skin_brush_query(std::string_view text);

// Registers the adjustment texts with the translation service (once).
void register_adjust_texts();

// ---- JSON ------------------------------------------------------------------------
struct FieldCodec {
  template <class S>
  core::json::Status read(S& s, Field& out) const {
    auto v = s.value();
    if (!v) return std::unexpected(v.error());
    auto f = field_from_value(*v);
    if (!f) return std::unexpected(f.error());
    out = *f;
    return {};
  }
  template <class W>
  void write(W& w, const Field& f) const {
    write_field(w, f);
  }

  static std::expected<Field, core::json::Error> field_from_value(const core::json::Value& v);
  template <class W>
  static void write_field(W& w, const Field& f) {
    switch (f.kind) {
      case FieldKind::Hsl:
        w.begin_object();
        w.key("Hsl");
        w.begin_array();
        w.u64(f.index);
        w.string(component_name(f.component));
        w.end_array();
        w.end_object();
        return;
      case FieldKind::BwMix:
        w.begin_object();
        w.key("BwMix");
        w.u64(f.index);
        w.end_object();
        return;
      case FieldKind::MixerCoefficient:
        w.begin_object();
        w.key("MixerCoefficient");
        w.begin_array();
        w.u64(f.index);
        w.u64(f.input);
        w.end_array();
        w.end_object();
        return;
      default:
        w.string(field_kind_name(f.kind));
    }
  }
  static std::string_view component_name(HslComponent c);
};

constexpr auto describe_json(std::type_identity<Field>) { return FieldCodec{}; }

constexpr auto describe_json(std::type_identity<ValueMode>) {
  return core::json::enumeration<ValueMode>("ValueMode", {{ValueMode::Absolute, "Absolute"},
                                                          {ValueMode::Relative, "Relative"},
                                                          {ValueMode::KelvinAbsolute, "KelvinAbsolute"},
                                                          {ValueMode::KelvinRelative, "KelvinRelative"},
                                                          {ValueMode::Reset, "Reset"}});
}

constexpr auto describe_json(std::type_identity<Value>) {
  namespace json = core::json;
  return json::record<Value>("Value", json::field("field", &Value::field),
                             json::field("value", &Value::value), json::field("mode", &Value::mode))
      .strict();
}

}  // namespace orvo::ui::adjust
