#pragma once
// What the develop's GPU pass shares with its callers: the flat settings
// array the contract shader reads every develop parameter from, and the
// pixel count of one dispatch of that shader.
//
// The settings array is a fixed layout of 32-bit floats. The first 149 words
// are always present; newer features append tails at fixed indices, each only
// when it is active, zero-filling any gap before it:
//
//   149..163  colour grading          164..187  mono mix
//   188..200  extreme tone guard      201..208  local adjust amplitudes
//   209..216  local adjust highlights and shadows
//
// The shader tells which tails are present from the array's length alone.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/render_contract/params.h"
#include "gpu/gpu.h"

namespace orvo::engine::render_contract {

namespace settings_word {
inline constexpr std::size_t curves_flag = 8;
inline constexpr std::size_t hsl_flags = 15;
inline constexpr std::size_t tile_width = 53;
inline constexpr std::size_t tile_height = 54;
inline constexpr std::size_t tile_x = 55;
inline constexpr std::size_t tile_y = 56;
inline constexpr std::size_t image_width = 57;
inline constexpr std::size_t image_height = 58;
inline constexpr std::size_t halo = 59;
inline constexpr std::size_t dispatch_offset = 60;
inline constexpr std::size_t mask_count = 68;
inline constexpr std::size_t mask_slots = 69;  // four slots of 12 words
inline constexpr std::size_t mask_slot_words = 12;
inline constexpr std::size_t raster_windows = 117;  // four windows of 7 words
inline constexpr std::size_t raster_window_words = 7;
inline constexpr std::size_t white_balance_gains = 145;
inline constexpr std::size_t extended_range = 148;
inline constexpr std::size_t legacy_length = 149;
inline constexpr std::size_t grading = 149;
inline constexpr std::size_t mono_mix = 164;
inline constexpr std::size_t tone_guard = 188;
inline constexpr std::size_t local_adjust = 201;
inline constexpr std::size_t local_tone = 209;
inline constexpr std::size_t max_length = 217;
}  // namespace settings_word

inline constexpr std::size_t max_mask_slots = 4;

// Local-mask slot kinds as the shader reads them.
enum class MaskSlotKind : std::uint8_t { linear = 0, radial = 1, raster = 2, final_coverage = 3 };

// The settings array of one record: 149 to 217 words. Never fails; optional
// features whose preparation fails are left out. Words 53..60 hold
// placeholders (0, 1, 0, 0, 1, 1, 0, 0) the caller overwrites with the tile
// geometry, and words 117..144 are 0 until the raster windows are written.
std::vector<float> pack_contract_uniforms(const RenderContractParams& p);

// Writes the tile geometry (words 53..59) and sets the dispatch offset to 0.
struct TileGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t image_width = 1;
  std::uint32_t image_height = 1;
  std::uint32_t halo = 0;
};
void write_tile_geometry(std::vector<float>& settings, const TileGeometry& g);

// Pixels one contract dispatch may cover on a device with these limits: the
// largest multiple of lcm(alignment in 16-byte pixels, 64) not above the
// workgroup limit per dimension, so every chunk starts on a storage-offset
// boundary. 0 when the device cannot run the pass.
std::uint32_t contract_dispatch_chunk(const gpu::Limits& limits);

}  // namespace orvo::engine::render_contract
