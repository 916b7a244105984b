#pragma once
// The native layered document of the editing engine: a canvas with its
// ordered layers, the rasters the layers show, the side state features
// attach, the local-mask registry and the two caches behind window reads.
//
// A document value is cheap to copy: rasters, caches, the registry's shared
// maps and side state are shared handles, so an edit derives a new version by
// copying the record and replacing what changed. Documents live on the engine
// owner thread; the raster store and the decode cache are also reached from
// workers, each through its own lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/budget.h"
#include "engine/error/engine_error.h"
#include "engine/layers/layer_record.h"
#include "engine/layers/layered/lod.h"
#include "engine/layers/layered/mask_registry.h"
#include "engine/layers/layered/raster.h"
#include "engine/layers/layered/raster_store.h"
#include "engine/layers/tiles.h"

namespace orvo::engine::layers {

using RasterMap = std::unordered_map<std::uint64_t, LayerRaster>;

// --- Side state carried by a document -------------------------------------------------
// Their owners (frequency separation, retouch, red-eye, original-colour PSD
// open) fill in what these hold; the document only carries them and counts
// the bytes they keep.

// A layer whose pixels come from a frequency-separation pair.
class FrequencyBinding {
 public:
  virtual ~FrequencyBinding() = default;
  // The rectangle's pixels, tight rows, at the layer's depth.
  virtual std::expected<std::vector<std::byte>, EngineError> read_window(PixelRect rect) const = 0;
  // The shared states it keeps alive (its own and the one that refers to),
  // each as an identity and its byte estimate.
  virtual std::vector<std::pair<const void*, std::uint64_t>> retained_states() const = 0;
};

struct SkinAreaBytes {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct LayerSideEntry {
  PixelBuffer original;                               // the layer's pixels before retouch
  std::optional<std::uint64_t> retouch_recipe_bytes;  // estimate of the visible recipe
  std::vector<SkinAreaBytes> skin_areas;
  std::optional<std::vector<std::uint8_t>> protection_mask;
  std::uint64_t faces = 0;
  std::uint64_t face_selection = 0;
};

struct RedEyeRecord {
  std::uint64_t corrections = 0;
  std::vector<PixelBuffer> patches;
};

struct PreservedRetouch {
  LayerStack saved_stack;
  std::string section_json;
  std::vector<PixelBuffer> rasters;
};

struct OriginalColourEncoding {
  std::vector<std::uint8_t> profile;
};

struct OriginalColourLeases {
  core::Reservation pixels;   // the charge of the document's pixels and masks
  core::Reservation staging;  // the PSD staging room
  std::vector<std::uint64_t> plan;
};

// --- Layer-group errors ---------------------------------------------------------------

struct LayerGroupError {
  enum class Kind : std::uint8_t {
    NoLayers,
    UnknownLayer,
    UnknownGroup,
    DuplicateLayer,
    CrossesBoundary,
    AlreadyGrouped,
    TooDeep,
    TooMany,
    InvalidName,
    Locked,
    IndexOutOfBounds,
    Invariant,
  };
  Kind kind = Kind::NoLayers;
  std::uint64_t id = 0;  // the layer or group of the kinds that name one
  std::string text;      // the text of InvalidName and Invariant

