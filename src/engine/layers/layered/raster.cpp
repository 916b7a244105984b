#include "engine/layers/layered/raster.h"

namespace orvo::engine::layers {

std::expected<LayerRaster, EngineError> LayerRaster::make(std::vector<std::byte> bytes,
                                                          std::uint32_t width,
                                                          std::uint32_t height) {
  LayerRaster r{share_pixels(std::move(bytes)), width, height};
  if (auto d = r.sample_depth(); !d) return std::unexpected(d.error());
  return r;
}

std::expected<SampleDepth, EngineError> LayerRaster::sample_depth() const {
  return rgba_depth_from_length(byte_len(), width, height, "layer raster");
}

}  // namespace orvo::engine::layers
