#pragma once
// The engine pyramid: the in-memory level-of-detail pyramid of one image.
//
// Level 0 is the image itself (the caller's shared buffer, never copied); each
// further level halves the one before it (sides rounded up, at least 1) until
// the smallest fits one tile. Every level keeps the depth of level 0, U8 or
// U16. A reduced pixel is the 2 x 2 (or 2 x 1, 1 x 2, 1 x 1 at odd edges) box
// below it: alpha the plain mean, colour the alpha-weighted mean, both rounded
// half up, in exact integer arithmetic, so results never depend on how many
// threads share the work.
//
// A pyramid is immutable once built and shared through `SharedPyramid`; its
// identifier comes from the process-wide source-asset counter, drawn only
// after every level exists (a failed build draws none).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/layers/depth.h"
#include "gpu/executor/render_failure.h"
#include "native/bridge/native_pyramid.h"

namespace orvo::engine::qor2 {

using document::RenderFailure;
using document::RenderFailureKind;
// One entry of a pyramid's level table: level number, size, tiles across and down.
using LodLevel = native::LevelRecord;

using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

inline constexpr std::uint32_t kMaxPyramidLevels = 33;

struct LevelImage {
  SharedBytes pixels;  // packed RGBA at the pyramid's depth
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TileRequest {
  std::uint64_t source_id = 0;
  std::uint32_t level = 0;
  std::uint32_t x = 0;  // tile column
  std::uint32_t y = 0;  // tile row
};

struct PyramidTile {
  SharedBytes pixels;
  std::uint32_t level = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class EnginePyramid;
using SharedPyramid = std::shared_ptr<const EnginePyramid>;

class EnginePyramid {
 public:
  std::vector<LodLevel> lod;
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tile_size = 0;
  std::vector<LevelImage> levels;
  layers::SampleDepth depth = layers::SampleDepth::U8;

  // The level table entry i, or nothing past the last level.
  std::optional<LodLevel> level(std::size_t i) const;
  std::uint64_t source_id() const noexcept { return id; }
  // Red, green and blue 256-bin histograms of level 0 (768 counts), sampling
  // every step-th row and column (step 0 counts as 1); alpha is ignored.
  std::vector<std::uint32_t> histogram(std::uint32_t step) const;
  // The tile's pixels (clipped at the level's edges) in a new buffer. Another
  // source id is IdentityMismatch; a level, column or row outside the table
  // is TileDecodeFailed.
  std::expected<PyramidTile, RenderFailure> read_tile(const TileRequest& request) const;
};

// A new handle to the same pyramid.
inline SharedPyramid share(const SharedPyramid& pyramid) { return pyramid; }

// Builds the pyramid over `pixels` (4 or 8 bytes a pixel). InvalidPlan
// "source_tile_size" for tile size 0; TileDecodeFailed for an empty image, a
// size plus tile size beyond 32 bits, more than 33 levels or a length of
// neither depth.
std::expected<SharedPyramid, RenderFailure> build_engine_pyramid(SharedBytes pixels, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t tile_size);

// The same from 16-bit samples (exactly 4 x width x height of them, else
// TileDecodeFailed), copied into a new little-endian buffer.
std::expected<SharedPyramid, RenderFailure> build_engine_pyramid_rgba16(std::span<const std::uint16_t> samples,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t tile_size);

// Decodes the image file first (PNG keeps 16 bits up to 64,000,000 pixels;
// other formats decode to 8 bits). Tile sizes outside 128..2048 are
// InvalidPlan "source_tile_size"; a path that cannot be opened or whose format
// is not recognised is SourceMissing; any decoding failure is TileDecodeFailed.
std::expected<SharedPyramid, RenderFailure> build_engine_pyramid_from_path(std::string_view path,
                                                                           std::uint32_t tile_size);

}  // namespace orvo::engine::qor2
