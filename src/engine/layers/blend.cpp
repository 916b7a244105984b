#include "engine/layers/blend.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orvo::engine::layers {

namespace {

constexpr auto kJson = describe_json(std::type_identity<BlendMode>{});

constexpr std::array<std::string_view, kBlendModeCount> kEnumeratorNames = {
    "Normal",     "Multiply",   "Screen",      "Overlay",     "Darken",     "Lighten",  "ColorDodge",
    "ColorBurn",  "HardLight",  "SoftLight",   "Difference",  "Exclusion",  "LinearLight",
    "LinearBurn", "LinearDodge", "Subtract",   "PinLight",    "VividLight", "HardMix",  "Divide",
    "Hue",        "Saturation", "Color",       "Luminosity",  "DarkerColor", "LighterColor"};

// Our modes against the PSD codec's, in code order.
constexpr std::array<psd::PsdBlendMode, kBlendModeCount> kPsdModes = {
    psd::PsdBlendMode::Normal,      psd::PsdBlendMode::Multiply,    psd::PsdBlendMode::Screen,
    psd::PsdBlendMode::Overlay,     psd::PsdBlendMode::Darken,      psd::PsdBlendMode::Lighten,
    psd::PsdBlendMode::ColorDodge,  psd::PsdBlendMode::ColorBurn,   psd::PsdBlendMode::HardLight,
    psd::PsdBlendMode::SoftLight,   psd::PsdBlendMode::Difference,  psd::PsdBlendMode::Exclusion,
    psd::PsdBlendMode::LinearLight, psd::PsdBlendMode::LinearBurn,  psd::PsdBlendMode::LinearDodge,
    psd::PsdBlendMode::Subtract,    psd::PsdBlendMode::PinLight,    psd::PsdBlendMode::VividLight,
    psd::PsdBlendMode::HardMix,     psd::PsdBlendMode::Divide,      psd::PsdBlendMode::Hue,
    psd::PsdBlendMode::Saturation,  psd::PsdBlendMode::Color,       psd::PsdBlendMode::Luminosity,
    psd::PsdBlendMode::DarkerColor, psd::PsdBlendMode::LighterColor};

// g++ builds the row loops twice, for AVX2 and for the baseline, and picks one
// at load time; clang does not clone templates, so it builds the baseline only.
#if defined(__GNUC__) && !defined(__clang__)
#define ORVO_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVO_ROW_CLONES
#endif

template <BlendMode M>
ORVO_ROW_CLONES void blend_row_of(float* __restrict dst, const float* __restrict src, std::size_t pixels, float opacity) {
  for (std::size_t i = 0; i < pixels; ++i) blend_pixel_of<M>(dst + 4 * i, src + 4 * i, opacity);
}

}  // namespace

const std::array<std::string_view, kBlendModeCount> kBlendModeWireNames = kJson.names;

std::string_view blend_mode_wire_name(BlendMode mode) { return kJson.wire_name(mode); }

std::optional<BlendMode> blend_mode_from_wire_name(std::string_view name) {
  for (std::size_t i = 0; i < kBlendModeCount; ++i) {
    if (kJson.names[i] == name) return kJson.values[i];
  }
  return std::nullopt;
}

std::string_view blend_mode_enumerator_name(BlendMode mode) {
  const auto code = blend_mode_code(mode);
  return code < kBlendModeCount ? kEnumeratorNames[code] : std::string_view{};
}

psd::PsdBlendMode to_psd_blend_mode(BlendMode mode) {
  const auto code = blend_mode_code(mode);
  return code < kBlendModeCount ? kPsdModes[code] : psd::PsdBlendMode::Normal;
}

std::optional<BlendMode> from_psd_blend_mode(psd::PsdBlendMode mode) {
  for (std::size_t i = 0; i < kBlendModeCount; ++i) {
    if (kPsdModes[i] == mode) return static_cast<BlendMode>(i);
  }
  return std::nullopt;
}

void blend_row(float* dst, const float* src, std::size_t pixels, BlendMode mode, float opacity) {
  with_blend_mode(mode, [&](auto m) { blend_row_of<m.value>(dst, src, pixels, opacity); });
}

#if defined(__SSE__)
namespace {
constexpr unsigned kFlushToZero = 0x8000;      // MXCSR FTZ
constexpr unsigned kDenormalsAreZero = 0x0040;  // MXCSR DAZ
}  // namespace

KeepSubnormals::KeepSubnormals() : saved_(_mm_getcsr()) {
  _mm_setcsr(saved_ & ~(kFlushToZero | kDenormalsAreZero));
}
KeepSubnormals::~KeepSubnormals() { _mm_setcsr(saved_); }
#else
KeepSubnormals::KeepSubnormals() = default;
KeepSubnormals::~KeepSubnormals() = default;
#endif

void for_each_row_band(std::uint32_t rows, std::uint32_t band_rows,
                       const std::function<void(std::uint32_t, std::uint32_t)>& fn) {
  if (rows == 0) return;
  if (band_rows == 0) band_rows = 1;
  const std::uint32_t bands = (rows - 1) / band_rows + 1;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, bands, 1),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      KeepSubnormals keep;
                      for (std::uint32_t b = r.begin(); b != r.end(); ++b) {
                        const std::uint32_t first = b * band_rows;
                        const std::uint32_t end = rows - first < band_rows ? rows : first + band_rows;
                        fn(first, end);
                      }
                    });
}

}  // namespace orvo::engine::layers
