#pragma once
// The per-pixel tone chain of the develop and the per-pixel stages the window
// develop runs around it. `tone_pixel_cpu` is the CPU reference of the
// contract shader's tone step, in this order:
//
//   RAW white balance -> warmth and tint -> exposure -> levels (or the
//   guarded levels of the extreme tone guard) -> curves -> HSL or colour
//   mixer v2 -> shadows and highlights -> mono mix -> colour grading -> 3D LUT
//
// Around it the window develop runs vignette and grain, the basic
// brightness, contrast, saturation and shadow toe, and after any blur the
// grayscale, sepia and invert switches.
//
// Everything is 32-bit float in the order written (see colour_math.h),
// except the white point of the RAW white balance, which is computed in
// double precision. The chain checks no ranges: the parameter validation does
// that before a develop; the chain computes with what it is handed and never
// fails. Invalid optional blocks do nothing (out-of-range RAW white balance,
// a LUT of the wrong length, a grading that does not prepare).
//
// Per-record work is hoisted into a ToneSetup (prepare_tone); the one-pixel
// overload prepares on every call and suits probes and tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/render_contract/colour_grading.h"
#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/extreme_tone_guard.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

// --- White balance ----------------------------------------------------------------

// Linear RGB of the white of a black body at `kelvin` with a tint offset
// (chromaticity from the Kim cubic fit of the Planckian locus, in double;
// then XYZ to linear sRGB in float). Each channel is at least 0.001.
Rgb white_point_rgb(float kelvin, float tint);

// Gains that move the as-shot white to the record's Kelvin and tint; green is
// 1 and gains above 50 are soft-capped below 100. (1, 1, 1) when the target
// equals the as-shot white or a value is out of range
// (validate_raw_white_balance, params_validation.h).
Rgb raw_white_balance_gains(const RawWhiteBalance& wb);

// --- Single stages ----------------------------------------------------------------

struct LevelsSetup {
  float in_black = 0;
  float in_white = 1;
  float out_black = 0;
  float out_white = 1;
  float exponent = 1;  // 1 / gamma
};
LevelsSetup levels_setup(const LevelsParams& p);
// Levels of one channel; `extended` raises the base to 0 only (no clamp to 1).
float levels_channel(const LevelsSetup& lv, float c, bool extended);
void levels_pixel(Rgb& rgb, const LevelsParams& p, bool float_source);

// The legacy HSL step over the eight channels (centres 0, 30, 60, 120, 180,
// 240, 270, 300 degrees).
void hsl_pixel(Rgb& rgb, const HslChannels& hsl);

// Shadows and highlights; always ends with the clamp (0..1, or at 0 only for
// a float source).
void shadow_highlight_pixel(Rgb& rgb, const ShadowHighlightParams& p, bool float_source);

// True when the LUT is applied: size n >= 2, strength > 0 and exactly
// n^3 x 3 samples (an overflowing n^3 x 3 never matches).
bool lut_active(std::span<const float> lut, std::uint32_t size, float strength);

struct LutAxis {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  float f = 0;
};
// One blue plane of the LUT at (red, green), channel ch: along red at green
// lo and at green hi, then along green.
float lut_plane_lerp(std::span<const float> lut, std::uint32_t n, std::uint32_t blue,
                     const LutAxis& red, const LutAxis& green, std::size_t ch);
// Trilinear LUT lookup mixed by min(strength, 1); nothing when not active.
void apply_lut_pixel(Rgb& rgb, std::span<const float> lut, std::uint32_t size, float strength);

// Film grain noise in -0.5..0.5 from the integer pixel position.
float grain_noise(std::uint32_t x, std::uint32_t y);

// The optical position of pixel coordinate p on an axis of `size` pixels:
// 2 (p + 0.5) / size - 1.
float optical_coordinate(std::uint32_t p, std::uint32_t size);

// Vignette (-100..100) and grain (0..100) at optical position (ox, oy) and
// integer image position (x, y).
void apply_vignette_grain(Rgb& rgb, float ox, float oy, std::uint32_t x, std::uint32_t y,
                          float vignette, float grain);

// Brightness, contrast, then saturation with the shadow toe of floor f.
Rgba apply_basic_adjustments(const Rgba& pixel, const BasicFilterParams& b, float toe_floor);
// Grayscale, sepia, invert.
Rgba apply_after_blur(const Rgba& pixel, const BasicFilterParams& b);

// --- The chain --------------------------------------------------------------------

struct ToneResult {
  Rgb rgb{};
  float alpha = 0;
  float toe_floor = 0;  // 0 unless the extreme tone guard acts
};

// What the chain needs of one record, computed once.
struct ToneSetup {
  const RenderContractParams* params = nullptr;
  std::optional<ExtremeToneGuard> guard;
  bool white_balance = false;
  Rgb white_balance_gains{1, 1, 1};
  Rgb warmth{1, 1, 1};
  float exposure_gain = 1;
  LevelsSetup levels;
  bool curves = false;
  bool hsl = false;  // some HSL or mixer shift is not 0
  bool mono_mix = false;
  std::optional<PreparedColourGrading> grading;
  bool lut = false;
};

// The setup of a record with its guard (extreme_tone_guard_for, or none). The
// record must outlive the setup.
ToneSetup prepare_tone(const RenderContractParams& p, std::optional<ExtremeToneGuard> guard);

ToneResult tone_pixel_cpu(const Rgba& pixel, const ToneSetup& setup);
ToneResult tone_pixel_cpu(const Rgba& pixel, const RenderContractParams& p,
                          const std::optional<ExtremeToneGuard>& guard);

// The prepared grading of a record through this thread's one-slot cache: the
// last record that prepared successfully is kept with its preparation.
std::optional<PreparedColourGrading> cached_colour_grading(const ColourGradingParams& p);

}  // namespace orvo::engine::render_contract
