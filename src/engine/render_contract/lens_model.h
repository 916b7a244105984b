#pragma once
// The lens model of the render contract: the distortion, colour fringe and
// vignette correction that a document's lens settings describe, with the zoom
// factor that keeps the corrected frame filled.
//
// Only the model's admission is here so far: the ranges it accepts, the
// identity model, and the refusal of corrections on images under 2 pixels.
// The distortion mapping itself, with the zoom search that keeping the frame
// filled needs, is not built yet: a non-identity model keeps a zoom of 1 and a
// filled-frame correction is refused as unavailable until it is.

#include <cstdint>
#include <cstdlib>
#include <expected>

#include "engine/error/engine_error.h"

namespace orvo::engine::render_contract {

struct LensModel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool identity = true;
  float zoom = 1.0f;
  float red_fringe = 0.0f;
  float blue_fringe = 0.0f;
  float vignette_scale = 1.0f;
  float vignette_amount = 0.0f;
  float vignette_midpoint = 0.0f;
  std::uint32_t vignette_mapping_version = 0;

  static EngineError invalid() { return EngineError::invalid_parameter("invalid lens distortion parameters or window"); }

  static std::expected<LensModel, EngineError> build(std::uint32_t width, std::uint32_t height,
                                                     std::int32_t distortion_milli, std::uint32_t strength_milli,
                                                     bool keep_filled_frame, std::int32_t red_milli,
                                                     std::int32_t blue_milli) {
    if (std::abs(static_cast<std::int64_t>(distortion_milli)) > 100000 || strength_milli > 100000 ||
        std::abs(static_cast<std::int64_t>(red_milli)) > 100000 ||
        std::abs(static_cast<std::int64_t>(blue_milli)) > 100000) {
      return std::unexpected(invalid());
    }
    LensModel model;
    model.width = width;
    model.height = height;
    if (strength_milli == 0 || (distortion_milli == 0 && red_milli == 0 && blue_milli == 0)) return model;
    if (width < 2 || height < 2) {
      return std::unexpected(EngineError::unsupported_operation("lensCorrection.documentOnly"));
    }
    if (keep_filled_frame) return std::unexpected(EngineError::unsupported_operation("lensCorrection.unavailable"));
    model.identity = false;
    model.red_fringe = static_cast<float>(red_milli) / 100000.0f;
    model.blue_fringe = static_cast<float>(blue_milli) / 100000.0f;
    return model;
  }

  std::expected<LensModel, EngineError> with_vignette(std::int32_t vignette_milli,
                                                      std::uint32_t midpoint_milli) const {
    if (std::abs(static_cast<std::int64_t>(vignette_milli)) > 100000 || midpoint_milli > 95000) {
      return std::unexpected(invalid());
    }
    if (vignette_milli != 0 && vignette_scale != 0.0f && (width < 2 || height < 2)) {
      return std::unexpected(EngineError::unsupported_operation("lensCorrection.documentOnly"));
    }
    LensModel model = *this;
    model.vignette_amount =
        static_cast<float>(static_cast<double>(vignette_milli) * 2.0 * vignette_scale / 100000.0);
    model.vignette_midpoint = static_cast<float>(static_cast<double>(midpoint_milli) / 100000.0);
    model.vignette_mapping_version = 1;
    return model;
  }
};

}  // namespace orvo::engine::render_contract
