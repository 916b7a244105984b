#pragma once
// Lighting: up to eight virtual point or spot lights and an ambient exposure
// change applied to developed pixels in linear light. Relief makes the lights
// follow a surface estimated from the smoothed luminance around each pixel,
// which is why lighting reads a halo of developed pixels (radius + 1).
//
// The record (LightingParams), its reader and validate_lighting live with the
// other develop blocks in params.h. Here: the light colours, the preparation
// of a record for one image size, the source window a pass reads, the
// process-wide memory budget of lighting passes, and the CPU pass over one
// output window. The compute shader shaders/lighting.comp evaluates the same
// model on the GPU (its sums are compensated floats where the CPU uses
// doubles, so the last bits may differ).
//
// Failures are translation keys ("lighting.*"); a failed pass returns no
// pixels and releases its reservation.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

namespace lighting_keys {
inline constexpr std::string_view invalid_value = "lighting.invalidValue";
inline constexpr std::string_view incomplete_image = "lighting.incompleteImage";
inline constexpr std::string_view cancelled = "lighting.cancelled";
inline constexpr std::string_view not_enough_memory = "lighting.notEnoughMemory";
inline constexpr std::string_view invalid_image_values = "lighting.invalidImageValues";
}  // namespace lighting_keys

// Linear RGB gains of a light colour: white (1, 1, 1); rgb decoded from sRGB;
// a temperature's black-body white scaled so its largest channel is 1.
Rgb light_colour_linear_rgb(const LightColour& colour);

// Enabled, and either an ambient change or an enabled light of positive
// strength whose colour is not black.
bool is_active(const LightingParams& p);

// The smallest id in 1..9 no light uses; none when all nine are taken.
std::optional<std::uint32_t> next_light_id(const LightingParams& p);

struct PreparedLight {
  std::array<float, 3> position{};  // x, y in units of the shorter side; z = height
  std::array<float, 3> aim{};       // unit direction
  Rgb colour{};                     // linear gains
  float reach = 0;
  float softness = 0;
  float strength = 0;
  float cos_outer = 0;
  float cos_inner = 0;
  bool spot = false;
  bool hard_edge = false;
};

struct PreparedLighting {
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::uint32_t light_count = 0;
  std::uint32_t radius = 0;  // luminance smoothing radius, 0..64
  float relief = 0;
  float protect_highlights = 0;
  float ambient_gain = 1;
  std::array<PreparedLight, 8> lights{};
  bool active = false;

  // Relief is in use: active, relief not 0 and some light prepared.
  bool relief_path() const { return active && relief != 0.0f && light_count > 0; }
  // The halo a pass reads around its output window.
  std::uint32_t halo() const { return relief_path() ? radius + 1 : 0; }
};

std::expected<PreparedLighting, std::string_view> prepare_lighting(const LightingParams& p,
                                                                   std::uint32_t image_width,
                                                                   std::uint32_t image_height);

// The output window grown by the halo and clipped to the image.
std::expected<geometry::PixelWindow, std::string_view> lighting_source_window(
    geometry::PixelWindow output, const PreparedLighting& lighting);

// Bytes of a CPU pass over a w x h output window: the output, and on the
// relief path the row and box tables. Nothing on overflow.
std::optional<std::uint64_t> lighting_work_bytes(std::uint32_t width, std::uint32_t height,
                                                 const PreparedLighting& lighting);

// --- Budget -------------------------------------------------------------------------

inline constexpr std::uint64_t kLightingPassBytes = 16u << 20;   // one reservation
inline constexpr std::uint64_t kLightingTotalBytes = 64u << 20;  // all live ones
inline constexpr std::uint32_t kLightingMaxReservations = 2;

class LightingBudget;

// Bytes held against a lighting budget until dropped.
class LightingReservation {
 public:
  LightingReservation(LightingReservation&& other) noexcept;
  LightingReservation& operator=(LightingReservation&& other) noexcept;
  LightingReservation(const LightingReservation&) = delete;
  LightingReservation& operator=(const LightingReservation&) = delete;
  ~LightingReservation();
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class LightingBudget;
  LightingReservation(LightingBudget* budget, std::uint64_t bytes)
      : budget_(budget), bytes_(bytes) {}
  LightingBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// At most two live reservations of at most 16 MiB each and 64 MiB in all.
// Admission never waits. A holder of the lock that throws leaves the budget
// broken: every later admission is refused and releases change nothing.
class LightingBudget {
 public:
  struct Counters {
    std::uint32_t live = 0;
    std::uint64_t bytes = 0;
  };

  std::expected<LightingReservation, std::string_view> reserve(std::uint64_t bytes);
  // The counters, or nothing when the budget is broken.
  std::optional<Counters> counters();
  // Runs `change` on the counters under the lock (tests use it to break the
  // budget with a throwing change).
  void with_counters(const std::function<void(Counters&)>& change);

 private:
  friend class LightingReservation;
  void release(std::uint64_t bytes);
  core::Guarded<Counters> state_;
};

// The process-wide budget that CPU and GPU lighting passes share.
LightingBudget& lighting_budget();
std::expected<LightingReservation, std::string_view> reserve_lighting_work(std::uint64_t bytes);

// --- The CPU pass -------------------------------------------------------------------

struct LightingSourceWindow {
  std::span<const float> pixels;  // RGBA, sRGB-encoded colour, row-major
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
};

using CancelPoll = std::function<bool()>;

// One pixel whose centre lies at image position (cx, cy), with the surface
// normal at it ((0, 0, 1) off the relief path).
std::expected<Rgba, std::string_view> shade_lighting_pixel(const PreparedLighting& lighting,
                                                           const Rgba& pixel, float cx, float cy,
                                                           const std::array<float, 3>& normal);

// The lit pixels of `output` (RGBA, row-major, window-relative), read from
// `source`, which must cover lighting_source_window(output).
std::expected<std::vector<float>, std::string_view> render_lighting_cpu(
    const LightingSourceWindow& source, geometry::PixelWindow output,
    const PreparedLighting& lighting, const CancelPoll& cancelled);

// The parameter words of the lighting shader for one pass: image size,
// source window origin and row stride, output window, radius, relief,
// protect_highlights, ambient gain, light count, active, then 20 words per
// light from word 16 (position, reach, aim, softness, colour, strength, outer
// and inner cone cosines, spot, hard edge).
std::vector<float> lighting_shader_words(const PreparedLighting& lighting,
                                         geometry::PixelWindow source,
                                         geometry::PixelWindow output);

}  // namespace orvo::engine::render_contract
