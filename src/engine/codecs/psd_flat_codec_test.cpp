#include "engine/codecs/psd_flat_codec.h"

#include <gtest/gtest.h>

namespace orvo::engine::codecs {
namespace {

using psd::PsdBlendMode;
using psd::PsdLayer;

psd::RgbaImage raster(std::uint32_t w, std::uint32_t h, std::uint8_t v = 100) {
  psd::RgbaImage image;
  image.width = w;
  image.height = h;
  image.data.assign(std::size_t{w} * h * 4, v);
  return image;
}

PsdLayer pixels(std::string name, double left = 0, double top = 0, std::uint32_t w = 2,
                std::uint32_t h = 2) {
  PsdLayer l;
  if (!name.empty()) l.info.name = std::move(name);
  l.left = left;
  l.top = top;
  l.right = left + w;
  l.bottom = top + h;
  l.canvas = raster(w, h);
  return l;
}

PsdLayer folder(std::string name, std::vector<PsdLayer> children,
                PsdBlendMode blend = PsdBlendMode::PassThrough, double opacity = 1.0) {
  PsdLayer l;
  if (!name.empty()) l.info.name = std::move(name);
  l.blend_mode = blend;
  l.opacity = opacity;
  l.children = std::move(children);
  return l;
}

PsdResult<std::vector<FlatLayer>> flatten(const std::vector<PsdLayer>& tree) {
  std::vector<FoldedLayer> folded;
  FolderStack stack;
  if (auto r = fold_layer_tree(tree, "", false, 0, folded, stack); !r)
    return std::unexpected(r.error());
  std::vector<FlatLayer> out;
  for (std::size_t k = 0; k < folded.size(); ++k) {
    auto layer = to_decoded_layer(folded[k], k);
    if (!layer) return std::unexpected(layer.error());
    out.push_back(std::move(*layer));
  }
  return out;
}

PsdLayer nested(int depth) {
  PsdLayer inner = pixels("x");
  for (int k = depth; k >= 1; --k) inner = folder("F" + std::to_string(k), {inner});
  return inner;
}

TEST(CodecFolding, TransparentFoldersStayGroups) {
  auto flat = flatten({folder("A", {folder("B", {pixels("x")}), pixels("")}), pixels(""),
                       pixels(""), folder("", {pixels("y")}, PsdBlendMode::Normal)});
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_EQ(flat->size(), 5u);
  EXPECT_EQ((*flat)[0].name, "x");
  EXPECT_EQ((*flat)[0].groups, (std::vector<GroupEntry>{{"A", 0, false}, {"B", 1, false}}));
  EXPECT_EQ((*flat)[1].name, "Layer 2");
  EXPECT_EQ((*flat)[1].groups, (std::vector<GroupEntry>{{"A", 0, false}}));
  EXPECT_EQ((*flat)[3].name, "Layer 3");
  EXPECT_EQ((*flat)[4].groups, (std::vector<GroupEntry>{{"Group 4", 2, false}}));
  EXPECT_EQ((*flat)[4].id, "L4");
}

TEST(CodecFolding, IsolatedFoldersDissolve) {
  PsdLayer x = pixels("x");
  x.opacity = 0.8;
  auto flat = flatten({folder("A", {folder("B", {x}, PsdBlendMode::PassThrough, 0.5)})});
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ((*flat)[0].name, "B / x");
  EXPECT_FLOAT_EQ((*flat)[0].opacity, 0.4f);
  EXPECT_TRUE((*flat)[0].groups.empty());
  // Two layers that only touch along an edge.
  auto touching = flatten(
      {folder("F", {pixels("a", 0, 0), pixels("b", 2, 0)}, PsdBlendMode::PassThrough, 0.5)});
  ASSERT_TRUE(touching) << touching.error();
  EXPECT_EQ((*touching)[0].name, "F / a");
  EXPECT_EQ((*touching)[1].name, "F / b");
  EXPECT_FLOAT_EQ((*touching)[1].opacity, 0.5f);
  // A hidden isolated folder hides its layers.
  PsdLayer hidden = folder("H", {pixels("a")}, PsdBlendMode::Normal, 0.5);
  hidden.hidden = true;
  EXPECT_TRUE(flatten({hidden})->at(0).hidden);
}

TEST(CodecFolding, Refusals) {
  PsdLayer multiply = pixels("m");
  multiply.blend_mode = PsdBlendMode::Multiply;
  PsdLayer clipped = pixels("x");
  clipped.clipping = true;
  PsdLayer masked_folder = folder("G", {pixels("a")});
  masked_folder.info.mask = psd::LayerMaskData{};
  PsdLayer filled_folder = folder("G", {pixels("a")});
  filled_folder.info.iopa_fraction = 0.5;
  PsdLayer bad_opacity = pixels("o");
  bad_opacity.opacity = 1.5;
  struct Case {
    const char* what;
    std::vector<PsdLayer> tree;
    std::string error;
  };
  const std::vector<Case> cases{
      {"overlap",
       {folder("F", {pixels("a", 0, 0), pixels("b", 1, 1)}, PsdBlendMode::PassThrough, 0.5)},
       "Unsupported PSD group 'F': opacity below 1 with overlapping children cannot be folded "
       "exactly"},
      {"Multiply folder",
       {folder("F", {pixels("a")}, PsdBlendMode::Multiply)},
       "Unsupported PSD group 'F': blend mode Multiply cannot be folded exactly"},
      {"Normal isolation",
       {folder("N", {pixels("a"), multiply}, PsdBlendMode::Normal)},
       "Unsupported PSD group 'N': Normal isolation with non-Normal children cannot be removed "
       "exactly"},
      {"33 deep", {nested(33)}, "Unsupported PSD group 'F33': nesting exceeds 32 folders"},
      {"clipped child",
       {folder("F", {clipped})},
       "Unsupported PSD group 'F': child 'x' has clipping, effects or blending settings that "
       "cannot be folded exactly"},
      {"empty folder",
       {folder("E", {})},
       "Unsupported PSD group 'E': empty folder has no editable raster"},
      {"folder mask",
       {masked_folder},
       "Unsupported PSD group 'G': group masks cannot be folded exactly"},
      {"folder fill",
       {filled_folder},
       "Unsupported PSD group 'G': group effects, clipping or isolation settings cannot be folded "
       "exactly"},
      {"opacity", {bad_opacity}, "Unsupported PSD group 'o': invalid opacity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto flat = flatten(c.tree);
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error(), c.error);
  }
  auto deep = flatten({nested(32)});
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->at(0).groups.size(), 32u);
  EXPECT_TRUE(flatten({clipped}));
}

TEST(CodecFolding, OverlapProofLimit) {
  std::vector<PsdLayer> many;
  for (int k = 0; k < 4'097; ++k) many.push_back(pixels("p", k * 2, 0, 1, 1));
  EXPECT_EQ(flatten({folder("F", many, PsdBlendMode::PassThrough, 0.5)}).error(),
            "Unsupported PSD group 'F': opacity folding exceeds 4096-raster overlap proof limit");
  many.pop_back();
  EXPECT_TRUE(flatten({folder("F", many, PsdBlendMode::PassThrough, 0.5)}));
}

TEST(CodecLayers, MasksAndPayloads) {
  auto with_mask = [](psd::LayerMaskData m) {
    PsdLayer l = pixels("a", 10, 20, 4, 3);
    l.info.mask = std::move(m);
    return l;
  };
  psd::LayerMaskData small;
  small.top = 21, small.left = 11, small.bottom = 23, small.right = 13;
  small.default_color = 255;
  small.canvas = raster(2, 2, 7);
  auto flat = flatten({with_mask(small)});
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_TRUE((*flat)[0].mask);
  EXPECT_EQ(*(*flat)[0].mask,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 7, 7, 255, 255, 7, 7, 255}));
  EXPECT_EQ(std::tie((*flat)[0].left, (*flat)[0].top, (*flat)[0].width),
            std::make_tuple(10, 20, 4u));

