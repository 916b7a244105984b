#pragma once
// Shared values of the RAW develop stages: errors, parameters, intermediate
// buffers and the developed image.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace orvo::engine::raw_develop {

inline constexpr std::uint64_t kDevelopBudget = 1'200'000'000;

struct UnsupportedLayout { std::string text; };
struct MissingCalibration { std::string text; };
struct InvalidCalibration { std::string text; };
struct MissingWhiteBalance {};
struct MissingColorMatrix {};
struct MemoryBudgetExceeded {
  std::uint64_t needed = 0;
  std::uint64_t limit = 0;
};
struct Cancelled {};

// The error of every develop stage.
struct RawDevelopError {
  std::variant<UnsupportedLayout, MissingCalibration, InvalidCalibration, MissingWhiteBalance,
               MissingColorMatrix, MemoryBudgetExceeded, Cancelled>
      value;

  // The variant's name followed by its text in parentheses or its fields in
  // braces, e.g. `InvalidCalibration("black")`,
  // `MemoryBudgetExceeded { needed: 5, limit: 4 }`.
  std::string diagnostic() const;
  // The text payload, empty for variants without one.
  std::string text() const;
};

RawDevelopError unsupported_layout(std::string text);
RawDevelopError missing_calibration(std::string text);
RawDevelopError invalid_calibration(std::string text);
RawDevelopError budget_exceeded(std::uint64_t needed, std::uint64_t limit);

// Answers whether the work is to stop; an empty check never cancels.
struct CancelCheck {
  std::function<bool()> fn;
  bool cancelled() const { return fn && fn(); }
};

enum class CfaKind : std::uint8_t { Bayer, XTrans };

// Calibrated colour-filter samples over the crop, with the pattern aligned to
// the crop's first row and column (labels 0 R, 1 G, 2 B).
struct CalibratedMosaic {
  std::vector<float> samples;
  std::vector<std::uint8_t> clip;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CfaKind kind = CfaKind::Bayer;
  std::array<std::uint8_t, 36> pattern{};

  std::uint8_t label(std::uint32_t x, std::uint32_t y) const {
    return kind == CfaKind::Bayer ? pattern[(y % 2) * 2 + (x % 2)] : pattern[(y % 6) * 6 + (x % 6)];
  }
};

// Calibrated interleaved R, G, B samples over the crop.
struct CalibratedRgb {
  std::vector<float> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Scene-linear interleaved R, G, B floats.
struct DevelopedImage {
  std::vector<float> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WhiteBalanceGains {
  float r = 1.0f;
  float g = 1.0f;
  float b = 1.0f;
  float operator[](std::size_t i) const { return i == 0 ? r : (i == 1 ? g : b); }
};

enum class WhiteBalanceTag : std::uint32_t { AsShot = 0, Multipliers = 1, Temperature = 2 };

// The requested white balance: multipliers in (a, b, c), or kelvin and tint
// in (a, b) for Temperature.
struct WhiteBalanceChoice {
  std::uint32_t tag = 0;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;

  static WhiteBalanceChoice as_shot() { return {}; }
  static WhiteBalanceChoice multipliers(float r, float g, float b) { return {1, r, g, b}; }
  static WhiteBalanceChoice temperature(float kelvin, float tint) { return {2, kelvin, tint, 0.0f}; }
};

struct RawDevelopParams {
  WhiteBalanceChoice white_balance;
  float exposure_ev = 0.0f;
  std::uint16_t version = 1;
  std::uint8_t demosaic = 0;        // 0 bilinear, otherwise directional
  std::uint8_t highlight_mode = 0;  // 0 clip, 1 off, 2 and above reconstruct
};

using Mat3 = std::array<std::array<double, 3>, 3>;
using Mat3f = std::array<std::array<float, 3>, 3>;

}  // namespace orvo::engine::raw_develop
