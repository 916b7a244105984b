#include "ui/adjust/field.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "app_core/i18n/i18n.h"
#include "core/embed.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/kit/numeric.h"

ORVO_DECLARE_EMBEDDED(orvo_ui_adjust_texts);

namespace orvo::ui::adjust {
namespace {

namespace rc = engine::render_contract;

enum class Shown : std::uint8_t { exposure, two_decimals, signed_whole, whole, one_decimal, percent };

struct KindInfo {
  std::string_view name;
  std::string_view label_key;  // for the kinds with data: the fallback key
  float min, max;
  double step;
  Shown shown;
};

// In FieldKind order.
constexpr std::array<KindInfo, kFieldKindCount> kKinds{{
    {"Exposure", "adjust.exposure", -3, 3, 0.1, Shown::exposure},
    {"Brightness", "adjust.brightness", -1, 1, 0.01, Shown::two_decimals},
    {"Contrast", "adjust.contrast", -1, 1, 0.01, Shown::two_decimals},
    {"Saturation", "adjust.saturation", -1, 1, 0.01, Shown::two_decimals},
    {"Blur", "adjust.blur", 0, 1, 0.01, Shown::two_decimals},
    {"Temperature", "develop.temperature", -100, 100, 1, Shown::signed_whole},
    {"Tint", "develop.tint", -100, 100, 1, Shown::signed_whole},
    {"InBlack", "levels.inBlack", 0, 255, 1, Shown::whole},
    {"Gamma", "levels.inGamma", 0.1f, 3, 0.01, Shown::two_decimals},
    {"InWhite", "levels.inWhite", 0, 255, 1, Shown::whole},
    {"OutBlack", "levels.outBlack", 0, 255, 1, Shown::whole},
    {"OutWhite", "levels.outWhite", 0, 255, 1, Shown::whole},
    {"ShadowAmount", "sh.shadowAmount", -100, 100, 1, Shown::signed_whole},
    {"ShadowWidth", "sh.shadowWidth", 0, 100, 1, Shown::whole},
    {"HighlightAmount", "sh.highlightAmount", -100, 100, 1, Shown::signed_whole},
    {"HighlightWidth", "sh.highlightWidth", 0, 100, 1, Shown::whole},
    {"Distortion", "develop.distortion", -100, 100, 1, Shown::signed_whole},
    {"ChromaticAberration", "develop.chromaticAberration", 0, 100, 1, Shown::whole},
    {"Sharpen", "develop.sharpen", 0, 100, 1, Shown::whole},
    {"NoiseReduction", "develop.noiseReduction", 0, 100, 1, Shown::whole},
    {"Vignette", "develop.vignette", -100, 100, 1, Shown::signed_whole},
    {"Grain", "develop.grain", 0, 100, 1, Shown::whole},
    {"Hsl", "hsl.title", -100, 100, 1, Shown::signed_whole},
    {"LutStrength", "lut.strength", 0, 1, 0.01, Shown::percent},
    {"Dehaze", "hazeDetail.dehaze", -100, 100, 1, Shown::signed_whole},
    {"Clarity", "hazeDetail.clarity", -100, 100, 1, Shown::signed_whole},
    {"Texture", "hazeDetail.texture", -100, 100, 1, Shown::signed_whole},
    {"LightingAmbient", "lighting.ambient", -3, 1, 0.1, Shown::one_decimal},
    {"LightingRelief", "lighting.relief", 0, 1, 0.01, Shown::two_decimals},
    {"LightingSmoothness", "lighting.smoothness", 0, 1, 0.01, Shown::two_decimals},
    {"LightingProtect", "lighting.protect", 0, 1, 0.01, Shown::two_decimals},
    {"BwMix", "monoMix.bwTitle", -100, 100, 1, Shown::signed_whole},
    {"MixerCoefficient", "monoMix.mixerTitle", -2, 2, 0.01, Shown::two_decimals},
    {"LensBlurAmount", "lensBlur.amount", 0, 1, 0.01, Shown::two_decimals},
    {"LensBlurHighlights", "lensBlur.highlightBoost", 0, 1, 0.01, Shown::two_decimals},
    {"LensBlurGrain", "lensBlur.grainMatch", 0, 1, 0.01, Shown::two_decimals},
}};

const KindInfo& info(FieldKind k) { return kKinds[static_cast<std::size_t>(k)]; }

constexpr std::array<std::string_view, 8> kHslColourKeys{
    "hsl.red", "hsl.orange", "hsl.yellow", "hsl.green", "hsl.aqua", "hsl.blue", "hsl.purple", "hsl.magenta"};
constexpr std::array<std::string_view, 3> kHslComponentKeys{"hsl.hue", "hsl.saturation", "hsl.luminance"};
constexpr std::array<std::string_view, 3> kHslSearchKeys{"hsl.searchHue", "hsl.searchSaturation",
                                                         "hsl.searchLuminance"};
constexpr std::array<std::string_view, 3> kHslWords{"hue", "saturation", "luminance"};
constexpr std::array<std::string_view, 8> kMonoColourKeys{
    "monoMix.red",  "monoMix.orange", "monoMix.yellow", "monoMix.green",
    "monoMix.aqua", "monoMix.blue",   "monoMix.purple", "monoMix.magenta"};
constexpr std::array<std::string_view, 3> kMixerOutputKeys{"monoMix.outputR", "monoMix.outputG",
                                                           "monoMix.outputB"};
constexpr std::array<std::string_view, 4> kMixerInputKeys{"monoMix.inputR", "monoMix.inputG",
                                                          "monoMix.inputB", "monoMix.constant"};
constexpr std::array<std::string_view, 3> kComponentNames{"Hue", "Saturation", "Luminance"};

std::size_t component_index(HslComponent c) {
  const auto i = static_cast<std::size_t>(c);
  return i < 3 ? i : 0;
}

float rc::HslChannel::*component_member(HslComponent c) {
  switch (c) {
    case HslComponent::Saturation: return &rc::HslChannel::saturation_shift;
    case HslComponent::Luminance: return &rc::HslChannel::luminance_shift;
    default: return &rc::HslChannel::hue_shift;
  }
}

bool hsl_all_zero(const rc::HslChannels& hsl) {
  return std::all_of(hsl.begin(), hsl.end(), [](const rc::HslChannel& c) {
    return c.hue_shift == 0 && c.saturation_shift == 0 && c.luminance_shift == 0;
  });
}

// The float a plain kind lives in, or nullptr for the kinds read another way.
template <class P>
auto plain_slot(P& p, FieldKind k) -> decltype(&p.exposure_ev) {
  switch (k) {
    case FieldKind::Exposure: return &p.exposure_ev;
    case FieldKind::Brightness: return &p.basic.brightness;
    case FieldKind::Contrast: return &p.basic.contrast;
    case FieldKind::Saturation: return &p.basic.saturation;
    case FieldKind::Blur: return &p.basic.blur;
    case FieldKind::Temperature: return &p.temperature;
    case FieldKind::Tint: return &p.tint;
    case FieldKind::InBlack: return &p.levels.in_black;
    case FieldKind::Gamma: return &p.levels.in_gamma;
    case FieldKind::InWhite: return &p.levels.in_white;
    case FieldKind::OutBlack: return &p.levels.out_black;
    case FieldKind::OutWhite: return &p.levels.out_white;
    case FieldKind::ShadowAmount: return &p.shadow_highlight.shadow_amount;
    case FieldKind::ShadowWidth: return &p.shadow_highlight.shadow_width;
    case FieldKind::HighlightAmount: return &p.shadow_highlight.highlight_amount;
    case FieldKind::HighlightWidth: return &p.shadow_highlight.highlight_width;
    case FieldKind::Distortion: return &p.develop.distortion;
    case FieldKind::ChromaticAberration: return &p.develop.chromatic_aberration;
    case FieldKind::Sharpen: return &p.develop.sharpen;
    case FieldKind::NoiseReduction: return &p.develop.noise_reduction;
    case FieldKind::Vignette: return &p.develop.vignette;
    case FieldKind::Grain: return &p.develop.grain;
    case FieldKind::LutStrength: return &p.lut_strength;
    case FieldKind::Dehaze: return &p.develop.dehaze;
    case FieldKind::Clarity: return &p.develop.clarity;
    case FieldKind::Texture: return &p.develop.texture;
    default: return nullptr;
  }
}

template <class L>
auto lighting_slot(L& l, FieldKind k) -> decltype(&l.relief) {
  switch (k) {
    case FieldKind::LightingAmbient: return &l.ambient_ev;
    case FieldKind::LightingRelief: return &l.relief;
    case FieldKind::LightingSmoothness: return &l.smoothness;
    case FieldKind::LightingProtect: return &l.protect_highlights;
    default: return nullptr;
  }
}

template <class B>
auto lens_blur_slot(B& b, FieldKind k) -> decltype(&b.amount) {
  switch (k) {
    case FieldKind::LensBlurAmount: return &b.amount;
    case FieldKind::LensBlurHighlights: return &b.highlight_boost;
    case FieldKind::LensBlurGrain: return &b.grain_match;
    default: return nullptr;
  }
}

template <class M>
auto mono_slot(M& m, const Field& f) -> decltype(&m.bw_mix[0]) {
  if (f.kind == FieldKind::BwMix) return f.index < 8 ? &m.bw_mix[f.index] : nullptr;
  if (f.index < 3 && f.input < 4) return &m.matrix[f.index][f.input];
  return nullptr;
}

std::string translated(std::string_view key) {
  register_adjust_texts();
  return i18n::translate_in(i18n::current_language(), key);
}

std::string whole_text(float x, bool sign) {
  const std::int32_t n = std::isfinite(x) ? core::saturating_round<std::int32_t>(x) : 0;
  return (sign && n >= 0 ? "+" : "") + std::to_string(n);
}

// ---- text helpers of the skin-brush query ----------------------------------------

// ICU's full lower-case mapping in the root locale.
std::string lower(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(text);
  err = U_ZERO_ERROR;
  std::u16string in(static_cast<std::size_t>(len16), u'\0');
  u_strFromUTF8(reinterpret_cast<UChar*>(in.data()), len16, nullptr, text.data(),
                static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return std::string(text);
  std::u16string out(in.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  const int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                 reinterpret_cast<const UChar*>(in.data()), len16, "", &err);
  if (U_FAILURE(err)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  std::string utf8(out.size() * 3 + 1, '\0');
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &len8,
              reinterpret_cast<const UChar*>(out.data()), n, &err);
  if (U_FAILURE(err)) return std::string(text);
  utf8.resize(static_cast<std::size_t>(len8));
  return utf8;
}

// Trims Unicode white space at both ends (the ASCII spaces, NEL, NBSP and
// the spaces of U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim(std::string_view s) {
  auto space_at_front = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (t.size() >= 2 && c == 0xc2 && (static_cast<unsigned char>(t[1]) == 0x85 ||
                                       static_cast<unsigned char>(t[1]) == 0xa0))
      return 2;
    if (t.size() >= 3) {
      const auto b1 = static_cast<unsigned char>(t[1]), b2 = static_cast<unsigned char>(t[2]);
      if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
      if (c == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
        return 3;
      if (c == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;
      if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
    }
    return 0;
  };
  auto space_at_back = [&](std::string_view t) -> std::size_t {
    for (std::size_t n : {1u, 2u, 3u}) {
      if (t.size() >= n && space_at_front(t.substr(t.size() - n)) == n) return n;
    }
    return 0;
  };
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

constexpr std::array<i18n::Language::Value, 5> kQueryLanguages{
    i18n::Language::English, i18n::Language::Malay, i18n::Language::SimplifiedChinese,
    i18n::Language::TraditionalChinese, i18n::Language::Tamil};

}  // namespace

std::string_view field_kind_name(FieldKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kFieldKindCount ? kKinds[i].name : std::string_view{};
}

bool Field::operator==(const Field& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case FieldKind::Hsl: return index == o.index && component == o.component;
    case FieldKind::BwMix: return index == o.index;
    case FieldKind::MixerCoefficient: return index == o.index && input == o.input;
    default: return true;
  }
}

std::string_view Field::label_key() const {
  switch (kind) {
    case FieldKind::Hsl: return kHslComponentKeys[component_index(component)];
    case FieldKind::BwMix: return index < 8 ? kMonoColourKeys[index] : info(kind).label_key;
    case FieldKind::MixerCoefficient: return input < 4 ? kMixerInputKeys[input] : info(kind).label_key;
    default: return info(kind).label_key;
  }
}

std::pair<float, float> Field::range() const {
  if (kind == FieldKind::MixerCoefficient && input == 3) return {-1, 1};
  return {info(kind).min, info(kind).max};
}

double Field::step() const { return info(kind).step; }

float Field::neutral_value() const { return read(RenderContractParams{}); }

float Field::read(const RenderContractParams& params) const {
  const RenderContractParams& p = params;
  if (const float* slot = plain_slot(p, kind)) return *slot;
  switch (kind) {
    case FieldKind::Hsl:
      return index < 8 ? params.hsl[index].*component_member(component) : 0.0f;
    case FieldKind::LightingAmbient:
    case FieldKind::LightingRelief:
    case FieldKind::LightingSmoothness:
    case FieldKind::LightingProtect: {
      const rc::LightingParams defaults;
      const rc::LightingParams& l = p.lighting ? *p.lighting : defaults;
      return *lighting_slot(l, kind);
    }
    case FieldKind::BwMix:
    case FieldKind::MixerCoefficient: {
      const rc::MonoMixParams defaults;
      const rc::MonoMixParams& m = p.mono_mix ? *p.mono_mix : defaults;
      const float* slot = mono_slot(m, *this);
      return slot ? *slot : 0.0f;
    }
    case FieldKind::LensBlurAmount:
    case FieldKind::LensBlurHighlights:
    case FieldKind::LensBlurGrain:
      return p.lens_blur ? *lens_blur_slot(*p.lens_blur, kind) : 0.0f;
    default:
      return 0;
  }
}

void Field::write(RenderContractParams& p, float x) const {
  const auto [lo, hi] = range();
  if (std::isfinite(x)) x = std::clamp(x, lo, hi);
  if (kind == FieldKind::InBlack) {
    x = std::min(x, std::max(p.levels.in_white - 1, 0.0f));
  } else if (kind == FieldKind::InWhite) {
    x = std::max(x, std::min(p.levels.in_black + 1, 255.0f));
  }
  if (float* slot = plain_slot(p, kind)) {
    *slot = x;
    return;
  }
  switch (kind) {
    case FieldKind::Hsl:
      if (hsl_all_zero(p.hsl)) p.colour_mixer_v2 = 1;
      if (index < 8) p.hsl[index].*component_member(component) = x;
      return;
    case FieldKind::LightingAmbient:
    case FieldKind::LightingRelief:
    case FieldKind::LightingSmoothness:
    case FieldKind::LightingProtect:
      if (!p.lighting) p.lighting = rc::LightingParams{};
      *lighting_slot(*p.lighting, kind) = x;
      return;
    case FieldKind::BwMix:
    case FieldKind::MixerCoefficient:
      if (!p.mono_mix) p.mono_mix = rc::MonoMixParams{};
      if (float* slot = mono_slot(*p.mono_mix, *this)) *slot = x;
      return;
    case FieldKind::LensBlurAmount:
    case FieldKind::LensBlurHighlights:
    case FieldKind::LensBlurGrain:
      if (!p.lens_blur) p.lens_blur = rc::LensBlurParams{};
      *lens_blur_slot(*p.lens_blur, kind) = x;
      return;
    default:
      return;
  }
}

std::string Field::value_text(float x) const {
  switch (info(kind).shown) {
    case Shown::exposure: return kit::format_fixed(x, 1) + " EV";
    case Shown::two_decimals: return kit::format_fixed(x, 2);
    case Shown::one_decimal: return kit::format_fixed(x, 1);
    case Shown::signed_whole: return whole_text(x, true);
    case Shown::whole: return whole_text(x, false);
    case Shown::percent: return kit::format_percent(x);
  }
  return {};
}

std::string Field::id_text() const {
  switch (kind) {
    case FieldKind::Hsl:
      return std::string(index < 8 ? kHslColourKeys[index] : "hsl.invalid") + "." +
             std::string(kHslWords[component_index(component)]);
    case FieldKind::MixerCoefficient:
      return "monoMix.matrix." + std::to_string(index) + "." + std::to_string(input);
    default: return std::string(label_key());
  }
}

std::string Field::display_label() const {
  switch (kind) {
    case FieldKind::Hsl:
      return translated(index < 8 ? kHslColourKeys[index] : "hsl.title") + " \u00b7 " +
             translated(kHslSearchKeys[component_index(component)]);
    case FieldKind::MixerCoefficient:
      return translated(index < 3 ? kMixerOutputKeys[index] : "monoMix.mixerTitle") + " \u00b7 " +
             translated(input < 4 ? kMixerInputKeys[input] : "monoMix.mixerTitle");
    default: return translated(label_key());
  }
}

bool percent_probe_field(const Field& field) {
  return kit::percent_probe([&](float x) { return field.value_text(x); }, field.range().second);
}

Field field_of_kind(FieldKind kind) { return Field(kind); }

float Value::resolve(float current) const {
  float x = 0;
  switch (mode) {
    case ValueMode::Relative:
    case ValueMode::KelvinRelative: x = current + value; break;
    case ValueMode::Absolute:
    case ValueMode::KelvinAbsolute: x = value; break;
    case ValueMode::Reset: return field.neutral_value();
  }
  if (std::isnan(x)) return x;
  const auto [lo, hi] = field.range();
  return std::min(hi, std::max(lo, x));
}

// ---- skin brush query ------------------------------------------------------------

std::optional<SkinBrushQuery> parse_skin_brush_query(std::string_view text) {
  register_adjust_texts();
  const std::string query = lower(trim(text));
  struct Setting {
    SkinBrushSetting setting;
    std::string_view key;
  };
  constexpr Setting settings[] = {{SkinBrushSetting::Size, "retouch.skinArea.size"},
                                  {SkinBrushSetting::Softness, "retouch.skinArea.softness"}};
  for (const Setting& s : settings) {
    std::optional<std::string_view> rest_after;
    for (auto lang : kQueryLanguages) {
      const std::string label = lower(i18n::translate_in(lang, s.key));
      if (!label.empty() && std::string_view(query).starts_with(label)) {
        rest_after = std::string_view(query).substr(label.size());
        break;
      }
    }
    if (!rest_after) continue;
    std::string_view rest = trim(*rest_after);
    bool reset = rest == "reset";
    for (auto lang : kQueryLanguages) {
      if (reset) break;
      reset = rest == lower(i18n::translate_in(lang, "tovel.values.reset"));
    }
    if (reset) return SkinBrushQuery{s.setting, SkinBrushMode::Reset, 0};
    if (s.setting == SkinBrushSetting::Size && rest.ends_with("%")) return std::nullopt;
    if (s.setting == SkinBrushSetting::Softness && rest.ends_with("px")) return std::nullopt;
    bool percent = false;
    while (rest.ends_with("%")) {
      rest.remove_suffix(1);
      percent = true;
    }
    while (rest.ends_with("px")) rest.remove_suffix(2);
    rest = trim(rest);
    const bool relative = rest.starts_with("+");
    std::string_view digits = rest;
    if (relative) {
      digits.remove_prefix(1);
      if (digits.starts_with("+") || digits.starts_with("-")) return std::nullopt;
    }
    auto number = core::parse_number<float>(digits);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    float n = *number;
    if (percent) n /= 100.0f;
    return SkinBrushQuery{s.setting, relative ? SkinBrushMode::Relative : SkinBrushMode::Absolute, n};
  }
  return std::nullopt;
}

void register_adjust_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto r = i18n::register_extra_table(ORVO_EMBEDDED(orvo_ui_adjust_texts)); !r) {
      ORVO_LOG_ERROR("orvo_ui::adjust", "adjustment texts not registered: {}", r.error());
    }
  });
}

