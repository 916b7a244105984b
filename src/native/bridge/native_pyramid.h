#pragma once
// A tile pyramid kept in the native engine, seen as one more pyramid source:
// tiles and histograms are read on demand and checked before they are used.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::native {

inline constexpr uint32_t kMaxPyramidTileSize = 32768;
inline constexpr uint32_t kMaxPyramidLevels = 32;

struct TileKey {
  uint64_t pyramid_identity = 0;
  uint32_t level = 0;
  int32_t column = 0;
  uint32_t row = 0;
};

// The engine's render failure kinds that a tile read can give.
enum class RenderFailureKind : uint8_t { TileDecodeFailed = 1, IdentityMismatch = 13 };
// The engine's source failure kinds that a tile fetch can give.
enum class SourceFailureKind : uint8_t { TilePayload = 1, Identity = 6 };

inline constexpr std::string_view kPyramidFetchLabel = "native_pyramid_fetch";

struct FetchFailure {
  std::string label;
  SourceFailureKind kind;
};

struct LevelRecord {
  int32_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tiles_across = 0;
  uint32_t tiles_down = 0;
  friend bool operator==(const LevelRecord&, const LevelRecord&) = default;
};

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct FetchedTile {
  SharedBytes bytes;
  size_t byte_length = 0;
};

struct RawTile {
  SharedBytes bytes;
  size_t byte_length = 0;
  uint32_t level = 0;
  int32_t x = 0;  // tile column
  uint32_t y = 0;  // tile row
  uint32_t width = 0;
  uint32_t height = 0;
};

// The level table: each halving rounds up (minimum 1), tile counts are
// ceilings of size / tile size.
std::vector<LevelRecord> build_lod_levels(uint32_t width, uint32_t height, uint32_t tile_size,
                                          uint32_t level_count);

// The native handle; dropping the last reference releases the native pyramid.
class NativePyramidHandle {
 public:
  explicit NativePyramidHandle(uint64_t handle) noexcept : handle_(handle) {}
  ~NativePyramidHandle();
  NativePyramidHandle(const NativePyramidHandle&) = delete;
  NativePyramidHandle& operator=(const NativePyramidHandle&) = delete;
  uint64_t get() const noexcept { return handle_; }

 private:
  uint64_t handle_;
};

struct PyramidDescription {
  std::vector<LevelRecord> levels;
  uint64_t identity = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_size = 0;
};

class NativePyramid {
 public:
  NativePyramid(std::shared_ptr<NativePyramidHandle> handle,
                std::shared_ptr<const PyramidDescription> description) noexcept
      : handle_(std::move(handle)), description_(std::move(description)) {}

  // Operations in slot order.
  std::expected<FetchedTile, FetchFailure> fetch_tile(const TileKey& key) const;
  const NativePyramidHandle& inner() const noexcept { return *handle_; }
  std::optional<LevelRecord> level(size_t index) const;
  uint64_t identity() const noexcept { return description_->identity; }
  std::vector<uint32_t> histogram(uint32_t step) const;
  std::expected<RawTile, RenderFailureKind> read_tile(const TileKey& key) const;
  NativePyramid share() const noexcept { return NativePyramid(handle_, description_); }

  const PyramidDescription& description() const noexcept { return *description_; }

 private:
  std::shared_ptr<NativePyramidHandle> handle_;
  std::shared_ptr<const PyramidDescription> description_;
};

// Opens the image at `path` as a native pyramid and proves its geometry.
std::expected<NativePyramid, std::string> open_native_pyramid(std::string_view path,
                                                              uint32_t tile_size);

}  // namespace orvo::native
