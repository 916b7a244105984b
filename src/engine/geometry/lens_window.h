#pragma once
// The lens-correction branch of DevelopGeometry::source_window_for_output: the
// source window that a render of an output window reads through the lens
// model of the render contract.
//
// The lens model itself (its build from the settings, rescaling to a level
// and its distortion window) is not part of the engine yet; until it is, this
// branch maps nothing, so a geometry with a lens correction in force plans no
// source window rather than a wrong one.

#include <cstdint>
#include <optional>

#include "engine/geometry/develop_geometry.h"

namespace orvo::engine::geometry {

std::optional<PixelWindow> lens_source_window(const LensCorrectionSettings& settings, PixelWindow output,
                                              std::uint32_t halo, std::uint32_t width, std::uint32_t height);

}  // namespace orvo::engine::geometry
