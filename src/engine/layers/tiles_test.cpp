#include "engine/layers/tiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/layers/layer_pixels_test_support.h"

namespace orvo::engine::layers {
namespace {

using test_support::make_raster;
using test_support::seeded;

constexpr SampleDepth kDepths[] = {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32};

EngineError invalid(const char* text) { return EngineError::invalid_parameter(text); }

TEST(LayerTiles, GridOfA300By300Layer) {
  struct Case {
    std::uint32_t tx, ty, tw, th;
  };
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const auto base = make_raster(d, 300, 300, [](auto x, auto y) { return seeded(x, y); });
    for (const Case c : {Case{0, 0, 256, 256}, Case{1, 0, 44, 256}, Case{0, 1, 256, 44}, Case{1, 1, 44, 44}}) {
      auto tile = copy_layer_tile(base, 300, 300, c.tx, c.ty);
      ASSERT_TRUE(tile.has_value());
      EXPECT_EQ(tile->size(), c.tw * c.th * bytes_per_pixel(d));
      EXPECT_TRUE(check_layer_tile(tile->size(), 300, 300, c.tx, c.ty, d).has_value());
      // Last pixel of the tile is the base pixel at the tile's far corner.
      const std::size_t bpp = bytes_per_pixel(d);
      const std::size_t last = ((c.ty * 256 + c.th - 1) * 300 + c.tx * 256 + c.tw - 1) * bpp;
      EXPECT_EQ(std::memcmp(tile->data() + tile->size() - bpp, base.data() + last, bpp), 0);
    }
    for (auto [tx, ty] : {std::pair{2u, 0u}, std::pair{0u, 2u}, std::pair{0x1000000u, 0u}}) {
      EXPECT_EQ(copy_layer_tile(base, 300, 300, tx, ty).error(), invalid("tile outside layer"));
      EXPECT_EQ(check_layer_tile(0, 300, 300, tx, ty, d).error(), invalid("tile outside layer"));
    }
  }
}

TEST(LayerTiles, CopyTileOfA300By200Layer) {
  const auto base = make_raster(SampleDepth::U8, 300, 200, [](auto x, auto y) { return seeded(x, y); });
  auto tile = copy_layer_tile(base, 300, 200, 1, 0);
  ASSERT_TRUE(tile.has_value());
  ASSERT_EQ(tile->size(), 44u * 200 * 4);
  EXPECT_EQ(std::memcmp(tile->data(), base.data() + 1024, 44 * 4), 0) << "row 0 starts at base byte 1024";
  EXPECT_EQ(std::memcmp(tile->data() + 44 * 4, base.data() + 1200 + 1024, 44 * 4), 0);
}

TEST(LayerTiles, BaseLengthErrors) {
  struct Case {
    std::uint32_t w, h;
    std::size_t length;
  };
  const auto error = invalid("base RGBA8 length differs from layer size");
  for (const Case c : {Case{300, 200, 300 * 200 * 3}, Case{300, 300, 300 * 300 * 12}, Case{0, 7, 0},
                       Case{7, 0, 0}}) {
    std::vector<std::byte> base(c.length);
    EXPECT_EQ(layer_sample_depth(base.size(), c.w, c.h).error(), error);
    EXPECT_EQ(copy_layer_tile(base, c.w, c.h, 0, 0).error(), error);
    EXPECT_EQ(read_layer_tile({}, 1, base, c.w, c.h, 0, 0).error(), error);
    EXPECT_EQ(read_layer_region({}, 1, base, c.w, c.h, {0, 0, 1, 1}).error(), error);
  }
}

// The effective pixels of a layer: base with the edited tiles laid over it.
struct Layer {
  SampleDepth depth;
  std::uint32_t w, h;
  std::vector<std::byte> base;
  LayerTileMap map;
  std::vector<std::byte> effective;  // built independently of the store

  void edit_tile(std::uint64_t id, std::uint32_t tx, std::uint32_t ty, std::uint32_t seed) {
    const std::uint32_t tw = tile_width(w, tx), th = tile_height(h, ty);
    auto tile = make_raster(depth, tw, th, [&](auto x, auto y) { return seeded(x + tx * 256, y + ty * 256, seed); });
    if (id == 7) {
      const std::size_t bpp = bytes_per_pixel(depth);
      for (std::uint32_t y = 0; y < th; ++y) {
        std::memcpy(effective.data() + ((ty * 256 + y) * w + tx * 256) * bpp, tile.data() + y * tw * bpp, tw * bpp);
      }
    }
    map[{id, tx, ty}] = std::make_shared<const std::vector<std::byte>>(std::move(tile));
  }
};

Layer edited_layer(SampleDepth d) {
  Layer l{d, 300, 300, make_raster(d, 300, 300, [](auto x, auto y) { return seeded(x, y); }), {}, {}};
  l.effective = l.base;
  l.edit_tile(7, 1, 0, 2);
  l.edit_tile(7, 1, 1, 3);
  l.edit_tile(6, 0, 0, 4);  // other layers never show through
  l.edit_tile(8, 0, 1, 5);
  return l;
}

std::vector<std::byte> cut(const Layer& l, PixelRect r) {
  const std::size_t bpp = bytes_per_pixel(l.depth);
  std::vector<std::byte> out(static_cast<std::size_t>(r.width) * r.height * bpp);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    std::memcpy(out.data() + y * r.width * bpp, l.effective.data() + ((r.y + y) * l.w + r.x) * bpp, r.width * bpp);
  }
  return out;
}

