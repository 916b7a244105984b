#pragma once
// The develop parameter blocks of a photo or layer, as plain data with their
// JSON descriptions (core/json/record.h). One description per block serves
// every route: text and value readers, the declaration-order text writers
// (compact and pretty, 32-bit floats at their own width), the sorted value
// writer and the size and capture counts of the compact text.
//
// What the readers check. Plain develop floats take any JSON number and keep
// the nearest 32-bit float (an infinity when the number is too large); their
// ranges are checked by the parameter validation before use. The haze and
// detail amounts, the grading wheels, the lighting, mono-mix and lens-blur
// numbers are checked while reading (records::CheckedF32: finite, in range,
// a non-zero value that narrows to zero refused, -0 stored as +0). Blocks
// with a version then run their whole-block check (validate_colour_grading,
// validate_lighting, validate_mono_mix, validate_lens_blur_settings), so a
// bad number wins over a newer version.
//
// Writing never fails on a value: a float that is not finite is written as
// null, and the next read refuses the whole record. Code that saves a record
// (the layered save with its companion sidecar, a photo's recipe file) must
// therefore validate the parameters, or read the staged text back, before a
// save counts as done; the writers here do not guard against it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "engine/error/engine_error.h"
#include "engine/records/develop_vocabulary.h"
#include "engine/records/element_forms.h"
#include "engine/render_contract/local_masks.h"

namespace orvo::engine::render_contract {

namespace json = core::json;
using records::CurveInterpolation;
using records::LightKind;

// Translation keys of the block checks.
namespace keys {
inline constexpr std::string_view haze_detail_invalid = "hazeDetail.invalidValue";
inline constexpr std::string_view colour_grading_invalid = "colourGrading.invalidValue";
inline constexpr std::string_view colour_grading_unsupported = "colourGrading.unsupportedSettings";
inline constexpr std::string_view lighting_invalid = "lighting.invalidValue";
inline constexpr std::string_view lighting_newer = "lighting.newerVersion";
inline constexpr std::string_view lighting_too_many = "lighting.tooManyLights";
inline constexpr std::string_view mono_mix_invalid = "monoMix.invalidValue";
inline constexpr std::string_view mono_mix_newer = "monoMix.newerSettings";
inline constexpr std::string_view lens_blur_invalid = "lensBlur.invalidSettings";
inline constexpr std::string_view lens_blur_newer = "lensBlur.newerVersion";
}  // namespace keys

inline constexpr std::size_t max_lights = 8;

// --- Detail, tone and levels ------------------------------------------------

struct DevelopParams {
  float sharpen = 0;
  float noise_reduction = 0;
  float vignette = 0;
  float grain = 0;
  float chromatic_aberration = 0;
  float distortion = 0;
  float dehaze = 0;   // |v| <= 100
  float clarity = 0;  // |v| <= 100
  float texture = 0;  // |v| <= 100
  bool operator==(const DevelopParams&) const = default;
};

struct ShadowHighlightParams {
  float shadow_amount = 0;
  float shadow_width = 50;
  float highlight_amount = 0;
  float highlight_width = 50;
  bool operator==(const ShadowHighlightParams&) const = default;
};

// On the 0..255 scale of the levels control, except the gamma.
struct LevelsParams {
  float in_black = 0;
  float in_gamma = 1;
  float in_white = 255;
  float out_black = 0;
  float out_white = 255;
  bool operator==(const LevelsParams&) const = default;
};

struct HslChannel {
  float hue_shift = 0;
  float saturation_shift = 0;
  float luminance_shift = 0;
  bool operator==(const HslChannel&) const = default;
};

// One channel per hue centre: red, orange, yellow, green, aqua, blue, purple,
// magenta (0, 30, 60, 120, 180, 240, 270 and 300 degrees).
using HslChannels = std::array<HslChannel, 8>;

struct BasicFilterParams {
  float brightness = 0;
  float contrast = 0;
  float saturation = 0;
  float blur = 0;
  bool grayscale = false;
  bool sepia = false;
  bool invert = false;
  bool operator==(const BasicFilterParams&) const = default;
};

// --- RAW white balance and point curves --------------------------------------

struct RawWhiteBalance {
  float as_shot_kelvin = 0;
  float as_shot_tint = 0;
  float kelvin = 0;
  float tint = 0;
  bool operator==(const RawWhiteBalance&) const = default;
};

struct CurvePoint {
  double x = 0;
  double y = 0;
  bool operator==(const CurvePoint&) const = default;
};

struct CurvePoints {
  std::uint32_t schema_version = 1;
  CurveInterpolation interpolation = CurveInterpolation::legacy_monotone_hermite_u8_v1;
  std::vector<CurvePoint> master;
  std::vector<CurvePoint> red;
  std::vector<CurvePoint> green;
  std::vector<CurvePoint> blue;

