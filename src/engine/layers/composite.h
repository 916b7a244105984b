#pragma once
// The CPU composite of a run of layers into a window.
//
// prepare_layer_source_tile gives a layer's pixels under a tile as straight
// RGBA floats carried through the layer's own develop parameters: integer
// samples widened to 0..1 (value / 255, value / 65535), float samples
// re-encoded to the sRGB scale with their sign kept, not clamped.
// composite_layer_tile blends a run of layers, lowest first, into a
// premultiplied RGBA float accumulator covering one canvas window: plain
// layers through the blend kernel with mask and opacity, PSD curves layers by
// adjusting the accumulated pixels, layers with a drop shadow or an outline
// through their effects footprint.
//
// The window reader is the caller's: given a source asset id and a window in
// that raster's pixels it answers the window's bytes (4, 8 or 16 bytes a
// pixel) or nothing. Readers that must report what they met (32-bit float
// samples, deep samples) wrap another reader and only ever set their flags.
//
// The render-contract services the composite calls (develop halo, tile check,
// distortion source window, adjustment-layer develop, PSD curves, display
// effects and their footprint) come through LayerRenderContract, so that a
// caller or a test can supply its own develop.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/layer_record.h"
#include "engine/layers/layered/document.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

using geometry::PixelWindow;

// --- Window readers -----------------------------------------------------------------------

using LayerWindowReader =
    std::function<std::optional<std::vector<std::byte>>(std::uint64_t, WindowRect)>;

// The document's stored window with the caller's edited tiles; an error or an
// empty answer gives nothing. Document and tiles must outlive the reader.
LayerWindowReader stored_window_reader(const LayeredDocument& document, const LayerTileMap& tiles);
// Sets `float_seen` when `float_wanted` is set and a window is 32-bit float.
LayerWindowReader float_reporting_reader(LayerWindowReader inner,
                                         const std::atomic<bool>& float_wanted,
                                         std::atomic<bool>& float_seen);
// Sets `deep` when a window has more than 8 bits a sample and `is_float` when
// it is 32-bit float.
LayerWindowReader depth_tracking_reader(LayerWindowReader inner, std::atomic<bool>& deep,
                                        std::atomic<bool>& is_float);

// --- Render-contract services -------------------------------------------------------------

// The part of a layer its display effects need for one window.
struct EffectsFootprint {
  std::int64_t x = 0;  // region origin, layer pixels
  std::int64_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool intersects = false;  // whether the layer's own pixels are needed
  WindowRect layer_rect;    // those pixels, layer coordinates
};

struct LayerRenderContract {
  std::function<std::expected<std::uint32_t, std::string>(
      const render_contract::RenderContractParams&, std::uint32_t, std::uint32_t, std::uint32_t,
      std::uint32_t)>
      develop_source_halo;
  std::function<std::optional<std::string>(std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           const render_contract::RenderContractParams&)>
      develop_tile_halo;
  // (tile, raster width, raster height, distortion, halo) -> source window.
  std::function<std::expected<PixelWindow, std::string>(PixelWindow, std::uint32_t, std::uint32_t,
                                                        float, std::uint32_t)>
      distortion_source_window;
  // (samples, distortion source window or none for a halo-padded tile, tile,
  // raster width, raster height, parameters) -> the tile's straight pixels.
  std::function<std::expected<std::vector<float>, EngineError>(
      std::span<const float>, std::optional<PixelWindow>, PixelWindow, std::uint32_t, std::uint32_t,
      const render_contract::RenderContractParams&)>
      prepare_adjustment_layer_render;
  // (curves, premultiplied pixel, strength, coverage, premultiplied flag).
  std::function<std::expected<std::array<float, 4>, EngineError>(
      const PsdCurvesWire&, std::array<float, 4>, float, float, bool)>
      apply_psd_curves_to_pixel;
  // (layer width, height, x, y, effects, window).
  std::function<std::expected<EffectsFootprint, EngineError>(
      std::uint32_t, std::uint32_t, std::int32_t, std::int32_t, const RasterDisplayEffects&,
      WindowRect)>
      raster_effects_footprint;
  // (premultiplied footprint pixels, effects, footprint) -> the window's
  // premultiplied pixels.
  std::function<std::expected<std::vector<float>, EngineError>(
      std::span<const float>, const RasterDisplayEffects&, const EffectsFootprint&)>
      apply_raster_display_effects;

  // The engine's CPU render contract. Lens distortion of a layer, PSD curves
  // layers and display effects are refused as unsupported operations until
  // their renderers exist.
  static const LayerRenderContract& cpu();
};

// --- Source tiles -------------------------------------------------------------------------

// Integer samples (U8, U16) as floats, value / 255 or value / 65535; a
// trailing odd byte of U16 data is ignored. Float samples are a programming
// error.
std::vector<float> samples_to_f32(std::span<const std::byte> samples, SampleDepth depth);

// The layer's straight RGBA float pixels of `tile` (raster coordinates), toned
// by the layer's parameters. The reader is called at most once.
std::expected<std::vector<float>, EngineError> prepare_layer_source_tile(
    const Layer& layer, WindowRect tile, const LayerWindowReader& reader,
    const LayerRenderContract& contract = LayerRenderContract::cpu());

// --- Layer runs ---------------------------------------------------------------------------

// True when a drop shadow with visible colour or an outline of some width and
// visible colour is present.
bool has_active_display_effects(const RasterDisplayEffects& effects);

// Composites `layers` (lowest first) into `accumulator` (premultiplied RGBA,
// window width x height pixels). On failure the accumulator holds the layers
// composited before the failing one.
std::expected<void, EngineError> composite_layer_tile(
    std::span<float> accumulator, std::span<const Layer> layers, const LayerWindowReader& reader,
    WindowRect window, const LayerRenderContract& contract = LayerRenderContract::cpu());

// Whether ORVO_XFAST_PHASES was present when first asked (read once).
bool composite_trace_enabled();

}  // namespace orvo::engine::layers

namespace orvo::engine::layers::detail {
// Tests turn the trace on or off (nothing: back to the environment).
void force_composite_trace(std::optional<bool> on);
}  // namespace orvo::engine::layers::detail
