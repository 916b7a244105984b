#include "engine/codecs/psd_stream_keys.h"

#include <gtest/gtest.h>

namespace orvo::engine::codecs {
namespace {

PsdKey key(std::string_view text) {
  return {std::uint8_t(text[0]), std::uint8_t(text[1]), std::uint8_t(text[2]),
          std::uint8_t(text[3])};
}

TEST(PsdLayerKeys, BlendModeNames) {
  EXPECT_EQ(*psd_blend_mode_name(key("norm")), "Normal");
  EXPECT_EQ(*psd_blend_mode_name(key("hue ")), "Hue");
  EXPECT_EQ(*psd_blend_mode_name(key("lgCl")), "LighterColor");
  EXPECT_EQ(*psd_blend_mode_name(key("div ")), "ColorDodge");
  for (std::string_view refused : {"NORM", "Norm", "pass", "diss", "hue2"}) {
    EXPECT_EQ(psd_blend_mode_name(key(refused)).error(),
              "PSD blend mode '" + std::string(refused) +
                  "' is not supported; open the merged image instead");
  }
}

TEST(PsdLayerKeys, AdjustmentNamesAndKnownBlocks) {
  EXPECT_EQ(psd_adjustment_name(key("hue ")), "Hue/Saturation");
  EXPECT_EQ(psd_adjustment_name(key("hue2")), "Hue/Saturation");
  EXPECT_EQ(psd_adjustment_name(key("blwh")), "Black & White");
  EXPECT_EQ(psd_adjustment_name(key("curv")), "Curves");
  EXPECT_EQ(psd_adjustment_name(key("norm")), std::nullopt);
  for (std::string_view known : {"lsct", "luni", "iOpa", "knko", "shmd"})
    EXPECT_TRUE(is_known_layer_block(key(known))) << known;
  for (std::string_view other : {"lfx2", "vmsk", "TySh", "SoLd", "LSCT"})
    EXPECT_FALSE(is_known_layer_block(key(other))) << other;
}

TEST(PsdLayerKeys, KeyTextReplacesInvalidUtf8) {
  EXPECT_EQ(psd_block_key_text(key("lfx2")), "lfx2");
  EXPECT_EQ(psd_block_key_text({'a', 0xFF, 'b', 'c'}),
            "a\xEF\xBF\xBD"
            "bc");
  EXPECT_EQ(
      psd_blend_mode_name({0xC3, 0xA9, 0x80, 'x'}).error(),
      "PSD blend mode '\xC3\xA9\xEF\xBF\xBDx' is not supported; open the merged image instead");
}

}  // namespace
}  // namespace orvo::engine::codecs