  // Schema 1; each curve 2..256 points within 0..255 with distinct x
  // (curve_points.cpp). Refusals are InvalidParameter with the curve's name.
  std::expected<void, EngineError> validate() const;
  // The 768 samples of the canonical sampler, after validation.
  std::expected<std::vector<float>, EngineError> sample() const;

  bool operator==(const CurvePoints&) const = default;
};

// --- Colour grading -----------------------------------------------------------

struct GradingWheel {
  float hue_degrees = 0;  // 0 <= h < 360
  float chroma = 0;       // 0..1
  bool operator==(const GradingWheel&) const = default;
};

struct ColourGradingParams {
  std::uint32_t schema_version = 1;
  GradingWheel shadows;
  GradingWheel midtones;
  GradingWheel highlights;
  float blending = 50;  // 0..100
  float balance = 0;    // -100..100
  bool operator==(const ColourGradingParams&) const = default;
};

// --- Lighting -------------------------------------------------------------------

struct LightWhite {
  bool operator==(const LightWhite&) const = default;
};
struct LightTemperature {
  float kelvin = 6500;  // 1667..25000
  float tint = 0;       // -100..100
  bool operator==(const LightTemperature&) const = default;
};
struct LightRgb {
  std::array<float, 3> rgb{1, 1, 1};  // each 0..1
  bool operator==(const LightRgb&) const = default;
};
// Tagged by `mode`: "white", "temperature", "rgb".
using LightColour = std::variant<LightWhite, LightTemperature, LightRgb>;

struct LightParams {
  std::uint32_t id = 0;  // non-zero, unique within the block
  bool enabled = true;
  LightKind kind = LightKind::point;
  std::array<float, 2> position{0.5f, 0.5f};  // each -0.25..1.25
  std::array<float, 2> aim{0.5f, 0.5f};       // each -0.25..1.25
  float reach = 0.5f;                         // 0.01..2
  float softness = 0.5f;                      // 0.05..1
  float strength = 1;                         // 0..4
  float height = 0.5f;                        // 0.01..2
  float cone_degrees = 30;                    // 5..80
  float cone_softness = 0.5f;                 // 0..1
  LightColour colour;
  bool operator==(const LightParams&) const = default;
};

struct LightingParams {
  std::uint32_t schema_version = 1;
  bool enabled = true;
  float ambient_ev = 0;             // -3..1
  float relief = 0.5f;              // 0..1
  float smoothness = 0.5f;          // 0..1
  float protect_highlights = 1;     // 0..1
  std::vector<LightParams> lights;  // at most 8
  bool operator==(const LightingParams&) const = default;
};

// --- Mono mix and channel mixer ------------------------------------------------

// One mixer row: red, green and blue contributions (-2..2) and a constant (-1..1).
using MixRow = std::array<float, 4>;

struct MonoMixParams {
  std::uint32_t schema_version = 1;
  bool bw_enabled = false;
  std::array<float, 8> bw_mix{};  // each -100..100
  bool mixer_enabled = false;
  std::array<MixRow, 3> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  bool monochrome = false;
  bool keep_brightness = false;
  bool operator==(const MonoMixParams&) const = default;
};

// --- Lens blur ----------------------------------------------------------------------

struct FocusBand {
  std::array<float, 2> center{0.5f, 0.5f};  // each -0.25..1.25
  float angle_degrees = 0;                  // -90 <= a < 90
  float sharp_width = 0.2f;                 // 0..1
  float transition = 0.15f;                 // 0..1
  bool operator==(const FocusBand&) const = default;
};
struct FocusLocalMask {
  std::uint64_t mask_id = 0;  // the id of one of the record's local masks
  bool operator==(const FocusLocalMask&) const = default;
};
// Tagged by `kind`: "band", "local_mask".
using Focus = std::variant<FocusBand, FocusLocalMask>;

struct ApertureRound {
  bool operator==(const ApertureRound&) const = default;
};
struct ApertureBladed {
  std::uint32_t blades = 6;    // 3..8
  float rotation_degrees = 0;  // 0 <= r < 360
  bool operator==(const ApertureBladed&) const = default;
};
// Tagged by `kind`: "round", "bladed".
using Aperture = std::variant<ApertureRound, ApertureBladed>;

}  // namespace orvo::engine::render_contract

