#pragma once
// The extreme tone guard: when a record's extreme_tone_guard flag is set,
// strong exposure or levels no longer clip highlights hard. Levels get a soft
// exponential shoulder per channel that rolls off into the point where the
// channel's curve reaches white, and the darkest values get a small toe
// (applied later by apply_basic_adjustments).
//
// The guard is computed once per develop from the record (three table scans
// and a 60-step bisection per channel, in double precision) and applied per
// pixel in place of plain levels. A record whose guard cannot be built
// develops exactly as if the flag were off.

#include <array>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

struct ToneShoulder {
  float plateau = 0;  // curve input where the channel first reaches 1.0 (1.0 if never)
  float width = 0;    // shoulder width in (0, 0.45]; 0: the channel needs none
  float knee = 0;     // plateau - width
  float clip = 0;     // levels output of 2^exposure_ev (unclamped)
  bool operator==(const ToneShoulder&) const = default;
};

struct ExtremeToneGuard {
  std::array<ToneShoulder, 3> channels{};  // red, green, blue
  float exposure_factor = 1;               // 2^exposure_ev
  bool operator==(const ExtremeToneGuard&) const = default;
};

namespace guard_errors {
inline constexpr std::string_view non_finite_input = "non-finite guard input";
inline constexpr std::string_view non_finite_levels = "non-finite levels";
inline constexpr std::string_view plateau_below_half = "plateau below 0.5";
inline constexpr std::string_view insufficient = "L_MAX insufficient";
}  // namespace guard_errors

// Where the reference highlight curve reaches the last 8-bit step below white
// (x8) and the last 16-bit step (x16).
std::pair<double, double> guard_reference_crossings();

// The guard of a record, or the text of why none can be built.
std::expected<ExtremeToneGuard, std::string_view> compute_extreme_tone_guard(
    const RenderContractParams& p);

// The guard the develop uses: none when the flag is off, when the record is
// tone-neutral (exposure 0, saturation 0, identity curves, neutral levels),
// or when compute_extreme_tone_guard fails.
std::optional<ExtremeToneGuard> extreme_tone_guard_for(const RenderContractParams& p);

// Levels with the shoulder, on a colour after warmth, tint and exposure, in
// place. Returns the largest of the three results.
float levels_guarded_pixel(const ExtremeToneGuard& guard, Rgb& rgb, const LevelsParams& levels);

}  // namespace orvo::engine::render_contract