  std::string_view wire_name() const;
  std::string detail() const;
};

// "<wire name>: <detail>" as InvalidParameter.
EngineError engine_error_from_group_error(const LayerGroupError& error);
// The trimmed name, or the InvalidName group error carrying the name check's
// display text.
std::expected<std::string, LayerGroupError> validate_group_name(std::string_view name);
// The layer-name check of the layer commands: a blank name is "layer name is
// empty"; more than 255 characters or a control character are refused.
std::expected<std::string, EngineError> validate_layer_name(std::string_view name);

// Error values neighbours build.
EngineError psd_curves_case_unsupported_error();
EngineError psd_curves_read_only_error();
EngineError native_layered_open_unsupported_error();
EngineError below_assembly_overflow_error();

// "layer" or "below" as a JSON string.
std::string tone_scope_json(ToneScope scope);

// --- Windows --------------------------------------------------------------------------

// A window in layer pixels (full resolution) or level pixels.
struct WindowRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LodLayerEntry {
  std::uint64_t source_asset_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t level = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  PixelBuffer pixels;
  std::uint64_t byte_len = 0;
  std::uint32_t reduced_width = 0;
  std::uint32_t reduced_height = 0;
};

struct LodLayerSet {
  std::shared_ptr<const LayerStack> decoded;
  std::vector<LodLayerEntry> entries;
  RasterMap rasters;
};

// --- The document ---------------------------------------------------------------------

inline constexpr std::uint64_t kFullLayerCopyLimit = 6'442'450'944;

struct LayeredDocument {
  LayerStack stack;
  RasterMap rasters;
  std::unordered_map<std::uint64_t, std::shared_ptr<const FrequencyBinding>> frequency_layers;
  std::unordered_map<std::uint64_t, std::shared_ptr<const LayerSideEntry>> layer_side_entries;
  std::unordered_map<std::uint64_t, std::shared_ptr<const RedEyeRecord>> red_eye_state;
  LocalMaskRegistry local_mask_registry;
  std::shared_ptr<LockedRasterStore> raster_store = std::make_shared<LockedRasterStore>();
  std::shared_ptr<LockedDecodeCache> decode_cache = std::make_shared<LockedDecodeCache>();
  std::shared_ptr<const OriginalColourEncoding> original_colour_encoding;
  std::shared_ptr<const OriginalColourLeases> original_colour_leases;
  std::shared_ptr<const PreservedRetouch> preserved_retouch;
  bool red_eye_unavailable = false;
  bool retouch_unsupported = false;

  // A document of this stack and these rasters with everything else empty:
  // a fresh registry, a raster store of 256 MiB, a decode cache of 128 MiB.
  // It does not validate.
  static LayeredDocument make(LayerStack stack, RasterMap rasters);

  // The checks every stack passes before it is installed, saved or exported;
  // the first failure.
  static std::expected<void, EngineError> validate(const LayerStack& stack);
  // The deepest depth among the rasters of the stack's layers; U8 without any.
  static SampleDepth deepest_layer_depth(const LayerStack& stack, const RasterMap& rasters);

  // Full-resolution window of a source asset, edited tiles overlaid.
  std::expected<std::vector<std::byte>, EngineError> stored_layer_window(
      std::uint64_t source_asset_id, const LayerTileMap& tiles, WindowRect rect) const;
  // Reduced window of a layer at a level, through the window cache.
  std::expected<std::vector<std::byte>, EngineError> lod_layer_window(std::span<const Layer> layers,
                                                                      std::uint64_t source_asset_id,
                                                                      const LayerTileMap& tiles,
                                                                      WindowRect rect,
                                                                      std::uint32_t level) const;
  // A copy of a rectangle of a raster, or nothing.
  static std::optional<std::vector<std::byte>> copy_layer_rect(const RasterMap& rasters,
                                                               std::uint64_t source_asset_id,
                                                               WindowRect rect);

  // Memory accounting.
  std::uint64_t retained_bytes() const;
  std::optional<LayeredDocument> prune_unreferenced(
      const std::set<std::uint64_t>& referenced) const;