// The tagged enumerations are std::variant types, described here.
template <>
struct orvo::core::json::Describe<orvo::engine::render_contract::LightColour> {
  static constexpr auto tagged = json::tagged<orvo::engine::render_contract::LightColour>(
      "Wire", "mode", {"white", "temperature", "rgb"});
};
template <>
struct orvo::core::json::Describe<orvo::engine::render_contract::Focus> {
  static constexpr auto tagged =
      json::tagged<orvo::engine::render_contract::Focus>("Focus", "kind", {"band", "local_mask"});
};
template <>
struct orvo::core::json::Describe<orvo::engine::render_contract::Aperture> {
  static constexpr auto tagged = json::tagged<orvo::engine::render_contract::Aperture>(
      "Aperture", "kind", {"round", "bladed"});
};

namespace orvo::engine::render_contract {

struct LensBlurParams {
  std::uint32_t schema_version = 1;
  bool enabled = true;
  float amount = 0;  // 0..1
  Focus focus;
  Aperture aperture;
  float highlight_boost = 0;  // 0..1
  float grain_match = 0;      // 0..1
  bool operator==(const LensBlurParams&) const = default;
};

// --- Block checks (nothing, or a translation key) -------------------------------

std::optional<std::string_view> validate_colour_grading(const ColourGradingParams& p);
std::optional<std::string_view> validate_lighting(const LightingParams& p);
std::optional<std::string_view> validate_mono_mix(const MonoMixParams& p);
// The lens blur's own check; the test that a local-mask focus names one of
// the record's masks belongs to the whole parameter record.
std::optional<std::string_view> validate_lens_blur_settings(const LensBlurParams& p);

// Neutral blocks (exact float comparison; a NaN is never neutral). Writers of
// the parameter record leave a neutral or absent block out.
bool is_neutral(const ColourGradingParams& p);
bool is_neutral(const LightingParams& p);
bool is_neutral(const MonoMixParams& p);
bool is_neutral(const LensBlurParams& p);
template <class T>
bool is_neutral(const std::optional<T>& p) {
  return !p || is_neutral(*p);
}

// --- Descriptions ---------------------------------------------------------------------

namespace detail {

// A mixer row read element by element: three contributions, then the constant.
struct MixRowCodec {
  static constexpr records::CheckedF32 contribution{-2.0, 2.0, keys::mono_mix_invalid};
  static constexpr records::CheckedF32 constant{-1.0, 1.0, keys::mono_mix_invalid};
  template <class S>
  json::Status read(S& s, MixRow& out) const {
    static constexpr json::Expect e{"an array of length ", {}, 4};
    return s.seq(e, [&](auto& q) -> json::Status {
      for (std::size_t i = 0; i < 4; ++i) {
        auto more = q.next();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(json::msg::invalid_length(i, e.str()));
        if (auto st = (i < 3 ? contribution : constant).read(s, out[i]); !st) return st;
      }
      return {};
    });
  }
  template <class W>
  void write(W& w, const MixRow& v) const {
    w.begin_array();
    for (float f : v) w.f32(f);
    w.end_array();
  }
};

}  // namespace detail

constexpr auto describe_json(std::type_identity<DevelopParams>) {
  using T = DevelopParams;
  return json::record<T>(
             "DevelopParams", json::field("sharpen", &T::sharpen, records::any_f32),
             json::field("noise_reduction", &T::noise_reduction, records::any_f32),
             json::field("vignette", &T::vignette, records::any_f32),
             json::field("grain", &T::grain, records::any_f32),
             json::field("chromatic_aberration", &T::chromatic_aberration, records::any_f32),
             json::field("distortion", &T::distortion, records::any_f32),
             json::field("dehaze", &T::dehaze, records::haze_detail_amount)
                 .defaulted()
                 .skip_if_default(),
             json::field("clarity", &T::clarity, records::haze_detail_amount)
                 .defaulted()
                 .skip_if_default(),
             json::field("texture", &T::texture, records::haze_detail_amount)
                 .defaulted()
                 .skip_if_default())
      .strict();
}

constexpr auto describe_json(std::type_identity<ShadowHighlightParams>) {
  using T = ShadowHighlightParams;
  return json::record<T>("ShadowHighlightParams",
                         json::field("shadow_amount", &T::shadow_amount, records::any_f32),
                         json::field("shadow_width", &T::shadow_width, records::any_f32),
                         json::field("highlight_amount", &T::highlight_amount, records::any_f32),
                         json::field("highlight_width", &T::highlight_width, records::any_f32))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<LevelsParams>) {
  using T = LevelsParams;
  return json::record<T>("LevelsParams", json::field("in_black", &T::in_black, records::any_f32),
                         json::field("in_gamma", &T::in_gamma, records::any_f32),
                         json::field("in_white", &T::in_white, records::any_f32),
                         json::field("out_black", &T::out_black, records::any_f32),
                         json::field("out_white", &T::out_white, records::any_f32))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<HslChannel>) {
  using T = HslChannel;
  return json::record<T>("HslChannel", json::field("hue_shift", &T::hue_shift, records::any_f32),
                         json::field("saturation_shift", &T::saturation_shift, records::any_f32),
                         json::field("luminance_shift", &T::luminance_shift, records::any_f32))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<BasicFilterParams>) {
  using T = BasicFilterParams;
  return json::record<T>("BasicFilterParams",
                         json::field("brightness", &T::brightness, records::any_f32),
                         json::field("contrast", &T::contrast, records::any_f32),
                         json::field("saturation", &T::saturation, records::any_f32),
                         json::field("blur", &T::blur, records::any_f32),
                         json::field("grayscale", &T::grayscale), json::field("sepia", &T::sepia),
                         json::field("invert", &T::invert))
      .tolerant();
}

constexpr auto describe_json(std::type_identity<RawWhiteBalance>) {
  using T = RawWhiteBalance;
  return json::record<T>("RawWhiteBalance",
                         json::field("as_shot_kelvin", &T::as_shot_kelvin, records::any_f32),
                         json::field("as_shot_tint", &T::as_shot_tint, records::any_f32),
                         json::field("kelvin", &T::kelvin, records::any_f32),
                         json::field("tint", &T::tint, records::any_f32))
      .strict();
}

constexpr auto describe_json(std::type_identity<CurvePoint>) {
  return json::record<CurvePoint>("CurvePoint", json::field("x", &CurvePoint::x),
                                  json::field("y", &CurvePoint::y))
      .strict();
}

constexpr auto describe_json(std::type_identity<CurvePoints>) {
  using T = CurvePoints;
  return json::record<T>("CurvePoints", json::field("schema_version", &T::schema_version),
                         json::field("interpolation", &T::interpolation),
                         json::field("master", &T::master), json::field("red", &T::red),
                         json::field("green", &T::green), json::field("blue", &T::blue))
      .strict();
}

constexpr auto describe_json(std::type_identity<GradingWheel>) {
  using T = GradingWheel;
  return json::record<T>(
             "Wire",
             json::field("hue_degrees", &T::hue_degrees,
                         records::checked_f32_below(0.0, 360.0, keys::colour_grading_invalid)),
             json::field("chroma", &T::chroma,
                         records::checked_f32(0.0, 1.0, keys::colour_grading_invalid)))
      .strict();
}

constexpr auto describe_json(std::type_identity<ColourGradingParams>) {
  using T = ColourGradingParams;
  return records::validated<T>(
      json::record<T>(
          "Wire", json::field("schema_version", &T::schema_version),
          json::field("shadows", &T::shadows), json::field("midtones", &T::midtones),
          json::field("highlights", &T::highlights),
          json::field("blending", &T::blending,
                      records::checked_f32(0.0, 100.0, keys::colour_grading_invalid)),
          json::field("balance", &T::balance,
                      records::checked_f32(-100.0, 100.0, keys::colour_grading_invalid)))
          .strict(),
      &validate_colour_grading);
}

inline constexpr records::CheckedF32 light_position{-0.25, 1.25, keys::lighting_invalid};

constexpr auto describe_json(std::type_identity<LightWhite>) {
  return json::variant_record<LightWhite>("Wire::White").strict();
}
constexpr auto describe_json(std::type_identity<LightTemperature>) {
  using T = LightTemperature;
  return json::variant_record<T>(
             "Wire::Temperature",
             json::field("kelvin", &T::kelvin,
                         records::checked_f32(1667.0, 25000.0, keys::lighting_invalid)),
             json::field("tint", &T::tint,
                         records::checked_f32(-100.0, 100.0, keys::lighting_invalid)))
      .strict();
}
constexpr auto describe_json(std::type_identity<LightRgb>) {
  return json::variant_record<LightRgb>(
             "Wire::Rgb",
             json::field("rgb", &LightRgb::rgb,
                         json::array_of<3>(records::checked_f32(0.0, 1.0, keys::lighting_invalid))))
      .strict();
}

constexpr auto describe_json(std::type_identity<LightParams>) {
  using T = LightParams;
  auto checked = [](double lo, double hi) {
    return records::checked_f32(lo, hi, keys::lighting_invalid);
  };
  return json::record<T>("Wire", json::field("id", &T::id), json::field("enabled", &T::enabled),
                         json::field("kind", &T::kind),
                         json::field("position", &T::position, json::array_of<2>(light_position)),
                         json::field("aim", &T::aim, json::array_of<2>(light_position)),
                         json::field("reach", &T::reach, checked(0.01, 2.0)),
                         json::field("softness", &T::softness, checked(0.05, 1.0)),
                         json::field("strength", &T::strength, checked(0.0, 4.0)),
                         json::field("height", &T::height, checked(0.01, 2.0)),
                         json::field("cone_degrees", &T::cone_degrees, checked(5.0, 80.0)),
                         json::field("cone_softness", &T::cone_softness, checked(0.0, 1.0)),
                         json::field("colour", &T::colour))
      .strict();
}

constexpr auto describe_json(std::type_identity<LightingParams>) {
  using T = LightingParams;
  auto checked = [](double lo, double hi) {
    return records::checked_f32(lo, hi, keys::lighting_invalid);
  };
  return records::validated<T>(
      json::record<T>("Wire", json::field("schema_version", &T::schema_version),
                      json::field("enabled", &T::enabled),
                      json::field("ambient_ev", &T::ambient_ev, checked(-3.0, 1.0)),
                      json::field("relief", &T::relief, checked(0.0, 1.0)),
                      json::field("smoothness", &T::smoothness, checked(0.0, 1.0)),
                      json::field("protect_highlights", &T::protect_highlights, checked(0.0, 1.0)),
                      json::field("lights", &T::lights))
          .strict(),
      &validate_lighting);
}

constexpr auto describe_json(std::type_identity<MonoMixParams>) {
  using T = MonoMixParams;
  return records::validated<T>(
      json::record<T>("Wire", json::field("schema_version", &T::schema_version),
                      json::field("bw_enabled", &T::bw_enabled),
                      json::field("bw_mix", &T::bw_mix,
                                  json::array_of<8>(
                                      records::checked_f32(-100.0, 100.0, keys::mono_mix_invalid))),
                      json::field("mixer_enabled", &T::mixer_enabled),
                      json::field("matrix", &T::matrix, json::array_of<3>(detail::MixRowCodec{})),
                      json::field("monochrome", &T::monochrome),
                      json::field("keep_brightness", &T::keep_brightness))
          .strict(),
      &validate_mono_mix);
}

// Lens-blur numbers: a negative zero is refused like any other bad value.
constexpr records::CheckedF32 lens_blur_f32(double lo, double hi, bool hi_open = false) {
  return {lo, hi, keys::lens_blur_invalid, hi_open, true};
}

constexpr auto describe_json(std::type_identity<FocusBand>) {
  using T = FocusBand;
  return json::variant_record<T>(
             "Focus::Band",
             json::field("center", &T::center, json::array_of<2>(lens_blur_f32(-0.25, 1.25))),
             json::field("angle_degrees", &T::angle_degrees,
                         lens_blur_f32(-90.0, 89.99999618530273, true)),
             json::field("sharp_width", &T::sharp_width, lens_blur_f32(0.0, 1.0)),
             json::field("transition", &T::transition, lens_blur_f32(0.0, 1.0)))
      .strict();
}
constexpr auto describe_json(std::type_identity<FocusLocalMask>) {
  return json::variant_record<FocusLocalMask>("Focus::LocalMask",
                                              json::field("mask_id", &FocusLocalMask::mask_id))
      .strict();
}
constexpr auto describe_json(std::type_identity<ApertureRound>) {
  return json::variant_record<ApertureRound>("Aperture::Round").strict();
}
constexpr auto describe_json(std::type_identity<ApertureBladed>) {
  using T = ApertureBladed;
  return json::variant_record<T>("Aperture::Bladed", json::field("blades", &T::blades),
                                 json::field("rotation_degrees", &T::rotation_degrees,
                                             lens_blur_f32(0.0, 359.99998474121094, true)))
      .strict();
}

constexpr auto describe_json(std::type_identity<LensBlurParams>) {
  using T = LensBlurParams;
  return records::validated<T>(
      json::record<T>("Settings", json::field("schema_version", &T::schema_version),
                      json::field("enabled", &T::enabled),
                      json::field("amount", &T::amount, lens_blur_f32(0.0, 1.0)),
                      json::field("focus", &T::focus), json::field("aperture", &T::aperture),
                      json::field("highlight_boost", &T::highlight_boost, lens_blur_f32(0.0, 1.0)),
                      json::field("grain_match", &T::grain_match, lens_blur_f32(0.0, 1.0)))
          .strict(),
      &validate_lens_blur_settings);
}

// --- The whole parameter record ----------------------------------------------------

// The develop parameter record of a photo or layer. Its reader skips unknown
// keys (a key it does not know may even repeat) and refuses a repeated known
// key. Writers leave out absent optional blocks, neutral colour grading, mono
// mix, lighting and lens blur, an empty mask list and zero 8-bit switches.
struct RenderContractParams {
  float temperature = 0;
  float tint = 0;
  std::optional<RawWhiteBalance> raw_white_balance;
  float exposure_ev = 0;
  LevelsParams levels;
  std::vector<float> curves;  // empty or 3 x 256 samples
  HslChannels hsl{};
  ShadowHighlightParams shadow_highlight;
  std::optional<ColourGradingParams> colour_grading;
  std::optional<MonoMixParams> mono_mix;
  std::vector<float> lut;  // empty when no LUT is embedded
  std::uint32_t lut_size = 0;
  float lut_strength = 1;
  DevelopParams develop;
  BasicFilterParams basic;
  std::vector<LocalMask> local_masks;
  std::optional<CurvePoints> curve_points;
  std::optional<LightingParams> lighting;
  std::optional<LensBlurParams> lens_blur;
  std::uint8_t extreme_tone_guard = 0;
  std::uint8_t colour_mixer_v2 = 0;

