#include "psd/blend_mode.h"

#include <array>

namespace orvo::psd {
namespace {
struct Row {
  std::string_view key;
  std::string_view name;
};
constexpr std::array<Row, kBlendModeCount> kRows{{
    {"pass", "pass through"}, {"norm", "normal"},        {"diss", "dissolve"},      {"dark", "darken"},
    {"mul ", "multiply"},     {"idiv", "color burn"},    {"lbrn", "linear burn"},   {"dkCl", "darker color"},
    {"lite", "lighten"},      {"scrn", "screen"},        {"div ", "color dodge"},   {"lddg", "linear dodge"},
    {"lgCl", "lighter color"}, {"over", "overlay"},      {"sLit", "soft light"},    {"hLit", "hard light"},
    {"vLit", "vivid light"},  {"lLit", "linear light"},  {"pLit", "pin light"},     {"hMix", "hard mix"},
    {"diff", "difference"},   {"smud", "exclusion"},     {"fsub", "subtract"},      {"fdiv", "divide"},
    {"hue ", "hue"},          {"sat ", "saturation"},    {"colr", "color"},         {"lum ", "luminosity"},
    {"", "linear height"},    {"", "height"},            {"", "subtraction"},
}};
}  // namespace

std::optional<PsdBlendMode> blend_mode_from_key(std::string_view key) {
  if (key.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].key == key) return static_cast<PsdBlendMode>(i);
  }
  return std::nullopt;
}

std::string_view blend_mode_key(std::optional<PsdBlendMode> mode) {
  if (!mode) return "norm";
  auto i = static_cast<std::size_t>(*mode);
  if (i >= kRows.size() || kRows[i].key.empty()) return "norm";
  return kRows[i].key;
}

std::string_view blend_mode_name(PsdBlendMode mode) {
  auto i = static_cast<std::size_t>(mode);
  return i < kRows.size() ? kRows[i].name : std::string_view("normal");
}

}  // namespace orvo::psd
