#pragma once
// Layer blend modes and their four-character keys.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::psd {

// 28 modes with a key, then three modes that exist only in descriptor-based
// effects. An absent mode is an empty optional.
enum class PsdBlendMode : std::uint8_t {
  PassThrough,
  Normal,
  Dissolve,
  Darken,
  Multiply,
  ColorBurn,
  LinearBurn,
  DarkerColor,
  Lighten,
  Screen,
  ColorDodge,
  LinearDodge,
  LighterColor,
  Overlay,
  SoftLight,
  HardLight,
  VividLight,
  LinearLight,
  PinLight,
  HardMix,
  Difference,
  Exclusion,
  Subtract,
  Divide,
  Hue,
  Saturation,
  Color,
  Luminosity,
  LinearHeight,
  Height,
  Subtraction,
};

inline constexpr int kBlendModeCount = 31;

// The mode whose key equals `key` exactly (four bytes, case-sensitive).
std::optional<PsdBlendMode> blend_mode_from_key(std::string_view key);

// The four-byte key; "norm" for the modes without a key and for no mode.
std::string_view blend_mode_key(std::optional<PsdBlendMode> mode);

// The readable name used in descriptor conversions ("color burn").
std::string_view blend_mode_name(PsdBlendMode mode);

}  // namespace orvo::psd