  auto grey = small;
  grey.default_color = 128;
  auto disabled_rough = small;
  disabled_rough.disabled = true;
  disabled_rough.top = 20.5;
  auto disabled_vector = disabled_rough;
  disabled_vector.from_rendered_data = true;
  auto no_bitmap = small;
  no_bitmap.canvas.reset();
  auto inverted = small;
  inverted.bottom = 21;
  auto feather = small;
  feather.user_mask_feather = 2.0;
  auto relative = small;
  relative.position_relative_to_layer = true;
  auto wrong_size = small;
  wrong_size.canvas = raster(3, 2);
  PsdLayer narrow = pixels("n", 0, 0, 4, 2);
  narrow.canvas = raster(3, 2);
  PsdLayer vector = pixels("v");
  vector.info.vector_mask = psd::VectorMask{};
  PsdLayer real = pixels("r");
  real.info.real_mask = psd::LayerMaskData{};
  struct Case {
    const char* what;
    PsdLayer layer;
    std::string error;  // empty: opens without a mask
  };
  const std::vector<Case> cases{
      {"default 128", with_mask(grey), "Unsupported PSD mask: invalid default color"},
      {"disabled, non-integral", with_mask(disabled_rough), ""},
      {"disabled, vector-derived", with_mask(disabled_vector),
       "Unsupported PSD mask: vector-derived user mask"},
      {"no bitmap", with_mask(no_bitmap), "Unsupported PSD mask: missing bitmap"},
      {"inverted", with_mask(inverted), "Unsupported PSD mask: empty or inverted bounds"},
      {"feather", with_mask(feather), "Unsupported PSD mask: mask density/feather parameters"},
      {"relative", with_mask(relative), "Unsupported PSD mask: position-relative user mask"},
      {"mask bitmap size", with_mask(wrong_size),
       "Unsupported PSD mask: bitmap differs from bounds or exceeds limit"},
      {"narrow bitmap", narrow, "PSD layer L0 pixel payload exceeds limit or differs from bounds"},
      {"vector mask", vector, "Unsupported PSD mask: vector mask"},
      {"real mask", real, "Unsupported PSD mask: combined real mask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = flatten({c.layer});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->at(0).mask);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(CodecLayers, BoundsRoundAndClamp) {
  PsdLayer l;
  l.left = -0.5;
  l.top = 2.5;
  l.right = 1.49;
  l.bottom = 1e12;
  l.blend_mode = PsdBlendMode::ColorDodge;
  l.transparency_protected = true;
  std::vector<FoldedLayer> folded{FoldedLayer{"x", {}, &l, 0.25, false}};
  auto flat = to_decoded_layer(folded[0], 0);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(std::tie(flat->left, flat->top, flat->width), std::make_tuple(-1, 3, 2u));
  EXPECT_EQ(flat->height, static_cast<std::uint32_t>(2'147'483'647 - 3));
  EXPECT_EQ(flat->blend, "ColorDodge");
  EXPECT_TRUE(flat->transparency_locked);
  EXPECT_TRUE(flat->pixels.empty());
}

TEST(CodecLayers, DecodedBytesAndBlendingRanges) {
  PsdLayer a = pixels("a", 0, 0, 2, 2);
  a.info.mask = psd::LayerMaskData{};
  a.info.mask->image_data = raster(1, 1);
  EXPECT_EQ(psd_decoded_layer_bytes({folder("F", {a, pixels("b", 0, 0, 3, 1)})}), 16u + 4u + 12u);
  PsdLayer ranged = pixels("r");
  ranged.info.blending_ranges = psd::BlendingRanges{
      {0, 0, 255, 255}, {0, 0, 255, 255}, {{{0, 0, 255, 255}, {0, 0, 255, 255}}}};
  EXPECT_FALSE(has_custom_blending_ranges(ranged));
  ranged.info.blending_ranges->ranges[0].dest[1] = 3;
  EXPECT_TRUE(has_custom_blending_ranges(ranged));
}

}  // namespace
}  // namespace orvo::engine::codecs
