#pragma once
// The codec path of the flat open: the PSD codec's layer tree turned into
// flat layers. Transparent folders (pass-through, or Normal with only Normal
// content, at full opacity, without masks or effects) stay folders in each
// layer's groups; other allowed folders are dissolved into their layers,
// whose names then start with the folder's and whose opacities take the
// folder's, which is exact only when no two of them overlap. Everything whose
// appearance a flat list cannot reproduce exactly is refused by name.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/psd_stream_flat.h"
#include "psd/model.h"

namespace orvo::engine::codecs {

// One raster layer collected by the folding.
struct FoldedLayer {
  std::string label;
  std::vector<GroupEntry> groups;
  const psd::PsdLayer* record = nullptr;
  double opacity = 1.0;
  bool hidden = false;
};

// The folders open around the walk: the transparent folders' entries, the
// folder counter and whether the walk is still in a transparent context.
struct FolderStack {
  std::vector<GroupEntry> entries;
  std::uint64_t counter = 0;
  bool transparent = true;
};

inline constexpr std::size_t kMaxFoldedOverlapLayers = 4'096;
inline constexpr std::uint64_t kMaxFlatMaskBytes = 300'000'000;

// The codec's name of a blend mode ("PassThrough", "Normal", "ColorBurn", ...).
std::string_view codec_blend_name(psd::PsdBlendMode mode);

// Bytes of every decoded bitmap in the tree (pixels, user and real masks),
// saturating.
std::uint64_t psd_decoded_layer_bytes(const std::vector<psd::PsdLayer>& layers);

bool has_custom_blending_ranges(const psd::PsdLayer& layer);
bool is_normal_subtree(const psd::PsdLayer& layer);
std::string group_fold_error(std::string_view label, std::string_view reason);

// Folds `siblings` into `collector`; every failure begins with
// "Unsupported PSD group '".
PsdResult<void> fold_layer_tree(const std::vector<psd::PsdLayer>& siblings,
                                std::string_view parent_label, bool inherited_hidden,
                                std::size_t depth, std::vector<FoldedLayer>& collector,
                                FolderStack& stack);

// The flat layer of the folded layer at position k.
PsdResult<FlatLayer> to_decoded_layer(const FoldedLayer& folded, std::size_t k);

}  // namespace orvo::engine::codecs
