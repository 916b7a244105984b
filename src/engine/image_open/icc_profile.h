#pragma once
// Embedded ICC profiles and the working space. Opened 8- and 16-bit pixels are
// brought into sRGB from their RGB or GRAY profile unless the user keeps the
// original colour numbers; 32-bit float pixels are linear sRGB and are never
// converted here. A profile that is the working profile (same colorants, tone
// curves and white point; header, description and other tags ignored)
// converts nothing.
//
// Profiles are checked by a structural walk of our own (64-bit sums) before
// Little CMS sees them; every call uses its own lcms context and error
// handler, so nothing is shared between threads. Failures are EngineErrors:
// InvalidParameter for bad input, UnsupportedOperation for a well-formed input
// this module does not convert.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::engine::image_open {

enum class SampleDepth : std::uint8_t { Eight, Sixteen, Float32 };

struct IccProfileSummary {
  std::string description;   // trimmed; empty when the profile has none
  std::string colour_space;  // "RGB", "GRAY", "CMYK", "Lab", ...
  std::size_t byte_len = 0;
};

// A parsed profile with the lcms context it lives in.
class ParsedProfile {
 public:
  ParsedProfile(ParsedProfile&&) noexcept;
  ParsedProfile& operator=(ParsedProfile&&) noexcept;
  ~ParsedProfile();
  // The ICC data colour space signature (big-endian four characters).
  std::uint32_t colour_space() const;
  bool is_rgb() const;
  bool is_gray() const;

  struct State;

 private:
  explicit ParsedProfile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend std::expected<ParsedProfile, EngineError> parse_icc_profile(
      std::span<const std::uint8_t> bytes);
  friend std::expected<void, EngineError> convert_pixels_to_srgb(ParsedProfile& profile,
                                                                 std::span<std::uint8_t> pixels,
                                                                 SampleDepth depth);
  friend std::expected<IccProfileSummary, EngineError> describe_icc_profile(
      std::span<const std::uint8_t> bytes);
};

std::expected<ParsedProfile, EngineError> parse_icc_profile(std::span<const std::uint8_t> bytes);

// RGBA pixels (8-bit, or 16-bit native-endian) converted in place to sRGB,
// perceptual intent, in blocks of 4096 pixels; alpha is never touched.
std::expected<void, EngineError> convert_pixels_to_srgb(ParsedProfile& profile,
                                                        std::span<std::uint8_t> pixels,
                                                        SampleDepth depth);

std::expected<IccProfileSummary, EngineError> describe_icc_profile(
    std::span<const std::uint8_t> bytes);

bool is_working_icc_profile(std::span<const std::uint8_t> bytes, bool linear);

// The display label of a description: control characters removed, at most
// 120 characters, "embedded RGB" when nothing is left.
std::string profile_label(std::string_view description);

// Converts `pixels` in place from `profile` to the working space. Returns the
// source profile's label, or nothing when the pixels were left as they are
// (`keep_original`, or the profile already is the working profile).
std::expected<std::optional<std::string>, EngineError> convert_to_working_space(
    std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels, SampleDepth depth,
    bool keep_original);

}  // namespace orvo::engine::image_open