  // The one check every record passes before it is rendered, stored or
  // compared: the first failure in a fixed order (params_validation.cpp).
  std::expected<void, EngineError> validate() const;
  // Point curves, when present, must be valid and sample to exactly `curves`.
  std::expected<void, EngineError> check_curve_points() const;
  // A copy whose curves are sampled from `points` (which it then carries).
  std::expected<RenderContractParams, EngineError> with_curve_points(CurvePoints points) const;
  // The built-in default record with the soft tone curve.
  static RenderContractParams with_soft_curve();
  // True when every develop and tone parameter is neutral (the default
  // record), so that the record changes no pixel; the run-time float-source
  // flag is not a parameter.
  bool is_identity() const;

  // Not serialised: set by whoever hands the develop 32-bit float source
  // samples. The develop's clamps to 1 then become clamps at 0 only, so values
  // above white survive.
  bool float_source = false;
  bool operator==(const RenderContractParams&) const = default;
};

inline constexpr std::string_view lighting_document_only = "lighting.documentOnly";

namespace detail {

// An optional block whose key, when present, must hold the block: null is
// refused by the block's own reader.
template <class T>
struct PresentBlock {
  template <class S>
  json::Status read(S& s, std::optional<T>& out) const {
    T v{};
    if (auto st = json::DefaultCodec<T>{}.read(s, v); !st) return st;
    out = std::move(v);
    return {};
  }
  template <class W>
  void write(W& w, const std::optional<T>& v) const {
    if (v) {
      json::DefaultCodec<T>{}.write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
bool absent_or_neutral(const std::optional<T>& v) {
  return is_neutral(v);
}

// The mask list, read first as a plain value: a member named `lighting`
// anywhere inside refuses the record before any mask is read. Errors carry
// the position where the list ends.
struct LocalMasksCodec {
  template <class S>
  json::Status read(S& s, std::vector<LocalMask>& out) const {
    auto fix = [&](json::Error e) {
      if constexpr (requires { s.reader(); }) {
        return s.reader().fix(std::move(e));
      } else {
        return e;
      }
    };
    auto value = s.value();
    if (!value) return std::unexpected(value.error());
    if (mentions_member(*value, "lighting")) {
      return std::unexpected(fix(json::msg::custom(std::string(lighting_document_only))));
    }
    auto masks = json::read_value<std::vector<LocalMask>>(*value);
    if (!masks) return std::unexpected(fix(std::move(masks.error())));
    out = std::move(*masks);
    return {};
  }
  template <class W>
  void write(W& w, const std::vector<LocalMask>& v) const {
    json::DefaultCodec<std::vector<LocalMask>>{}.write(w, v);
  }
};

}  // namespace detail

constexpr auto describe_json(std::type_identity<RenderContractParams>) {
  using T = RenderContractParams;
  constexpr auto floats = json::list_of(records::any_f32);
  return json::record<T>(
             "RenderContractParams", json::field("temperature", &T::temperature, records::any_f32),
             json::field("tint", &T::tint, records::any_f32),
             json::field("raw_white_balance", &T::raw_white_balance).defaulted().skip_if_none(),
             json::field("exposure_ev", &T::exposure_ev, records::any_f32),
             json::field("levels", &T::levels), json::field("curves", &T::curves, floats),
             json::field("hsl", &T::hsl), json::field("shadow_highlight", &T::shadow_highlight),
             json::field("colour_grading", &T::colour_grading,
                         detail::PresentBlock<ColourGradingParams>{})
                 .skip_if(&detail::absent_or_neutral<ColourGradingParams>),
             json::field("mono_mix", &T::mono_mix, detail::PresentBlock<MonoMixParams>{})
                 .skip_if(&detail::absent_or_neutral<MonoMixParams>),
             json::field("lut", &T::lut, floats), json::field("lut_size", &T::lut_size),
             json::field("lut_strength", &T::lut_strength, records::any_f32),
             json::field("develop", &T::develop).defaulted(),
             json::field("basic", &T::basic).defaulted(),
             json::field("local_masks", &T::local_masks, detail::LocalMasksCodec{})
                 .defaulted()
                 .skip_if_default(),
             json::field("curve_points", &T::curve_points).defaulted().skip_if_none(),
             json::field("lighting", &T::lighting, detail::PresentBlock<LightingParams>{})
                 .skip_if(&detail::absent_or_neutral<LightingParams>),
             json::field("lens_blur", &T::lens_blur, detail::PresentBlock<LensBlurParams>{})
                 .skip_if(&detail::absent_or_neutral<LensBlurParams>),
             json::field("extreme_tone_guard", &T::extreme_tone_guard)
                 .defaulted()
                 .skip_if_default(),
             json::field("colour_mixer_v2", &T::colour_mixer_v2).defaulted().skip_if_default())
      .tolerant();
}

}  // namespace orvo::engine::render_contract
