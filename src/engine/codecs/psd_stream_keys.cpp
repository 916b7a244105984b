#include "engine/codecs/psd_stream_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "psd/text.h"

namespace orvo::engine::codecs {

namespace {

using Entry = std::pair<PsdKey, std::string_view>;

constexpr std::array<Entry, 26> kBlendModes{{
    {psd_key("norm"), "Normal"},      {psd_key("mul "), "Multiply"},
    {psd_key("scrn"), "Screen"},      {psd_key("over"), "Overlay"},
    {psd_key("dark"), "Darken"},      {psd_key("lite"), "Lighten"},
    {psd_key("div "), "ColorDodge"},  {psd_key("idiv"), "ColorBurn"},
    {psd_key("hLit"), "HardLight"},   {psd_key("sLit"), "SoftLight"},
    {psd_key("diff"), "Difference"},  {psd_key("smud"), "Exclusion"},
    {psd_key("lLit"), "LinearLight"}, {psd_key("lbrn"), "LinearBurn"},
    {psd_key("lddg"), "LinearDodge"}, {psd_key("fsub"), "Subtract"},
    {psd_key("pLit"), "PinLight"},    {psd_key("vLit"), "VividLight"},
    {psd_key("hMix"), "HardMix"},     {psd_key("fdiv"), "Divide"},
    {psd_key("hue "), "Hue"},         {psd_key("sat "), "Saturation"},
    {psd_key("colr"), "Color"},       {psd_key("lum "), "Luminosity"},
    {psd_key("dkCl"), "DarkerColor"}, {psd_key("lgCl"), "LighterColor"},
}};

constexpr std::array<Entry, 17> kAdjustments{{
    {psd_key("brit"), "Brightness/Contrast"},
    {psd_key("levl"), "Levels"},
    {psd_key("curv"), "Curves"},
    {psd_key("expA"), "Exposure"},
    {psd_key("vibA"), "Vibrance"},
    {psd_key("hue2"), "Hue/Saturation"},
    {psd_key("hue "), "Hue/Saturation"},
    {psd_key("blnc"), "Color Balance"},
    {psd_key("blwh"), "Black & White"},
    {psd_key("phfl"), "Photo Filter"},
    {psd_key("mixr"), "Channel Mixer"},
    {psd_key("clrL"), "Color Lookup"},
    {psd_key("nvrt"), "Invert"},
    {psd_key("post"), "Posterize"},
    {psd_key("thrs"), "Threshold"},
    {psd_key("grdm"), "Gradient Map"},
    {psd_key("selc"), "Selective Color"},
}};

constexpr std::array<PsdKey, 13> kKnownBlocks{
    psd_key("clbl"), psd_key("fxrp"), psd_key("iOpa"), psd_key("infx"), psd_key("knko"),
    psd_key("lclr"), psd_key("lnsr"), psd_key("lsct"), psd_key("lsdk"), psd_key("lspf"),
    psd_key("luni"), psd_key("lyid"), psd_key("shmd"),
};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Entry, N>& table, const PsdKey& key) {
  for (const auto& [k, name] : table)
    if (k == key) return name;
  return std::nullopt;
}

}  // namespace

PsdResult<std::string_view> psd_blend_mode_name(const PsdKey& key) {
  if (auto name = lookup(kBlendModes, key)) return *name;
  return std::unexpected(
      fmt::format("PSD blend mode '{}' is not supported; open the merged image instead",
                  psd_block_key_text(key)));
}

std::optional<std::string_view> psd_adjustment_name(const PsdKey& key) {
  return lookup(kAdjustments, key);
}

bool is_known_layer_block(const PsdKey& key) {
  return std::find(kKnownBlocks.begin(), kKnownBlocks.end(), key) != kKnownBlocks.end();
}

std::string psd_block_key_text(const PsdKey& key) { return psd::utf8_lossy(key); }

}  // namespace orvo::engine::codecs
