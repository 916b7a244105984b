#include "engine/layers/layered/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "engine/layers/layered/lod_test_support.h"

namespace orvo::engine::layers {
namespace {

using test_support::brute_force;
using test_support::raster_of;

Layer layer(std::uint64_t id, std::uint64_t asset, std::uint32_t w, std::uint32_t h,
            std::int32_t x = 0, std::int32_t y = 0) {
  Layer l;
  l.id = id;
  l.source_asset_id = asset;
  l.name = "Layer";
  l.size = {w, h};
  l.offset = {x, y};
  return l;
}

std::string error_text(const std::expected<void, EngineError>& r) {
  return r ? "ok" : r.error().text();
}

// --- Validation ------------------------------------------------------------------------------

TEST(LayeredDocumentValidate, CheckOrder) {
  struct Case {
    const char* name;
    std::function<void(LayerStack&)> change;
    std::string text;
  };
  const Case cases[] = {
      {"zero canvas before any layer",
       [](LayerStack& s) {
         s.width = 0;
         s.layers[0].size = {0, 0};
         s.layers[0].opacity = NAN;
       },
       "zero canvas dimension"},
      {"no layers", [](LayerStack& s) { s.layers.clear(); }, "ok"},
      {"duplicate id before size and opacity",
       [](LayerStack& s) {
         s.layers[1].id = s.layers[0].id;
         s.layers[1].size = {0, 0};
         s.layers[1].opacity = NAN;
       },
       "duplicate layer id"},
      {"ordinary 0 x 0",
       [](LayerStack& s) {
         s.layers[1].size = {0, 0};
       },
       "zero layer dimension"},
      {"curves layer 0 x 0",
       [](LayerStack& s) {
         s.layers[1].size = {0, 0};
         s.layers[1].source_asset_id = 0;
         s.layers[1].psd_curves = PsdCurvesWire{};
       },
       "ok"},
      {"curves layer outside the plain case",
       [](LayerStack& s) {
         s.layers[1].size = {0, 0};
         s.layers[1].psd_curves = PsdCurvesWire{};
       },
       "files.psd.curves_case_unsupported"},
      {"below-scope layer with distortion",
       [](LayerStack& s) {
         s.layers[1].tone_scope = ToneScope::below;
         s.layers[1].tone.develop.distortion = 5;
       },
       "below scope does not support layer distortion"},
      {"opacity NaN", [](LayerStack& s) { s.layers[0].opacity = NAN; },
       "opacity must be finite within 0..1"},
      {"opacity -0.01", [](LayerStack& s) { s.layers[0].opacity = -0.01f; },
       "opacity must be finite within 0..1"},
      {"opacity 1.0001", [](LayerStack& s) { s.layers[0].opacity = 1.0001f; },
       "opacity must be finite within 0..1"},
      {"opacity 0 and 1",
       [](LayerStack& s) {
         s.layers[0].opacity = 0.0f;
         s.layers[1].opacity = 1.0f;
       },
       "ok"},
      {"mask one byte short",
       [](LayerStack& s) { s.layers[0].mask = std::vector<std::uint8_t>(4 * 3 - 1); },
       "mask dimensions differ from layer"},
      {"mask before tone",
       [](LayerStack& s) {
         s.layers[0].mask = std::vector<std::uint8_t>(1);
         s.layers[0].tone.basic.brightness = 2;
       },
       "mask dimensions differ from layer"},
      {"tone checked last", [](LayerStack& s) { s.layers[1].tone.basic.brightness = 2; },
       "basic brightness, contrast and saturation must be finite within -1..1"},
  };
  for (const auto& c : cases) {
    LayerStack s{{layer(1, 10, 4, 3), layer(2, 11, 5, 5)}, 100, 100};
    c.change(s);
    EXPECT_EQ(error_text(LayeredDocument::validate(s)), c.text) << c.name;
  }
}

TEST(LayeredDocument, DeepestDepthAndNew) {
  LayerStack s{{layer(1, 10, 2, 2), layer(2, 11, 2, 2), layer(3, 99, 2, 2)}, 4, 4};
  RasterMap rasters{{10, raster_of(SampleDepth::U8, 2, 2, 1)},
                    {11, raster_of(SampleDepth::F32, 2, 2, 1)}};
  EXPECT_EQ(LayeredDocument::deepest_layer_depth(s, rasters), SampleDepth::F32);
  EXPECT_EQ(LayeredDocument::deepest_layer_depth(s, {}), SampleDepth::U8);
  const auto doc = LayeredDocument::make(s, rasters);
  EXPECT_EQ(doc.raster_store->store.byte_limit, 268'435'456u);
  EXPECT_EQ(doc.decode_cache->cache.budget(), 134'217'728u);
  EXPECT_TRUE(doc.local_mask_registry.empty());
  EXPECT_FALSE(doc.preserved_retouch);
  // A document built field by field has its own store and cache too.
  LayeredDocument plain;
  plain.stack = {{layer(1, 10, 128, 128)}, 128, 128};
  plain.rasters = {{10, raster_of(SampleDepth::U8, 128, 128, 1)}};
  EXPECT_TRUE(plain.lod_layer_window(plain.stack.layers, 10, {}, {0, 0, 64, 64}, 1));
  EXPECT_EQ(plain.raster_store->store.lod_windows.size(), 1u);
  EXPECT_TRUE(plain.reduce_for_level(plain.stack, 1));
  EXPECT_NE(plain.raster_store, doc.raster_store);
}

TEST(LayeredDocument, GroupErrorsAndNames) {
  using K = LayerGroupError::Kind;
  EXPECT_EQ(
      engine_error_from_group_error({K::CrossesBoundary, 7, ""}),
      EngineError::invalid_parameter("group_crosses_boundary: selection partly overlaps group 7"));
  EXPECT_EQ(engine_error_from_group_error({K::TooDeep, 0, ""}).text(),
            "group_too_deep: groups nest deeper than 8 levels");
  EXPECT_EQ(engine_error_from_group_error({K::TooMany, 0, ""}).text(),
            "group_too_many: more than 1024 groups");
  const auto blank = validate_group_name("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(engine_error_from_group_error(blank.error()).text(),
            "group_invalid_name: invalid group name: invalid parameter: layer name is empty");
  EXPECT_EQ(*validate_group_name("  Sky  "), "Sky");
  EXPECT_EQ(tone_scope_json(ToneScope::below), "\"below\"");
}

// --- Window reads ---------------------------------------------------------------------------

// The layer as it shows with its edited tiles: the base raster overlaid.
LayerRaster shown(const LayerRaster& base, std::uint64_t asset, const LayerTileMap& tiles) {
  auto bytes = read_layer_region(tiles, asset, base.bytes(), base.width, base.height,
                                 PixelRect{0, 0, base.width, base.height});
  return *LayerRaster::make(*bytes, base.width, base.height);
}

std::vector<std::byte> sub_window(const std::vector<std::byte>& whole, std::uint64_t whole_width,
                                  std::size_t bpp, WindowRect r) {
  std::vector<std::byte> out;
  for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
    const auto* row = whole.data() + ((y * whole_width) + r.x) * bpp;
    out.insert(out.end(), row, row + std::size_t{r.width} * bpp);
  }
  return out;
}

TileBytes edited_tile(SampleDepth d, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return std::make_shared<const std::vector<std::byte>>(test_support::make_raster(
      d, w, h,
      [&](std::uint32_t x, std::uint32_t y) { return test_support::seeded(x, y, seed + 100); }));
}

TEST(LayerWindows, ReducedWindowsEqualBruteForceAtAllDepths) {
  std::mt19937 rng(11);
  for (const auto d : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
    for (int round = 0; round < 4; ++round) {
      const std::uint32_t w = 200 + rng() % 200, h = 150 + rng() % 200;
      const std::int32_t ox = static_cast<std::int32_t>(rng() % 61) - 30;
      const std::int32_t oy = static_cast<std::int32_t>(rng() % 61) - 30;
      const auto base = raster_of(d, w, h, static_cast<std::uint32_t>(round));
      LayerTileMap tiles;
      tiles[{7, 0, 0}] =
          edited_tile(d, std::min(256u, w), std::min(256u, h), static_cast<std::uint32_t>(round));
      const auto doc =
          LayeredDocument::make({{layer(1, 7, w, h, ox, oy)}, 1000, 1000}, {{7, base}});
      const auto layers = doc.stack.layers;
      const auto whole_shown = shown(base, 7, tiles);
      for (const std::uint32_t level : {1u, 2u, 3u, 16u, 20u}) {
        const auto p = lod_placement(ox, oy, w, h, level);
        const auto expected = brute_force(whole_shown, d, ox, oy, level);
        for (int k = 0; k < 3; ++k) {
          WindowRect r;
          r.width = 1 + rng() % static_cast<std::uint32_t>(p.extent_width);
          r.height = 1 + rng() % static_cast<std::uint32_t>(p.extent_height);
          r.x = rng() % static_cast<std::uint32_t>(p.extent_width - r.width + 1);
          r.y = rng() % static_cast<std::uint32_t>(p.extent_height - r.height + 1);
          const auto want = sub_window(expected, p.width(), bytes_per_pixel(d), r);
          EXPECT_EQ(*doc.lod_layer_window(layers, 7, tiles, r, level), want) << "level " << level;
          EXPECT_EQ(*read_layer_lod_window(doc, layers, 7, tiles, r, level), want)
              << "level " << level;
        }
      }
    }
  }
}

// The output indices whose boxes meet [begin, end), counted from the
// placement formula.
std::uint64_t boxes_meeting_count(std::int64_t start, std::uint32_t count, std::int32_t offset,
                                  std::uint32_t extent, std::uint32_t level, std::uint32_t begin,
                                  std::uint32_t end) {
  std::uint64_t n = 0;
  const std::int64_t s = std::int64_t{1} << level;
  auto edge = [&](std::int64_t i) {
    return std::clamp<std::int64_t>((start + i) * s - offset, 0, extent);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    if (edge(i) < end && edge(i + 1) > begin) ++n;
  }
  return n;
}

TEST(LayerWindows, CachedWindowRecomputesOnlyWhatAnEditedTileMeets) {
  for (const auto d : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
    const std::uint32_t w = 700, h = 600;
    const std::int32_t ox = -5, oy = 3;
    const auto base = raster_of(d, w, h, 4);
    const auto doc = LayeredDocument::make({{layer(1, 7, w, h, ox, oy)}, 1000, 1000}, {{7, base}});
    const auto& layers = doc.stack.layers;
    for (const std::uint32_t level : {0u, 1u, 2u}) {
      const auto p = lod_placement(ox, oy, w, h, level);
      const WindowRect r{
          1, 2, static_cast<std::uint32_t>(std::max<std::uint64_t>(64, p.extent_width - 3)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(64, p.extent_height - 5))};
      if (level == 0) continue;  // full-resolution windows are not reduced
      LayerTileMap tiles;
      ASSERT_TRUE(doc.lod_layer_window(layers, 7, tiles, r, level));
      // Unchanged: nothing is recomputed.
      auto before = lod_window_pixels_reduced();
      ASSERT_TRUE(doc.lod_layer_window(layers, 7, tiles, r, level));
      EXPECT_EQ(lod_window_pixels_reduced() - before, 0u);
      // One edited tile.
      tiles[{7, 1, 1}] = edited_tile(d, 256, 256, level);
      before = lod_window_pixels_reduced();
      const auto refreshed = doc.lod_layer_window(layers, 7, tiles, r, level);
      ASSERT_TRUE(refreshed);
      const std::uint64_t cols = boxes_meeting_count(p.x0 + r.x, r.width, ox, w, level, 256, 512);
      const std::uint64_t rows = boxes_meeting_count(p.y0 + r.y, r.height, oy, h, level, 256, 512);
      EXPECT_EQ(lod_window_pixels_reduced() - before, cols * rows) << "level " << level;
      EXPECT_LT(cols * rows, std::uint64_t{r.width} * r.height);
      EXPECT_EQ(*refreshed, *read_layer_lod_window(doc, layers, 7, tiles, r, level));
      // The edit removed again is a change too.
      tiles.clear();
      const auto back = doc.lod_layer_window(layers, 7, tiles, r, level);
      EXPECT_EQ(*back, *read_layer_lod_window(doc, layers, 7, tiles, r, level));
    }
  }
}

TEST(LayerWindows, RequestChecks) {
  const auto doc = LayeredDocument::make({{layer(1, 7, 10, 1, -3, 0)}, 100, 100},
                                         {{7, raster_of(SampleDepth::U8, 10, 1, 1)}});
  const auto& layers = doc.stack.layers;
  const LayerTileMap none;
  struct Case {
    WindowRect rect;
    std::uint32_t level;
    std::string text;  // empty: accepted
  };
  const Case cases[] = {
      {{0, 0, 6, 1}, 1, ""},
      {{0, 0, 7, 1}, 1, "LOD request outside layer"},
      {{0, 0, 0, 1}, 1, "LOD request outside layer"},
      {{4294967295u, 0, 1, 1}, 1, "LOD request x overflow"},
      {{0, 4294967295u, 1, 1}, 1, "LOD request y overflow"},
      {{4294967295u, 0, 1, 1}, 20, "LOD request x overflow"},
      {{0, 0, 1, 1}, 32, ""},
      {{0, 0, 1, 1}, 33, ""},
  };
  for (const auto& c : cases) {
    const auto got = doc.lod_layer_window(layers, 7, none, c.rect, c.level);
    EXPECT_EQ(got ? std::string() : got.error().text(), c.text)
        << c.rect.x << " " << c.rect.width << " " << c.level;
  }
  EXPECT_EQ(*doc.lod_layer_window(layers, 7, none, {0, 0, 1, 1}, 33),
            *read_layer_lod_window(doc, layers, 7, none, {0, 0, 1, 1}, 32));
  // The first level-1 column covers layer column 0 only.
  const auto first = *doc.lod_layer_window(layers, 7, none, {0, 0, 1, 1}, 1);
  const auto px0 = LayeredDocument::copy_layer_rect(doc.rasters, 7, {0, 0, 1, 1});
  if (std::to_integer<int>((*px0)[3]) != 0) {
    EXPECT_EQ(first, *px0);
  }
  EXPECT_EQ(doc.lod_layer_window(layers, 8, none, {0, 0, 1, 1}, 1).error(),
            EngineError::source_missing());
  auto wrong = layers;
  wrong[0].size = {11, 1};
  EXPECT_EQ(doc.lod_layer_window(wrong, 7, none, {0, 0, 1, 1}, 1).error().text(),
            "Layer source dimensions differ from declared size");
}

TEST(LayerWindows, CacheAdmissionAndBounds) {
  const auto doc = LayeredDocument::make({{layer(1, 7, 256, 256)}, 256, 256},
                                         {{7, raster_of(SampleDepth::U8, 256, 256, 1)}});
  const LayerTileMap none;
  ASSERT_TRUE(doc.lod_layer_window(doc.stack.layers, 7, none, {0, 0, 63, 64}, 1));
  EXPECT_EQ(doc.raster_store->store.lod_windows.size(), 0u);
  ASSERT_TRUE(doc.lod_layer_window(doc.stack.layers, 7, none, {0, 0, 64, 64}, 1));
  EXPECT_EQ(doc.raster_store->store.lod_windows.size(), 1u);

  LodWindowCache cache;
  auto entry = [](std::uint32_t x, std::size_t bytes) {
    LodWindowEntry e;
    e.key.request_x = x;
    e.pixels.resize(bytes);
    return e;
  };
  for (std::uint32_t i = 0; i < 25; ++i) cache.insert(entry(i, 16));
  EXPECT_EQ(cache.size(), 24u);
  LodWindowKey oldest;
  oldest.request_x = 0;
  EXPECT_FALSE(cache.contains(oldest));
  oldest.request_x = 1;
  EXPECT_TRUE(cache.contains(oldest));
  cache.insert(entry(100, 100'663'297));
  EXPECT_EQ(cache.size(), 24u);
  cache.insert(entry(101, 100'663'296 - 16 * 10));
  EXPECT_LE(cache.bytes(), 100'663'296u);
  EXPECT_EQ(cache.size(), 11u);
}

TEST(LayerWindows, TransparentAreaReducesToZeros) {
  std::vector<std::byte> clear(16 * 16 * 8);
  for (std::size_t i = 0; i < clear.size(); i += 8)
    clear[i] = std::byte{200};  // colour without alpha
  const auto doc = LayeredDocument::make({{layer(1, 7, 16, 16)}, 16, 16},
                                         {{7, *LayerRaster::make(clear, 16, 16)}});
  EXPECT_EQ(*doc.lod_layer_window(doc.stack.layers, 7, {}, {0, 0, 4, 4}, 2),
            std::vector<std::byte>(4 * 4 * 8));
}

TEST(LayerWindows, HaloWindowsAndRectCopies) {
  auto doc = LayeredDocument::make({{layer(1, 7, 400, 300)}, 400, 300},
                                   {{7, raster_of(SampleDepth::U8, 50, 20, 2)}});
  doc.raster_store->store.halo_windows[7] = HaloWindow{100, 40, 50, 20};
  EXPECT_EQ(doc.stored_layer_window(7, {}, {99, 50, 2, 2}).error().text(),
            "affine halo window x missing");
  EXPECT_EQ(doc.stored_layer_window(7, {}, {100, 39, 2, 2}).error().text(),
            "affine halo window y missing");
  EXPECT_EQ(*doc.stored_layer_window(7, {}, {102, 43, 3, 2}),
            *LayeredDocument::copy_layer_rect(doc.rasters, 7, {2, 3, 3, 2}));
  EXPECT_FALSE(LayeredDocument::copy_layer_rect(doc.rasters, 7, {0, 19, 1, 2}));
  EXPECT_FALSE(LayeredDocument::copy_layer_rect(doc.rasters, 8, {0, 0, 1, 1}));
  EXPECT_EQ(doc.stored_layer_window(8, {}, {0, 0, 1, 1}).error(), EngineError::source_missing());
}

TEST(LayerWindows, WindowSourcesKeepTheirErrors) {
  const auto doc = LayeredDocument::make({{layer(1, 7, 8, 8)}, 8, 8},
                                         {{7, raster_of(SampleDepth::F32, 8, 8, 2)}});
  const LayerTileMap none;
  LayerWindowSource plain(1, doc, none, doc.stack.layers);
  EXPECT_TRUE(plain.read_window(7, {0, 0, 4, 4}));
  EXPECT_FALSE(plain.read_window(7, {0, 0, 5, 4}));
  EXPECT_EQ(plain.error()->text(), "LOD request outside layer");
  bool stop = true;
  CachedLayerWindowSource cached([&] { return stop; }, 0, doc, none, doc.stack.layers);
  EXPECT_FALSE(cached.read_window(7, {0, 0, 1, 1}));
  EXPECT_FALSE(cached.error());
  stop = false;
  EXPECT_TRUE(cached.read_window(7, {0, 0, 1, 1}));
  auto prepared =
      std::make_shared<PreparedLayerDocument>(PreparedLayerDocument{doc, doc.stack.layers, {}, 0});
  RuntimeLayerWindowSource runtime([] { return false; }, prepared);
  bool is_float = false;
  EXPECT_TRUE(runtime.read_window_noting_float(7, {0, 0, 2, 2}, is_float));
  EXPECT_TRUE(is_float);
  EXPECT_FALSE(runtime.read_window(9, {0, 0, 2, 2}));
  EXPECT_EQ(runtime.error(), EngineError::source_missing());
}

// --- Layered PSD open and the blank canvas --------------------------------------------

TEST(LayeredPsdOpen, ExtensionCheckAndDeclaredOpen) {
  const std::pair<const char*, bool> names[] = {
      {"/photos/scan.PSB", true}, {"scan.psd", true},     {"/a/.psd", false},
      {"scan.psd.bak", false},    {"/a.psd/scan", false}, {"scan", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(has_layered_psd_extension(name), ok) << name;
  EXPECT_EQ(open_layered_psd_source("scan.tif", {}).error().text(),
            "Layered PSD open requires a .psd or .psb source");
  EXPECT_EQ(open_layered_psd_source("scan.psd", {}).error(),
            native_layered_open_unsupported_error());
}

TEST(LayeredPsdOpen, BlankCanvasImages) {
  const auto folder =
      std::filesystem::temp_directory_path() / fmt::format("orvo-canvas-test-{}", ::getpid());
  std::filesystem::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  const auto a = create_psd_canvas_image(300, 2);
  const auto b = create_psd_canvas_image(300, 2);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(std::filesystem::path(*a).parent_path(), folder);
  EXPECT_TRUE(std::filesystem::path(*a).filename().string().starts_with(
      fmt::format("qor2-layer-canvas-{}-", ::getpid())));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*a, std::ios::binary);
  std::string head(24, '\0');
  in.read(head.data(), 24);
  EXPECT_EQ(head.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>(head[19]), 300 & 0xFF);  // width, big-endian
  EXPECT_EQ(create_psd_canvas_image(0, 5).error().text(),
            "Image dimensions and channels must be non-zero");
  std::filesystem::remove_all(folder);
}

// --- Memory accounting ----------------------------------------------------------------

LayeredDocument empty_doc() { return LayeredDocument::make({{}, 10, 10}, {}); }

std::shared_ptr<const LayerSideEntry> recipe_bytes(std::uint64_t bytes) {
  auto e = std::make_shared<LayerSideEntry>();
  e->retouch_recipe_bytes = bytes;
  return e;
}

TEST(DocumentMemory, FullLayerCopyLimit) {
  auto doc = empty_doc();
  doc.layer_side_entries[1] = recipe_bytes(kFullLayerCopyLimit - 100);
  EXPECT_EQ(doc.retained_bytes(), kFullLayerCopyLimit - 100);
  EXPECT_TRUE(ensure_full_layer_copy_fits(doc, 100));
  const auto refused = ensure_full_layer_copy_fits(doc, 101);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Not enough memory for another full-layer copy; save, then delete layers or "
            "history-heavy edits first");
  // Overflowing sums saturate; every later check refuses, even a copy of 0.
  doc.layer_side_entries[2] = recipe_bytes(std::numeric_limits<std::uint64_t>::max() - 5);
  EXPECT_EQ(doc.retained_bytes(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(ensure_full_layer_copy_fits(doc, 0));
}

TEST(DocumentMemory, BuffersCountOnceAndRecordsByTheirWeights) {
  auto doc = empty_doc();
  const auto raster = raster_of(SampleDepth::U8, 10, 10, 1);  // 400 bytes
  doc.rasters[1] = raster;
  doc.rasters[2] = raster;  // an entry per asset, shared buffer or not
  const auto shared = share_pixels(std::vector<std::byte>(1000));
  auto side = [&](PixelBuffer original) {
    auto e = std::make_shared<LayerSideEntry>();
    e->original = std::move(original);
    return e;
  };
  doc.layer_side_entries[1] = side(shared);
  doc.layer_side_entries[2] = side(shared);
  doc.layer_side_entries[3] = side(raster.pixels);
  EXPECT_EQ(doc.retained_bytes(), 800u + 1000u);

  auto red = std::make_shared<RedEyeRecord>();
  red->corrections = 2;
  red->patches.push_back(share_pixels(std::vector<std::byte>(1000)));
  auto only_red = empty_doc();
  only_red.red_eye_state[1] = red;
  EXPECT_EQ(only_red.retained_bytes(), 1176u);

  auto skin = std::make_shared<LayerSideEntry>();
  skin->skin_areas = {{10, 20}};
  skin->protection_mask = std::vector<std::uint8_t>(5);
  skin->faces = 2;
  skin->face_selection = 1;
  auto only_skin = empty_doc();
  only_skin.layer_side_entries[1] = skin;
  EXPECT_EQ(only_skin.retained_bytes(), 208u + 10u + 40u + 5u + 128u + 68u);

  auto kept = std::make_shared<PreservedRetouch>();
  kept->rasters = {raster.pixels, share_pixels(std::vector<std::byte>(30))};
  kept->section_json = "{}";
  doc.preserved_retouch = kept;
  EXPECT_EQ(doc.retained_bytes(), 800u + 1000u + 30u + 2u);

  ASSERT_TRUE(doc.local_mask_registry.register_raster(MaskRaster{
      std::make_shared<const std::vector<std::uint8_t>>(64), RasterMaskRef{9, 8, 8, {}}}));
  EXPECT_EQ(doc.retained_bytes(), 800u + 1000u + 30u + 2u + 64u);
}

TEST(DocumentMemory, PruneUnreferenced) {
  auto none = empty_doc();
  EXPECT_FALSE(none.prune_unreferenced({}));
  auto doc = empty_doc();
  doc.rasters[4] = raster_of(SampleDepth::U8, 2, 2, 1);
  doc.rasters[5] = raster_of(SampleDepth::U8, 2, 2, 2);
  EXPECT_FALSE(doc.prune_unreferenced({4, 5}));
  doc.raster_store->store.halo_windows[4] = {};
  {
    LodWindowEntry e;
    e.pixels.resize(8);
    doc.raster_store->store.lod_windows.insert(std::move(e));
  }
  const auto pruned = doc.prune_unreferenced({5});
  ASSERT_TRUE(pruned);
  EXPECT_FALSE(pruned->rasters.contains(4));
  EXPECT_TRUE(pruned->rasters.contains(5));
  EXPECT_NE(pruned->raster_store, doc.raster_store);
  EXPECT_EQ(pruned->raster_store->store.lod_windows.size(), 0u);
  EXPECT_TRUE(pruned->raster_store->store.halo_windows.empty());
  EXPECT_NE(pruned->decode_cache, doc.decode_cache);
  EXPECT_EQ(doc.rasters.size(), 2u);  // the original is untouched
  // A registry entry alone is reason enough.
  auto masks = empty_doc();
  ASSERT_TRUE(masks.local_mask_registry.register_raster(MaskRaster{
      std::make_shared<const std::vector<std::uint8_t>>(4), RasterMaskRef{9, 2, 2, {}}}));
  const auto cleared = masks.prune_unreferenced({});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->local_mask_registry.empty());
}

TEST(DocumentMemory, OriginalColourLeases) {
  auto doc = empty_doc();
  doc.stack.layers.push_back(layer(1, 1, 10, 10));
  doc.stack.layers[0].mask = std::vector<std::uint8_t>(100);
  struct Case {
    const char* name;
    std::uint64_t pixel_max;
    std::uint64_t reserved;
    bool plan;
    bool valid;
  };
  const Case cases[] = {
      {"valid", 2'147'483'648ull, 100, true, true},
      {"pixel budget over 2 GiB", 2'147'483'649ull, 100, true, false},
      {"charge above the reservation", 2'147'483'648ull, 99, true, false},
      {"no plan", 2'147'483'648ull, 100, false, false},
  };
  for (const auto& c : cases) {
    auto pixels = core::new_budget(10, c.pixel_max);
    auto staging = core::new_budget(10, 33'554'432);
    OriginalColourLeases leases{*pixels->reserve(1, c.reserved), *staging->reserve(1, 10), {}};
    if (c.plan) leases.plan.push_back(1);
    const auto r = check_original_colour_leases(leases, doc);
    EXPECT_EQ(static_cast<bool>(r), c.valid) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().text(), "Original-colour PSD allocation leases are not valid") << c.name;
    }
  }
}

// --- Level stacks and reduced layer sets ---------------------------------------------

TEST(LevelStacks, ReducedPlacementMasksAndEffects) {
  auto l = layer(1, 7, 10, 4, -3, 5);
  l.mask = std::vector<std::uint8_t>(40, 255);
  (*l.mask)[0] = 0;
  l.display_effects.outline = RasterOutline{{1, 1, 1, 1}, 8};
  auto curves = layer(2, 8, 0, 0);
  curves.psd_curves = PsdCurvesWire{};
  const LayerStack stack{{l, curves}, 30, 30};
  const auto doc = LayeredDocument::make(stack, {{7, raster_of(SampleDepth::U16, 10, 4, 1)}});
  const auto set = doc.reduce_for_level(stack, 2);
  ASSERT_TRUE(set);
  const auto& reduced = *set->decoded;
  EXPECT_EQ(reduced.width, 8u);
  EXPECT_EQ(reduced.layers[0].offset, (std::array<std::int32_t, 2>{-1, 1}));
  EXPECT_EQ(reduced.layers[0].size, (std::array<std::uint32_t, 2>{3, 2}));
  // First box: columns 0..3, rows 0..3 (nine bytes, one of them 0).
  EXPECT_EQ((*reduced.layers[0].mask)[0], (8 * 255 + 4) / 9);
  EXPECT_EQ(reduced.layers[0].display_effects.outline->width, 2.0f);
  EXPECT_EQ(reduced.layers[1], curves);  // skipped
  ASSERT_EQ(set->entries.size(), 1u);
  EXPECT_EQ(set->entries[0].reduced_width, 3u);
  EXPECT_EQ(*set->entries[0].pixels, brute_force(doc.rasters.at(7), SampleDepth::U16, -3, 5, 2));
  // The same request again shares the cached level stack.
  EXPECT_EQ(doc.reduce_for_level(stack, 2)->decoded, set->decoded);

  const auto level0 = doc.reduce_for_level(stack, 0);
  EXPECT_EQ(*level0->decoded, stack);
  EXPECT_TRUE(level0->entries.empty());
  EXPECT_EQ(level0->rasters.at(7).pixels, doc.rasters.at(7).pixels);

  const auto missing = LayeredDocument::make({{layer(1, 9, 4, 4)}, 4, 4},
                                             {{7, raster_of(SampleDepth::U8, 4, 4, 1)}});
  EXPECT_EQ(missing.reduce_for_level(missing.stack, 1).error(), EngineError::source_missing());
}

TEST(LevelStacks, DecodeCacheBounds) {
  LayerDecodeCache cache;
  auto entry = [](std::uint32_t level, std::size_t name_bytes) {
    LayerStack s{{layer(1, 1, 4, 4)}, 4, 4};
    s.layers[0].name.assign(name_bytes, 'n');
    auto stack = std::make_shared<const LayerStack>(s);
    return LevelStackEntry{LevelStackKey{s.layers, 4, 4, level}, stack, 0};
  };
  std::vector<std::shared_ptr<const LayerStack>> stacks;
  for (std::uint32_t level = 1; level <= 5; ++level) stacks.push_back(cache.admit(entry(level, 1)));
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_FALSE(cache.find(*stacks[0], 1));
  EXPECT_EQ(cache.find(*stacks[1], 2), stacks[1]);
  // A stack charged over the budget is used but not kept.
  const auto big = cache.admit(entry(9, 134'217'728));
  EXPECT_TRUE(big);
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_FALSE(cache.find(*big, 9));
}

}  // namespace
}  // namespace orvo::engine::layers
