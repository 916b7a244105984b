#pragma once
// The text feature module. Its own hooks come with the text feature's
// work; here it has its identity, tools and empty frame hooks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/feature_module.h"

namespace orvo::feat::text {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class TextCase : std::uint8_t { Normal, Upper, Lower };

// The text style the text feature starts with before a saved style applies.
struct TextStyle {
  std::string family = "-apple-system, BlinkMacSystemFont, Segoe UI, sans-serif";
  float size = 32.0f;
  std::uint16_t weight = 400;
  bool italic = false, underline = false, strike = false;
  TextAlign align = TextAlign::Left;
  float tracking = 0.0f;
  float leading = 1.2f;
  TextCase text_case = TextCase::Normal;
  float outline_width = 0.0f;
  Rgba8 outline_color{0, 0, 0, 255};
  bool operator==(const TextStyle&) const = default;
};

class TextFeature final : public ui::FeatureModule {
 public:
  explicit TextFeature(TextStyle style);

  std::string_view id() const override { return "text"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  std::span<const ui::Tool> tools() const override;
  const TextStyle& style() const { return style_; }

 private:
  TextStyle style_;
};

}  // namespace orvo::feat::text