  // Level stacks and reduced layer sets.
  struct LevelStackHit {
    std::shared_ptr<const LayerStack> stack;
  };
  std::expected<std::variant<LevelStackHit, LevelStackEntry>, EngineError> decode_layer_source(
      const LayerStack& layers, std::uint32_t level) const;
  std::expected<LodLayerSet, EngineError> reduce_for_level(const LayerStack& layers,
                                                           std::uint32_t level) const;
};

// The reduced window of a layer read straight from its full-resolution
// window (levels of 16 and more, frequency layers).
std::expected<std::vector<std::byte>, EngineError> read_layer_lod_window(
    const LayeredDocument& document, std::span<const Layer> layers, std::uint64_t source_asset_id,
    const LayerTileMap& tiles, WindowRect rect, std::uint32_t level);

// Output pixels this thread's level-of-detail window reads have reduced so
// far (what a cached window refresh costs).
std::uint64_t lod_window_pixels_reduced();

// Succeeds when the retained bytes plus `bytes` (saturating) stay within
// 6 GiB.
std::expected<void, EngineError> ensure_full_layer_copy_fits(const LayeredDocument& document,
                                                             std::uint64_t bytes);
std::expected<void, EngineError> check_original_colour_leases(const OriginalColourLeases& leases,
                                                              const LayeredDocument& document);

// --- Window sources handed to tile kernels ------------------------------------------

// Each reads through lod_layer_window at a non-zero level and through
// stored_layer_window otherwise; a failure goes to the source's own error
// slot (replacing what was there) and the answer is nothing.
class LayerWindowSource {
 public:
  LayerWindowSource(std::uint32_t level, const LayeredDocument& document, const LayerTileMap& tiles,
                    std::span<const Layer> layers)
      : level_(level), document_(document), tiles_(tiles), layers_(layers) {}
  std::optional<std::vector<std::byte>> read_window(std::uint64_t source_asset_id, WindowRect rect);
  const std::optional<EngineError>& error() const { return error_; }

 private:
  std::uint32_t level_;
  const LayeredDocument& document_;
  const LayerTileMap& tiles_;
  std::span<const Layer> layers_;
  std::optional<EngineError> error_;
};

// The same, asking a stop check first: on yes it answers nothing and records
// no error.
class CachedLayerWindowSource {
 public:
  CachedLayerWindowSource(std::function<bool()> stop, std::uint32_t level,
                          const LayeredDocument& document, const LayerTileMap& tiles,
                          std::span<const Layer> layers)
      : stop_(std::move(stop)), inner_(level, document, tiles, layers) {}
  std::optional<std::vector<std::byte>> read_window(std::uint64_t source_asset_id, WindowRect rect);
  const std::optional<EngineError>& error() const { return inner_.error(); }

 private:
  std::function<bool()> stop_;
  LayerWindowSource inner_;
};

// A document prepared for a runtime's tile work.
struct PreparedLayerDocument {
  LayeredDocument document;
  std::vector<Layer> layers;
  LayerTileMap tiles;
  std::uint32_t level = 0;
};

class RuntimeLayerWindowSource {
 public:
  RuntimeLayerWindowSource(std::function<bool()> stop,
                           std::shared_ptr<const PreparedLayerDocument> prepared)
      : stop_(std::move(stop)), prepared_(std::move(prepared)) {}
  std::optional<std::vector<std::byte>> read_window(std::uint64_t source_asset_id, WindowRect rect);
  // Also sets `float_seen` when the answer is a full 32-bit float window.
  std::optional<std::vector<std::byte>> read_window_noting_float(std::uint64_t source_asset_id,
                                                                 WindowRect rect, bool& float_seen);
  const std::optional<EngineError>& error() const { return error_; }

 private:
  std::function<bool()> stop_;
  std::shared_ptr<const PreparedLayerDocument> prepared_;
  std::optional<EngineError> error_;
};

// --- Layered PSD open and its blank canvas -------------------------------------------

struct LayeredPsdOpenOptions {
  bool original_colour = false;
};

// The native layered open of a PSD, filled in by the layered PSD open; until
// then every call is refused.
using NativeLayeredPsdOpener = std::function<std::expected<LayeredDocument, EngineError>(
    const std::string& path, const LayeredPsdOpenOptions&)>;
void install_native_layered_psd_opener(NativeLayeredPsdOpener opener);

// True when the file name ends in ".psd" or ".psb" in any case (the dot not
// the name's first character).
bool has_layered_psd_extension(std::string_view path);
std::expected<LayeredDocument, EngineError> open_layered_psd_source(
    const std::string& path, const LayeredPsdOpenOptions& options);

// A new fully transparent RGBA8 PNG of this size in $TMPDIR (or the system's
// temporary folder), created exclusively with mode 0600 under the name
// "qor2-layer-canvas-<pid>-<sequence>.png"; the caller owns and removes it.
std::expected<std::string, EngineError> create_psd_canvas_image(std::uint32_t width,
                                                                std::uint32_t height);

}  // namespace orvo::engine::layers
