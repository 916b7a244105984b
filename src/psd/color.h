#pragma once
// The codec's colour value.

#include <variant>

namespace orvo::psd {

// Every component is a double. Rgb, Rgba and Cmyk components are 0..255,
// FloatRgb 0..1, Hsb h a fraction of a turn, Gray k 0..255 (from colour
// records) or as stored (from descriptors).
struct ColorRgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const ColorRgba&) const = default;
};
struct ColorRgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const ColorRgb&) const = default;
};
struct ColorFloatRgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const ColorFloatRgb&) const = default;
};
struct ColorHsb {
  double h = 0, s = 0, b = 0;
  bool operator==(const ColorHsb&) const = default;
};
struct ColorCmyk {
  double c = 0, m = 0, y = 0, k = 0;
  bool operator==(const ColorCmyk&) const = default;
};
struct ColorLab {
  double l = 0, a = 0, b = 0;
  bool operator==(const ColorLab&) const = default;
};
struct ColorGray {
  double k = 0;
  bool operator==(const ColorGray&) const = default;
};

// Rgba is made only by the text-colour decode; writers treat it as Rgb.
using PsdColor = std::variant<ColorRgba, ColorRgb, ColorFloatRgb, ColorHsb, ColorCmyk, ColorLab, ColorGray>;

}  // namespace orvo::psd
