#pragma once
// What a canvas frame is made of: the rendered tiles the scheduler chose for
// the view (each rendered or still a placeholder), the view transform, and
// the display format and roles the presenter draws for.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu.h"

namespace orvo::engine::presenter {

// How the canvas is encoded: an 8-bit display (shader mode 0) or scRGB half
// floats (mode 1) with the scale of SDR white.
struct DisplayFormat {
  enum class Kind : std::uint8_t { SdrBgra8, HdrScRgbF16 };
  Kind kind = Kind::SdrBgra8;
  float sdr_white_scale = 0.0f;  // HdrScRgbF16 only

  static DisplayFormat sdr() { return {}; }
  static DisplayFormat hdr(float white_scale) { return {Kind::HdrScRgbF16, white_scale}; }
  bool is_sdr() const { return kind == Kind::SdrBgra8; }
  std::uint32_t mode() const { return is_sdr() ? 0u : 1u; }
  float shader_scale() const { return is_sdr() ? 1.0f : sdr_white_scale; }
  // "SdrBgra8", "HdrScRgbF16 { sdr_white_scale: 2.5 }"
  std::string debug_text() const;
  bool operator==(const DisplayFormat&) const = default;
};

// The canvas a frame is for. The name is part of texture labels.
enum class AuxiliaryRole : std::uint8_t { Primary = 0, Split = 1, Pip = 2, Navigator = 3 };
std::string_view role_name(AuxiliaryRole role);

struct RenderStamp {
  std::uint64_t document_id = 0;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  auto operator<=>(const RenderStamp&) const = default;
};

struct RenderedTileKey {
  std::uint64_t source_asset_id = 0;
  RenderStamp stamp;
  std::uint64_t node_id = 0;
  std::uint32_t level = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  auto operator<=>(const RenderedTileKey&) const = default;
};

// A rendered tile's pixels: row-major RGBA 32-bit floats in a storage buffer.
struct TilePixels {
  std::shared_ptr<gpu::Buffer> buffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Set when the source has 16-bit or float samples (dithered on 8-bit displays).
  bool high_precision = false;
};

struct TileRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TileRect&) const = default;
};

struct PresentTile {
  RenderedTileKey key;
  std::shared_ptr<const TilePixels> pixels;  // none while not rendered
  TileRect rect;                             // texels at `level`
  std::uint32_t level = 0;
  bool placeholder = false;
};

// Where the level image lies on the viewport.
struct FrameView {
  double origin_x = 0, origin_y = 0;
  double image_width = 0, image_height = 0;
  double scale_x = 1, scale_y = 1;
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  double translate_x = 0, translate_y = 0;
  bool operator==(const FrameView&) const = default;
};

struct PresentFrame {
  std::vector<PresentTile> tiles;
  std::uint64_t document_id = 0;
  std::uint64_t revision = 0;
  std::uint64_t render_generation = 0;
  std::uint64_t demand_id = 0;
  std::uint32_t level_width = 0, level_height = 0;
  std::uint32_t full_width = 0, full_height = 0;
  FrameView view;
  std::uint32_t level = 0;
  std::uint32_t viewport_width = 0, viewport_height = 0;
  RenderStamp stamp() const { return {document_id, revision, render_generation}; }
};

// Who asks for a frame, when a caller can say so; frames with an identity
// whose key equals the last drawn one are not drawn again.
struct FrameIdentity {
  std::uint32_t kind = 0;
  std::uint64_t record = 0;
  std::uint64_t document_id = 0;
  std::uint64_t revision = 0;
  std::uint64_t source_id = 0;
  std::uint32_t flags = 0;  // first byte set: excluded from display clipping
  bool operator==(const FrameIdentity&) const = default;
};

// The clip-space corners of one tile, in strip order: top-left, top-right,
// bottom-left, bottom-right (x, y each).
struct TileQuad {
  float corners[4][2] = {};
};

// The clip-space corners of a tile rectangle at a level of the given size.
TileQuad tile_quad(const TileRect& rect, std::uint32_t level_width, std::uint32_t level_height,
                   const FrameView& view, std::uint32_t viewport_width, std::uint32_t viewport_height);

// The size of level `level` of a `full_width` x `full_height` image: halved
// once per level, rounding up, never below 1.
std::pair<std::uint32_t, std::uint32_t> level_size(std::uint32_t full_width, std::uint32_t full_height,
                                                   std::uint32_t level);

}  // namespace orvo::engine::presenter
