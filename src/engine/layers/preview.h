#pragma once
// The CPU photo preview: one photo developed by its recipe without the GPU and
// without an open document, for developed thumbnails and the live style
// preview. The photo becomes the one layer of a one-layer stack and takes the
// same CPU path as a layered document: the layer tone through the layer
// source step, the composite, then the document tone over the composite. It
// keeps no state, so browse workers may call it concurrently.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/layers/composite.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::layers {

inline constexpr std::uint32_t kMaxPhotoPreviewSide = 4096;

struct PhotoPreviewRecipe {
  render_contract::RenderContractParams document_tone;
  std::optional<render_contract::RenderContractParams> layer_tone;
};

// The preview's reader of the photo: asset id 1 and a window inside the
// photo give a copy of its 8-bit rows; anything else nothing.
LayerWindowReader preview_source_window(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height);

// The developed 8-bit RGBA image of the photo (same size, straight alpha), or
// the error's text.
std::expected<std::vector<std::uint8_t>, std::string> render_layer_tile_for_preview(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    const PhotoPreviewRecipe& recipe,
    const LayerRenderContract& contract = LayerRenderContract::cpu());

}  // namespace orvo::engine::layers
