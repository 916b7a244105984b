#include "engine/geometry/lens_window.h"

namespace orvo::engine::geometry {

std::optional<PixelWindow> lens_source_window(const LensCorrectionSettings&, PixelWindow, std::uint32_t,
                                              std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace orvo::engine::geometry