// ---- JSON ------------------------------------------------------------------------

std::string_view FieldCodec::component_name(HslComponent c) { return kComponentNames[component_index(c)]; }

std::expected<Field, core::json::Error> FieldCodec::field_from_value(const core::json::Value& v) {
  namespace json = core::json;
  std::array<std::string_view, kFieldKindCount> names{};
  for (std::size_t i = 0; i < kFieldKindCount; ++i) names[i] = kKinds[i].name;
  auto kind_of = [&](std::string_view name) -> std::expected<FieldKind, json::Error> {
    for (std::size_t i = 0; i < kFieldKindCount; ++i) {
      if (names[i] == name) return static_cast<FieldKind>(i);
    }
    return std::unexpected(json::msg::unknown_variant(name, names));
  };
  if (v.is_string()) {
    auto kind = kind_of(*v.as_string());
    if (!kind) return std::unexpected(kind.error());
    if (*kind == FieldKind::Hsl || *kind == FieldKind::BwMix || *kind == FieldKind::MixerCoefficient)
      return std::unexpected(json::msg::custom("invalid type: unit variant, expected " +
                                               std::string(*kind == FieldKind::BwMix ? "newtype variant"
                                                                                     : "tuple variant")));
    return Field(*kind);
  }
  const json::Object* object = v.as_object();
  if (!object || object->size() != 1) {
    return std::unexpected(json::msg::invalid_type(json::Unexpected::of(v), "enum Field"));
  }
  const auto& [name, payload] = *object->begin();
  auto kind = kind_of(name);
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case FieldKind::Hsl: {
      auto p = json::read_value<std::pair<std::uint64_t, HslComponent>>(payload);
      if (!p) return std::unexpected(p.error());
      return Field::hsl(p->first, p->second);
    }
    case FieldKind::BwMix: {
      auto p = json::read_value<std::uint64_t>(payload);
      if (!p) return std::unexpected(p.error());
      return Field::bw_mix(*p);
    }
    case FieldKind::MixerCoefficient: {
      auto p = json::read_value<std::pair<std::uint64_t, std::uint64_t>>(payload);
      if (!p) return std::unexpected(p.error());
      return Field::mixer(p->first, p->second);
    }
    default:
      // A unit variant in the object form carries null.
      if (!payload.is_null()) {
        return std::unexpected(json::msg::invalid_type(json::Unexpected::of(payload), "unit variant"));
      }
      return Field(*kind);
  }
}

}  // namespace orvo::ui::adjust