TEST(LayerTiles, RegionReadsAcrossEditedTiles) {
  const PixelRect rects[] = {{0, 0, 300, 300}, {200, 200, 100, 100}, {250, 0, 12, 300}, {255, 255, 2, 2},
                             {0, 0, 1, 1},     {299, 299, 1, 1},     {10, 250, 290, 10}};
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    const Layer l = edited_layer(d);
    for (const PixelRect r : rects) {
      SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
      auto got = read_layer_region(l.map, 7, l.base, l.w, l.h, r);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, cut(l, r));
    }
    // A layer without entries reads as its base raster.
    EXPECT_EQ(*read_layer_region(l.map, 9, l.base, l.w, l.h, {0, 0, 300, 300}), l.base);
    for (std::uint32_t ty = 0; ty < 2; ++ty) {
      for (std::uint32_t tx = 0; tx < 2; ++tx) {
        auto tile = read_layer_tile(l.map, 7, l.base, l.w, l.h, tx, ty);
        ASSERT_TRUE(tile.has_value());
        EXPECT_EQ(*tile, cut(l, {tx * 256, ty * 256, tile_width(300, tx), tile_height(300, ty)}));
      }
    }
  }
}

TEST(LayerTiles, RectErrors) {
  const Layer l = edited_layer(SampleDepth::U8);
  struct Case {
    PixelRect rect;
    const char* error;
  };
  const Case cases[] = {
      {{4294967040u, 0, 512, 1}, "rect overflow"},
      {{0, 4294967295u, 1, 1}, "rect overflow"},
      {{0, 0, 0, 5}, "rect outside layer"},
      {{0, 0, 5, 0}, "rect outside layer"},
      {{290, 0, 11, 1}, "rect outside layer"},
      {{0, 300, 1, 1}, "rect outside layer"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_layer_region(l.map, 7, l.base, 300, 300, c.rect).error(), invalid(c.error));
}

TEST(LayerTiles, WrongLengthTileFailsEveryReadThatTouchesIt) {
  const auto error = invalid("overlay RGBA8 length differs from tile size");
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    Layer l = edited_layer(d);
    // Tile (1, 1) is 44 x 44; store it one pixel short.
    l.map[{7, 1, 1}] = std::make_shared<const std::vector<std::byte>>(44 * 43 * bytes_per_pixel(d));
    EXPECT_EQ(read_layer_tile(l.map, 7, l.base, 300, 300, 1, 1).error(), error);
    EXPECT_EQ(read_layer_region(l.map, 7, l.base, 300, 300, {0, 0, 300, 300}).error(), error);
    EXPECT_EQ(read_layer_region(l.map, 7, l.base, 300, 300, {255, 255, 2, 2}).error(), error)
        << "one pixel of the tile is enough";
    // Reads that stay off the tile are unaffected.
    EXPECT_TRUE(read_layer_region(l.map, 7, l.base, 300, 300, {0, 0, 256, 300}).has_value());
    EXPECT_TRUE(read_layer_tile(l.map, 7, l.base, 300, 300, 1, 0).has_value());
    // So are other layers.
    EXPECT_TRUE(read_layer_region(l.map, 6, l.base, 300, 300, {0, 0, 300, 300}).has_value());
  }
}

TEST(LayerTiles, CommitLeavesNoEntryForABaseEqualTile) {
  for (SampleDepth d : kDepths) {
    SCOPED_TRACE(sample_depth_name(d));
    Layer l = edited_layer(d);
    const LayerTileMap before = l.map;
    LayerTileMap map = l.map;
    // Writing the base tile over an edited tile removes the entry.
    auto base_tile = *copy_layer_tile(l.base, 300, 300, 1, 0);
    ASSERT_TRUE(commit_layer_tile(map, {7, 1, 0}, base_tile, l.base, 300, 300).has_value());
    EXPECT_FALSE(map.contains({7, 1, 0}));
    // ... and leaves none where there was none.
    ASSERT_TRUE(commit_layer_tile(map, {7, 0, 0}, *copy_layer_tile(l.base, 300, 300, 0, 0), l.base, 300, 300));
    EXPECT_FALSE(map.contains({7, 0, 0}));
    // A changed tile is stored as a new shared buffer.
    base_tile[0] = std::byte{static_cast<unsigned char>(static_cast<unsigned char>(base_tile[0]) ^ 1)};
    ASSERT_TRUE(commit_layer_tile(map, {7, 1, 0}, base_tile, l.base, 300, 300));
    ASSERT_TRUE(map.contains({7, 1, 0}));
    EXPECT_EQ(*map.at({7, 1, 0}), base_tile);
    // The original map is untouched and shares its buffers with the copy.
    EXPECT_EQ(l.map, before);
    EXPECT_EQ(map.at({7, 1, 1}).get(), before.at({7, 1, 1}).get());
    set_layer_tile(map, {7, 1, 1}, nullptr);
    EXPECT_FALSE(map.contains({7, 1, 1}));
  }
}

TEST(LayerTiles, KeysOrderByLayerThenColumnThenRow) {
  EXPECT_LT((LayerTileKey{1, 9, 9}), (LayerTileKey{2, 0, 0}));
  EXPECT_LT((LayerTileKey{1, 0, 9}), (LayerTileKey{1, 1, 0}));
  EXPECT_LT((LayerTileKey{1, 1, 0}), (LayerTileKey{1, 1, 1}));
  EXPECT_LT((LayerTileKey{0xFFFFFFFF, 0, 0}), (LayerTileKey{0x100000000ull, 0, 0}));
}

}  // namespace
}  // namespace orvo::engine::layers
