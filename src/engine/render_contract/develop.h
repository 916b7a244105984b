#pragma once
// The develop of a window on the CPU: the reference every GPU develop is held
// to, and what develop layers, layered saves and exports use.
//
// How a tile is developed. The caller asks develop_source_halo for the halo m
// of the record, fetches the output window grown by m on every side (cells
// outside the image may hold anything: every read clamps its position to the
// image first), and calls develop_window. Each output pixel is, in order:
//
//   1. for every tap of the blur kernel (only the pixel without blur), the
//      pre-blur value: the source pixel with its chromatic-aberration taps,
//      sharpen and noise reduction from its four neighbours, the tone chain
//      (tone.h), vignette and grain, brightness, contrast, saturation and the
//      shadow toe;
//   2. the normalised Gaussian average of the taps (basic blur);
//   3. grayscale, sepia, invert;
//   4. the local masks at the pixel's normalised position.
//
// Every check runs before a pixel is read: develop_tile_halo proves that the
// halo covers every source pixel the tile reads, and the source length must
// equal the grown window exactly. Failures are texts (English, or dotted
// translation keys); no partial window is ever returned.
//
// Routes not built yet. Records with lighting or lens blur (the postpasses),
// dehaze, clarity or texture (the haze path), masks with local clarity or
// texture (the local-detail develop), masks that read rasters and a layer
// with lens distortion are refused with a text naming the missing route
// (DevelopFailure::missing_route), never developed without the effect.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/render_contract/colour_math.h"
#include "engine/render_contract/params.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {

using geometry::PixelWindow;
using CancelCheck = std::function<bool()>;

inline constexpr std::uint32_t kMaxDevelopSide = 16'777'216;
inline constexpr std::uint32_t kMaxDevelopHalo = 512;

// A failure of a window develop: its text, and whether it names a route of
// the develop that is not available yet (reported as an unsupported
// operation rather than a bad parameter).
struct DevelopFailure {
  std::string text;
  bool missing_route = false;
  bool operator==(const DevelopFailure&) const = default;
};

template <class T>
using DevelopResult = std::expected<T, DevelopFailure>;

// --- Planning -------------------------------------------------------------------------

// Mono mix, lighting and lens blur checks in this order; a lens-blur focus
// that names no mask of the record gives "lensBlur.focusMissing".
std::optional<std::string> validate_develop_blocks(const RenderContractParams& p);

// The statistics halo of dehaze, clarity and texture, or its key.
std::expected<std::uint32_t, std::string> haze_statistics_halo(float dehaze, float clarity,
                                                               float texture, std::uint32_t width,
                                                               std::uint32_t height);

struct DetailNeeds {
  bool clarity = false;
  bool texture = false;
};
// Whether some enabled mask's local-adjust settings use clarity or texture.
DetailNeeds local_masks_need_detail(std::span<const LocalMask> masks);

// The blur kernel of a basic blur b on a W x H image: sigma and radius
// (radius 0 without blur).
struct BlurKernel {
  float sigma = 0;
  std::uint32_t radius = 0;
};
BlurKernel blur_kernel(float blur, std::uint32_t width, std::uint32_t height);

// The halo a window develop reads around its output window: the develop
// halo (at least 12 when a neighbourhood effect is on, at most 512), plus the
// local-detail halo, plus the postpass halo.
std::expected<std::uint32_t, std::string> develop_source_halo(const RenderContractParams& p,
                                                              std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t reference_width,
                                                              std::uint32_t reference_height);

// The halo of the postpasses (lighting, lens blur).
std::expected<std::uint32_t, std::string> postpass_halo(const RenderContractParams& p,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t reference_width,
                                                        std::uint32_t reference_height);

// Proves that the tile grown by develop_source_halo holds every source pixel
// its develop reads; nothing, or the text of the first failing check.
std::optional<std::string> develop_tile_halo(std::uint32_t w, std::uint32_t h, std::uint32_t x,
                                             std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, const RenderContractParams& p);

// The coverage proof of develop_tile_halo for a given halo m: whether the
// tile grown by m holds every position its develop reads.
bool develop_tile_covered(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height, const RenderContractParams& p,
                          std::uint32_t m);

// --- Taps -----------------------------------------------------------------------------

// What the taps of one window develop read.
struct DevelopTapContext {
  std::span<const float> source;  // the output window grown by `halo`
  PixelWindow window;             // the output window
  std::uint32_t halo = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  const RenderContractParams* params = nullptr;
  const ToneSetup* tone = nullptr;
};

// The source pixel at an image position, clamped to the image first.
Rgba fetch_develop_source(const DevelopTapContext& ctx, std::int64_t x, std::int64_t y);
// Bilinear source sample at a real position (clamped to the image).
Rgba sample_develop_source(const DevelopTapContext& ctx, float x, float y);
// The pre-blur value of an integer position (clamped to the image).
Rgba develop_preblur_at(const DevelopTapContext& ctx, std::int64_t x, std::int64_t y);

// Pre-blur values of the blur taps around the current output row: 17 x 17
// entries keyed by position, so each tap is computed about once per row. The
// window develop itself computes every tap of a tile once, ahead of the pixel
// loop; the cache serves callers that develop single pixels or short runs.
class DevelopTapCache {
 public:
  DevelopTapCache();
  Rgba get(std::int64_t x, std::int64_t y, const DevelopTapContext& ctx);

 private:
  struct Entry {
    Rgba value{};
    std::int32_t x = -1;
    std::int32_t y = -1;
  };
  std::array<Entry, 289> entries_;
};

// --- Window develops ------------------------------------------------------------------

// The per-pixel and neighbourhood develop of one window (no postpass, haze or
// local-detail route). Cancellation is polled before validation, before the
// output is allocated, at every output row, every 256th pixel of a row, every
// blur-kernel row and before returning ("lensBlur.cancelled").
DevelopResult<std::vector<float>> develop_window_direct(std::span<const float> source,
                                                        PixelWindow window, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const RenderContractParams& p,
                                                        const CancelCheck& cancelled);

// The window develop: chooses the route for the record, then develops.
DevelopResult<std::vector<float>> develop_window(std::span<const float> source, PixelWindow window,
                                                 std::uint32_t width, std::uint32_t height,
                                                 const RenderContractParams& p);
DevelopResult<std::vector<float>> develop_window_cancellable(
    std::span<const float> source, PixelWindow window, std::uint32_t width, std::uint32_t height,
    const RenderContractParams& p, const CancelCheck& cancelled);

// One tile of a develop layer. `distortion_source` is the rectangle of the
// image the source holds when the layer's lens distortion must be resampled
// first. Failures of the plain develop are invalid parameters; missing routes
// and distortion are unsupported operations.
std::expected<std::vector<float>, EngineError> prepare_adjustment_layer_render(
    std::span<const float> source, std::optional<PixelWindow> distortion_source, PixelWindow tile,
    std::uint32_t width, std::uint32_t height, const RenderContractParams& p);

}  // namespace orvo::engine::render_contract
